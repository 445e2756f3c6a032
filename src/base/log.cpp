/*
 * Decides which log messages pass and writes those lines to standard error. Filter text is split
 * into directives, each pairing a target prefix with a lowest level, and the finished list
 * replaces the one held in a single process-wide state. A message is first checked against that
 * list by enabled, then formatted and printed by write, which does not consult the filter itself.
 * One mutex guards both the swapping and reading of directives and the output.
 */
#include "base/log.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "base/text.hpp"
#include "base/time.hpp"

namespace zept::log {

namespace {

struct Directive {
  std::string target;  // empty: every target
  // The lowest level that passes; Off lets nothing through.
  Level level;
};

struct State {
  std::mutex mutex;
  // Logging before any init call already filters at this level, without colour.
  std::vector<Directive> directives{{"zept", Level::Info}};
  bool colour = false;
};

// Built on first use, so logging also works from other static initialisers.
State& state() {
  static State s;
  return s;
}

std::optional<Level> parse_level(std::string_view text) {
  const auto t = text::to_lower_ascii(text::trim(text));
  if (t == "trace")
    return Level::Trace;
  if (t == "debug")
    return Level::Debug;
  if (t == "info")
    return Level::Info;
  if (t == "warn" || t == "warning")
    return Level::Warn;
  if (t == "error")
    return Level::Error;
  if (t == "off")
    return Level::Off;
  return std::nullopt;
}

// Names are padded to five characters so that the targets line up.
std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return " INFO";
    case Level::Warn:
      return " WARN";
    case Level::Error:
      return "ERROR";
    case Level::Off:
      return "  OFF";
  }
  return "";
}

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Trace:
      return "\x1b[35m";
    case Level::Debug:
      return "\x1b[34m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Error:
      return "\x1b[31m";
    case Level::Off:
      return "";
  }
  return "";
}

}  // namespace

namespace {

// "debug" gives an empty target at Debug, "zept_lib" gives that target at Trace, and "=info" or
// "zept=loud" gives nothing. A bare word is therefore never rejected.
std::optional<Directive> parse_directive(std::string_view part) {
  const auto eq = part.find('=');
  if (eq == std::string_view::npos) {
    if (auto level = parse_level(part))
      return Directive{"", *level};
    // A bare target enables everything for it.
    return Directive{std::string(part), Level::Trace};
  }
  auto level = parse_level(part.substr(eq + 1));
  auto target = text::trim(part.substr(0, eq));
  if (!level || target.empty())
    return std::nullopt;
  return Directive{std::string(target), *level};
}

// Adds a directive; one with the same target as an earlier one takes its place.
void add_directive(std::vector<Directive>& directives, Directive directive) {
  for (auto& d : directives) {
    if (d.target == directive.target) {
      d = std::move(directive);
      return;
    }
  }
  directives.push_back(std::move(directive));
}

std::vector<Directive> parse_list(std::string_view directives, std::vector<std::string>* skipped) {
  std::vector<Directive> parsed;
  for (auto part : text::split(directives, ',')) {
    part = text::trim(part);
    // Stray commas, as in "a=info,,b=warn", are not errors.
    if (part.empty())
      continue;
    if (auto directive = parse_directive(part)) {
      add_directive(parsed, std::move(*directive));
    } else if (skipped != nullptr) {
      skipped->emplace_back(part);
    }
  }
  return parsed;
}

void replace_directives(std::vector<Directive> directives) {
  auto& s = state();
  // Parsing is finished by now, so the lock covers only the swap.
  std::lock_guard lock(s.mutex);
  s.directives = std::move(directives);
}

}  // namespace

bool set_filter(std::string_view directives) {
  std::vector<std::string> skipped;
  auto parsed = parse_list(directives, &skipped);
  // One bad directive rejects the whole text. Empty text is accepted and leaves no directives,
  // which silences every target.
  if (!skipped.empty())
    return false;
  replace_directives(std::move(parsed));
  return true;
}

bool colour_wanted(const char* no_color, bool terminal) {
  // The value itself does not matter: NO_COLOR=0 also turns colour off.
  return terminal && (no_color == nullptr || *no_color == '\0');
}

void init(std::string_view directives) {
  set_filter(directives);
  auto& s = state();
  // Locked only after set_filter has returned, because it takes the same non-recursive mutex.
  std::lock_guard lock(s.mutex);
  s.colour = colour_wanted(std::getenv("NO_COLOR"), isatty(STDERR_FILENO) == 1);
}

void init_from_environment() {
  const char* variable = std::getenv(std::string(k_filter_variable).c_str());
  // A value that is not valid UTF-8 counts as unset.
  std::string from_environment =
      variable != nullptr && text::is_valid_utf8(variable) ? variable : "";
  std::vector<std::string> skipped;
  auto directives = parse_list(from_environment, &skipped);
  for (const auto& bad : skipped) {
    std::fprintf(stderr, "ignoring invalid log directive '%s' in %s\n", bad.c_str(),
                 std::string(k_filter_variable).c_str());
  }
  // The fixed directive always parses; it is a constant of this program.
  add_directive(directives, *parse_directive(k_default_filter));
  replace_directives(std::move(directives));
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.colour = colour_wanted(std::getenv("NO_COLOR"), isatty(STDERR_FILENO) == 1);
}

bool enabled(std::string_view target, Level level) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  const Directive* best = nullptr;
  for (const auto& d : s.directives) {
    // With "zept=info,zept_lib::storage=debug", the target "zept_lib::storage::db" matches both;
    // 17 characters beat 4, so Debug messages pass. An empty target matches everything but loses
    // to any longer match.
    if (target.starts_with(d.target) &&
        (best == nullptr || d.target.size() >= best->target.size())) {
      best = &d;
    }
  }
  // Relies on Level being declared from least to most severe. A target that no directive matches
  // stays silent.
  return best != nullptr && best->level != Level::Off && level >= best->level;
}

void write(std::string_view target, Level level, std::string_view message) {
  auto& s = state();
  std::string line = time::format_rfc3339(time::now());
  line += ' ';
  if (s.colour) {
    line += level_colour(level);
    line += level_name(level);
    line += "\x1b[0m";
  } else {
    line += level_name(level);
  }
  line += ' ';
  line += target;
  line += ": ";
  line += message;
  line += '\n';
  // The line is complete before the lock is taken and goes out in one call, so lines from
  // different threads do not mix.
  std::lock_guard lock(s.mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace zept::log
