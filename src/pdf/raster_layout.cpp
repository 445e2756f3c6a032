#include "pdf/raster_layout.hpp"

#include "pdf/raster.hpp"

namespace zept::pdf::raster {

bool PagePlanner::new_page() {
  if (m_pages.size() >= k_max_pages)
    return false;
  m_pages.emplace_back();
  m_y = k_top;
  return true;
}

bool PagePlanner::add_text(std::size_t entry, const std::vector<LineBox>& lines, float height) {
  // A block that does not fit goes to a new page whole, unless the page is still fresh: then
  // nothing would be gained.
  if (m_y > k_break_guard && m_y + height > k_bottom && !new_page())
    return false;

  // A block taller than what is left continues on new pages line by line, each continuation
  // beginning at the top margin, so that no line falls off the bottom of a page.
  float offset = m_y;
  std::size_t first = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > first && offset + lines[i].bottom > k_bottom) {
      m_pages.back().push_back(Placement{entry, first, i, offset});
      if (!new_page())
        return false;
      offset = k_top - lines[i].top;
      first = i;
    }
  }
  m_pages.back().push_back(Placement{entry, first, lines.size(), offset});
  m_y = offset + height + k_block_gap;
  return true;
}

bool PagePlanner::add_spacer(float advance) {
  m_y += advance;
  if (m_y > k_bottom)
    return new_page();
  return true;
}

}  // namespace zept::pdf::raster
