#pragma once

#include <string>
#include <string_view>

namespace zept::uuid {

// A new random (version 4) UUID in hyphenated lowercase text.
std::string v4();
bool is_uuid(std::string_view text);

}  // namespace zept::uuid
