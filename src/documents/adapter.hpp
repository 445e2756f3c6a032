#pragma once

// The interface of a document adapter: a cheap test whether it takes a path, and the extraction
// of the path into context items. Adapters are stateless; the engine asks them in a fixed order.

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "models/model_answer.hpp"

namespace zept::context {

using ContextItems = std::vector<models::ContextItem>;

class ContextAdapter {
 public:
  virtual ~ContextAdapter() = default;

  // Decides from the path's kind on disk or its extension only.
  virtual bool can_handle(const std::filesystem::path& path) const = 0;
  virtual Result<ContextItems> extract(const std::filesystem::path& path) const = 0;
};

// One item under a new id. `metadata` must already hold the adapter's own keys; "adapter" is set
// here.
models::ContextItem make_context_item(std::string source, std::string mime, std::string content,
                                      std::string_view adapter, json::Value metadata = json::Value::object());

}  // namespace zept::context
