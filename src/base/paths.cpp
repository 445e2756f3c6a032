#include "base/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"

namespace zept::paths {

namespace fs = std::filesystem;

namespace {

// Links followed by text (targets that do not exist yet) before a chain counts as a loop; the
// same bound the kernel applies to links it follows itself.
constexpr int k_max_links = 40;

std::optional<fs::path> passwd_home() {
  long size_hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return std::nullopt;
  }
  return fs::path(found->pw_dir);
}

std::optional<fs::path> known_home() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return fs::path(home);
  }
  return passwd_home();
}

// Drops "." and empty components ("a//b", a final "/"); nothing else changes.
fs::path without_dot_steps(const fs::path& path) {
  fs::path out;
  for (const auto& part : path) {
    if (part.empty() || part == ".")
      continue;
    out /= part;
  }
  return out.empty() ? fs::path(".") : out;
}

std::unexpected<PathError> invalid(int error_number) {
  return std::unexpected(PathError::invalid_path(std::strerror(error_number)));
}

std::optional<fs::path> real_path(const fs::path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  if (!resolved)
    return std::nullopt;
  return fs::path(resolved.get());
}

// The canonical form of an absolute path without "." or ".." steps: the longest ancestor that
// exists, with its links resolved, followed by the components that do not exist yet. A link whose
// target does not exist counts as its target, since creating the path would create that target.
std::expected<fs::path, PathError> canonical_form(const fs::path& absolute, int links_followed) {
  const std::vector<fs::path> parts(absolute.begin(), absolute.end());
  for (std::size_t keep = parts.size(); keep > 0; --keep) {
    fs::path prefix;
    for (std::size_t i = 0; i < keep; ++i)
      prefix /= parts[i];
    if (auto resolved = real_path(prefix)) {
      for (std::size_t i = keep; i < parts.size(); ++i)
        *resolved /= parts[i];
      return *resolved;
    }
    const int error_number = errno;
    if (error_number != ENOENT && error_number != ENOTDIR)
      return invalid(error_number);

    struct stat status {};
    if (lstat(prefix.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
      continue;
    if (++links_followed > k_max_links)
      return invalid(ELOOP);
    std::string target(static_cast<std::size_t>(status.st_size) + 1, '\0');
    const ssize_t length = readlink(prefix.c_str(), target.data(), target.size());
    if (length < 0)
      return invalid(errno);
    target.resize(static_cast<std::size_t>(length));
    // The link's folder exists (the link was found in it), so its canonical form is known, and
    // ".." steps of the target fold onto that form.
    auto folder = real_path(prefix.parent_path());
    if (!folder)
      return invalid(errno);
    fs::path joined = fs::path(target).is_absolute() ? fs::path(target) : *folder / target;
    for (std::size_t i = keep; i < parts.size(); ++i)
      joined /= parts[i];
    return canonical_form(without_dot_steps(joined.lexically_normal()), links_followed);
  }
  return absolute;
}

}  // namespace

fs::path home_directory() {
  return known_home().value_or(fs::path("."));
}

fs::path data_directory() {
  return home_directory() / ".zept";
}

std::expected<fs::path, PathError> expand_user_path(std::string_view text) {
  const std::string_view trimmed = text::trim_unicode(text);
  if (trimmed.find('\0') != std::string_view::npos) {
    return std::unexpected(PathError::null_byte());
  }

  // "~\" is an ordinary name here: the backslash is a file-name character on this platform.
  fs::path expanded;
  if (trimmed == "~" || trimmed.starts_with("~/")) {
    expanded = known_home().value_or(fs::path("/"));
    if (trimmed.size() > 2)
      expanded /= fs::path(trimmed.substr(2));
  } else {
    expanded = fs::path(trimmed);
  }

  // Refused before any normalisation, so that no ".." is folded away into an accepted path.
  for (const auto& part : expanded) {
    if (part == "..")
      return std::unexpected(PathError::traversal_rejected());
  }

  if (!expanded.is_absolute()) {
    std::error_code error;
    fs::path current = fs::current_path(error);
    if (error)
      return std::unexpected(PathError::invalid_path(error.message()));
    expanded = current / expanded;
  }
  return canonical_path(expanded);
}

std::expected<fs::path, PathError> canonical_path(const fs::path& path) {
  return canonical_form(without_dot_steps(path), 0);
}

bool is_within(const fs::path& path, const fs::path& root) {
  auto candidate = path.begin();
  for (const auto& part : root) {
    if (part.empty())
      continue;
    while (candidate != path.end() && candidate->empty())
      ++candidate;
    if (candidate == path.end() || *candidate != part)
      return false;
    ++candidate;
  }
  return true;
}

}  // namespace zept::paths
