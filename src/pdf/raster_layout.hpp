#pragma once

// Where the raster renderer puts its blocks: entries are fed in order with their measured lines,
// and each is placed on the current page, on a new one when it does not fit, or (when taller
// than what a page holds) line by line across pages. Kept apart from the drawing so that its
// numbers can be checked on their own.

#include <cstddef>
#include <vector>

namespace zept::pdf::raster {

// One laid-out line of a block: its top and bottom, in pixels from the block's top.
struct LineBox {
  float top = 0;
  float bottom = 0;
};

// A run of lines [first_line, end_line) of entry `entry` drawn with the block's top at `y`.
struct Placement {
  std::size_t entry = 0;
  std::size_t first_line = 0;
  std::size_t end_line = 0;
  float y = 0;
};

class PagePlanner {
 public:
  PagePlanner() : m_pages(1) {}

  // Places a text block of height `height` with its lines. False when the block needed a page
  // beyond the limit: what did not fit was left out, and nothing more can be placed.
  bool add_text(std::size_t entry, const std::vector<LineBox>& lines, float height);
  // Moves down by `advance`, beginning a new page when that passes the bottom limit. False when
  // that page would be beyond the limit.
  bool add_spacer(float advance);

  float y() const { return m_y; }
  const std::vector<std::vector<Placement>>& pages() const { return m_pages; }

 private:
  bool new_page();

  std::vector<std::vector<Placement>> m_pages;
  float m_y = 48;
};

}  // namespace zept::pdf::raster
