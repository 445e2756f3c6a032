#pragma once

// The manifest of a project's three harness zones that every run of the project appends to its
// system prompt, so that the model knows which files exist without spending tool calls on
// listing folders. It reads one level of each zone and changes nothing.

#include <cstdint>
#include <string>
#include <string_view>

namespace zept::runtime {

// Never fails: a zone that cannot be read is "(ready for usage)" or "(currently empty)".
std::string build_workspace_manifest(std::string_view root);

// "1023 B", "1.2 KB", "1.00 MB": one decimal below 1 MiB, two above, rounded as printf rounds
// the exact binary value.
std::string manifest_size_text(std::uint64_t bytes);

}  // namespace zept::runtime
