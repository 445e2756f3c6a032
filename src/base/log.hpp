#pragma once

// Structured logging by target ("zept_lib::storage::db"), filtered by directives of the form
// "target=level,other=level" or a bare level. A target matches a directive whose target is a
// prefix of it; the longest matching directive decides. Lines go to standard error.

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace zept::log {

enum class Level { Trace, Debug, Info, Warn, Error, Off };

// The directive the program starts with.
inline constexpr std::string_view k_default_filter = "zept=info";

// The environment variable whose directives widen the filter at start-up.
inline constexpr std::string_view k_filter_variable = "ZEPT_LOG";

// Replaces the filter. Returns false (and keeps the old filter) when a directive does not parse.
bool set_filter(std::string_view directives);
// Colour is off when NO_COLOR is set to a non-empty text or standard error is not a terminal.
void init(std::string_view directives = k_default_filter);
// The start-up filter: the directives of ZEPT_LOG first (one that does not parse is skipped with
// a note on standard error), then the fixed "zept=info", which replaces a directive of the same
// target. Longer targets stay more specific, so "zept_lib::storage=debug" still widens.
void init_from_environment();
bool colour_wanted(const char* no_color, bool terminal);
bool enabled(std::string_view target, Level level);
void write(std::string_view target, Level level, std::string_view message);

template <class... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(target, level)) {
    write(target, level, fmt::format(format, std::forward<Args>(args)...));
  }
}

template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Error, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Debug, target, format, std::forward<Args>(args)...);
}

}  // namespace zept::log
