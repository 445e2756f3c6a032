#pragma once

// Everything the program starts, and everything that starts in turn, ends with it. A child may
// leave its process group and its session (`setsid`), so the group's signal does not reach it
// and its parent's end does not end it; two things catch it. Every child is started with an
// environment entry that names the spawn ("ZEPT_CHILD_TAG=<our pid>-<n>"), which what it starts
// inherits, so the processes of one spawn can be told apart and ended when the spawn ends; and the
// program is the subreaper of its descendants, so that an orphan becomes its child instead of
// init's, is reaped when it exits, and is ended at exit even when it dropped the entry.

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace zept::process {

inline constexpr char k_child_tag_variable[] = "ZEPT_CHILD_TAG";
// The tag of what is started for the user (a document opened in its application): it is the
// user's, not ours, and is never ended.
inline constexpr char k_released_child_tag[] = "released";

// Makes this process the subreaper of its descendants. Called once at start.
void become_subreaper();

// A fresh tag for one spawn.
std::string new_child_tag();

// This process's environment with `tag` as the child tag (any inherited entry replaced), as the
// NULL-ended array that spawning takes.
class TaggedEnvironment {
 public:
  explicit TaggedEnvironment(const std::string& tag);
  char* const* data() { return m_pointers.data(); }

 private:
  std::vector<std::string> m_entries;
  std::vector<char*> m_pointers;
};

// A child started directly, which its starter reaps itself: never reaped by the endings below.
// The starter holds `hold_reaping()` from before the spawn until the child is noted, so that no
// ending takes a child that exited at once for an orphan; it is forgotten once reaped.
std::unique_lock<std::mutex> hold_reaping();
void note_direct_child(int pid, const std::string& tag);
void forget_direct_child(int pid);
// The tag a direct child was started with; empty when none is known.
std::string tag_of_direct_child(int pid);

// Ends the processes still running with `tag`: SIGTERM, up to `grace` for them to end, then
// SIGKILL; those that became our children are reaped. Returns once none is left (SIGKILL is not
// refused), at most about two grace periods later.
void end_tagged(const std::string& tag, std::chrono::milliseconds grace);

// Ends every process this program started that is still running (tagged by this process, or
// adopted as an orphan, but not one released to the user), as above. For the program's exit.
void end_all_descendants(std::chrono::milliseconds grace);

}  // namespace zept::process
