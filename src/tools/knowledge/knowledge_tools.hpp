#pragma once

// The two tools through which the model writes to and reads from the long-term memory. Both
// hold a share of the process's one memory store, which they know only by its interface.

#include <memory>

#include "memory/memory_store.hpp"
#include "tools/registry.hpp"

namespace zept::tools::knowledge {

using MemoryStorePtr = std::shared_ptr<memory::RunMemory>;

ToolPtr knowledge_store_tool(MemoryStorePtr store);
ToolPtr knowledge_search_tool(MemoryStorePtr store);

// Registers `knowledge_store`, then `knowledge_search`.
void register_knowledge_tools(ToolRegistry& registry, const MemoryStorePtr& store);

}  // namespace zept::tools::knowledge
