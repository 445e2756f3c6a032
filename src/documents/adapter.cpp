#include "documents/adapter.hpp"

#include "base/uuid.hpp"

namespace zept::context {

models::ContextItem make_context_item(std::string source, std::string mime, std::string content,
                                      std::string_view adapter, json::Value metadata) {
  // Set after the caller's metadata is taken over, so an "adapter" key already in it is
  // overwritten. The metadata must be a JSON object for this.
  metadata["adapter"] = std::string(adapter);
  return models::ContextItem{
      .id = uuid::v4(),
      .source = std::move(source),
      .mime = std::move(mime),
      .content = std::move(content),
      .metadata = std::move(metadata),
  };
}

}  // namespace zept::context
