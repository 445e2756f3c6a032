#pragma once

// The MCP server processes this program started. Each is ended (SIGTERM to its group, SIGKILL
// after 2 s, reaped) when its connection ends, without holding the caller, and whatever is still
// running when the application ends is ended then, so that no server outlives the program.

namespace zept::tools::mcp {

// Records a started child (the leader of its own process group).
void adopt_child(int pid);
// Ends the child on a thread of its own; returns at once.
void release_child(int pid);
// Ends every child still running and waits until each, and each ending under way, is reaped.
void end_all_servers();

}  // namespace zept::tools::mcp
