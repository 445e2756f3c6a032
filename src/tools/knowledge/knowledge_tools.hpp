#pragma once

// The two tools through which the model writes to and reads from the long-term memory. Both
// hold a share of the process's one memory store.

#include "memory/store.hpp"
#include "tools/registry.hpp"

namespace zept::tools::knowledge {

ToolPtr knowledge_store_tool(runtime::memory::MemoryStorePtr store);
ToolPtr knowledge_search_tool(runtime::memory::MemoryStorePtr store);

// Registers `knowledge_store`, then `knowledge_search`.
void register_knowledge_tools(ToolRegistry& registry, const runtime::memory::MemoryStorePtr& store);

}  // namespace zept::tools::knowledge
