#include "events/payloads.hpp"

#include <algorithm>

namespace zept::events {

UpdateProgress make_update_progress(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  UpdateProgress progress{.downloaded_bytes = downloaded, .total_bytes = total};
  if (total) {
    // Divided first, then scaled: the front end shows exactly this value, so the order of the
    // two operations is part of it.
    progress.percent = *total == 0 ? 0.0
                                   : std::min(100.0, static_cast<double>(downloaded) /
                                                         static_cast<double>(*total) * 100.0);
  }
  return progress;
}

}  // namespace zept::events
