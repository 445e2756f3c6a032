#include "base/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/text.hpp"

namespace zept::paths {

namespace {

std::filesystem::path passwd_home() {
  long size_hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return {};
  }
  return found->pw_dir;
}

}  // namespace

std::filesystem::path home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return home;
  }
  if (auto home = passwd_home(); !home.empty()) {
    return home;
  }
  return ".";
}

std::filesystem::path data_directory() { return home_directory() / ".zept"; }

namespace {

// The home directory when one is known: $HOME, else the passwd entry.
std::filesystem::path known_home() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return home;
  }
  return passwd_home();
}

bool has_parent_component(std::string_view path) {
  for (std::string_view part : text::split(path, '/')) {
    if (part == "..") return true;
  }
  return false;
}

// Drops empty and "." components; the result is absolute when the input is.
std::string normalise(std::string_view absolute) {
  std::string out;
  for (std::string_view part : text::split(absolute, '/')) {
    if (part.empty() || part == ".") continue;
    out += '/';
    out += part;
  }
  return out.empty() ? std::string("/") : out;
}

}  // namespace

std::expected<std::filesystem::path, PathError> expand_user_path(std::string_view raw) {
  const std::string_view trimmed = text::trim_unicode(raw);
  if (trimmed.find('\0') != std::string_view::npos) return std::unexpected(PathError::null_byte());

  std::string expanded;
  if (trimmed == "~" || text::starts_with(trimmed, "~/") || text::starts_with(trimmed, "~\\")) {
    std::filesystem::path home = known_home();
    if (home.empty()) home = "/";
    expanded = trimmed == "~" ? home.string() : (home / trimmed.substr(2)).string();
  } else {
    expanded = std::string(trimmed);
  }
  if (has_parent_component(expanded)) return std::unexpected(PathError::traversal_rejected());

  if (expanded.empty() || expanded.front() != '/') {
    std::error_code error;
    const auto current = std::filesystem::current_path(error);
    if (error) return std::unexpected(PathError::invalid_path(error.message()));
    expanded = expanded.empty() ? current.string() : (current / expanded).string();
  }
  std::string absolute = normalise(expanded);
  if (has_parent_component(absolute)) return std::unexpected(PathError::traversal_rejected());

  // Walk up to the longest ancestor that exists, make it canonical and put the rest back on.
  std::string ancestor = absolute;
  std::string rest;
  for (;;) {
    if (char* resolved = ::realpath(ancestor.c_str(), nullptr); resolved != nullptr) {
      std::string canonical(resolved);
      std::free(resolved);
      if (rest.empty()) return std::filesystem::path(canonical);
      if (canonical == "/") canonical.clear();
      return std::filesystem::path(canonical + rest);
    }
    if (errno != ENOENT && errno != ENOTDIR) {
      return std::unexpected(PathError::invalid_path(std::strerror(errno)));
    }
    const auto slash = ancestor.rfind('/');
    rest = ancestor.substr(slash) + rest;
    ancestor = slash == 0 ? std::string("/") : ancestor.substr(0, slash);
  }
}

}  // namespace zept::paths
