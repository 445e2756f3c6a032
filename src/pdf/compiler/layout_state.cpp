/*
 * Adds pages and decides when one is due.
 */
#include "pdf/compiler/layout_state.hpp"

namespace zept::pdf::compiler {

void start_new_page(PdfLayoutState& state) {
  state.pages.push_back(PendingPdfPage{});
}

// A fresh page, cursor 52, never breaks, so an oversized block leaves no blank page.
bool needs_new_page(float cursor, float needed) {
  return cursor > k_fresh_page_limit && cursor + needed > k_bottom_limit;
}

void ensure_page_room(PdfLayoutState& state, float needed) {
  if (needs_new_page(state.cursor(), needed))
    start_new_page(state);
}

}  // namespace zept::pdf::compiler
