#pragma once

// The Noto Sans faces built into the program, so that generated documents always have their body
// font, whatever the machine has installed.

#include <string_view>

namespace zept::pdf {

std::string_view noto_sans_regular();
std::string_view noto_sans_bold();

}  // namespace zept::pdf
