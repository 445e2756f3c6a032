/*
 * Turns a document title into a file name to print to: cuts the directory, replaces awkward
 * characters, trims blanks and drops a short extension, in that order.
 */
#include "shell/print_name.hpp"

#include <algorithm>

namespace zept::shell {

namespace {

constexpr std::size_t k_longest_extension = 8;

bool is_space(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

std::string print_file_base(std::string_view title) {
  if (const auto slash = title.find_last_of('/'); slash != std::string_view::npos)
    title.remove_prefix(slash + 1);
  std::string name;
  name.reserve(title.size());
  for (char c : title) {
    const auto byte = static_cast<unsigned char>(c);
    // The unsigned cast matters: where char is signed, UTF-8 bytes above 0x7F would compare as
    // below 0x20 and be replaced.
    name.push_back(byte < 0x20 || byte == 0x7F || c == '\\' ? '-' : c);
  }
  while (!name.empty() && is_space(name.back()))
    name.pop_back();
  const auto first = std::find_if_not(name.begin(), name.end(), is_space);
  name.erase(name.begin(), first);
  // "report.md" prints to "report.pdf"; a dot inside a name ("v1.2 notes") stays.
  if (const auto dot = name.find_last_of('.'); dot != std::string::npos && dot > 0) {
    const std::string_view extension = std::string_view(name).substr(dot + 1);
    // A tail with a space or with over eight characters stays; "archive.tar.gz" loses only ".gz".
    const bool plain =
        !extension.empty() && extension.size() <= k_longest_extension &&
        std::ranges::all_of(extension, [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        });
    if (plain)
      name.erase(dot);
  }
  // A title such as "notes/" arrives here empty.
  if (name.empty() || name == "." || name == "..")
    return "document";
  return name;
}

}  // namespace zept::shell
