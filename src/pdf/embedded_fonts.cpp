/*
 * Places two font files in the program's read-only data and hands each out as a view between its
 * begin and end labels, so nothing is copied or freed.
 */
#include "pdf/embedded_fonts.hpp"

// The font files are assembled into read-only data of this object; the build names their paths.
asm(R"(
  .section .rodata
  .global zept_noto_sans_regular_begin
  .global zept_noto_sans_regular_end
  .global zept_noto_sans_bold_begin
  .global zept_noto_sans_bold_end
  .balign 16
zept_noto_sans_regular_begin:
  .incbin ")" ZEPT_NOTO_SANS_REGULAR R"("
zept_noto_sans_regular_end:
  .balign 16
zept_noto_sans_bold_begin:
  .incbin ")" ZEPT_NOTO_SANS_BOLD R"("
zept_noto_sans_bold_end:
  .previous
)");

extern "C" {
// Declared as arrays, not pointers, so that each name stands for the label's address.
extern const char zept_noto_sans_regular_begin[];
extern const char zept_noto_sans_regular_end[];
extern const char zept_noto_sans_bold_begin[];
extern const char zept_noto_sans_bold_end[];
}

namespace zept::pdf {

std::string_view noto_sans_regular() {
  // The length is the distance between the labels; no terminating zero follows the data.
  return {zept_noto_sans_regular_begin,
          static_cast<std::size_t>(zept_noto_sans_regular_end - zept_noto_sans_regular_begin)};
}

std::string_view noto_sans_bold() {
  return {zept_noto_sans_bold_begin,
          static_cast<std::size_t>(zept_noto_sans_bold_end - zept_noto_sans_bold_begin)};
}

}  // namespace zept::pdf
