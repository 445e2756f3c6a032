#pragma once

#include "documents/adapter.hpp"

namespace zept::context::adapters::json {

// JSON files, parsed and written again in the pretty form with sorted members, so the model sees
// one layout whatever the file's own.
class JsonAdapter final : public ContextAdapter {
 public:
  bool can_handle(const std::filesystem::path& path) const override;
  Result<ContextItems> extract(const std::filesystem::path& path) const override;
};

}  // namespace zept::context::adapters::json
