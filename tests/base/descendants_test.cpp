#include "base/descendants.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "base/process.hpp"
#include "support/processes.hpp"

namespace zept::process {
namespace {

using testing_support::processes_running;
using namespace std::chrono_literals;

std::string sleeper(const std::string& seconds) {
  return std::string("sleep\0", 6) + seconds + '\0';
}

// Children in sessions of their own, which no signal to the command's group reaches: the one
// that keeps the spawn's tag ends with the spawn (and so does a grandchild below one that stays),
// the one that dropped it ends with the program (it was adopted), and the one started for the user
// stays.
TEST(Descendants, WhatASpawnLeavesEndsWithItOrWithTheProgram) {
  become_subreaper();
  const std::string detach = " >/dev/null 2>&1 &";
  Request request;
  request.program = "sh";
  // The shell waits until each child has become its sleep: a child still between fork and exec
  // carries the shell's environment, tag included, and would be ended as the spawn's own.
  const std::string until_sleeping =
      " for p in $p1 $p2 $p3; do"
      " until [ ! -e /proc/$p ] || tr '\\0' ' ' </proc/$p/cmdline | grep -q '^sleep '; do sleep "
      "0.01; done;"
      " done";
  // The grandchild's shell notes in a file (its $0) that its sleep runs.
  const std::string grandchild =
      " f=$(mktemp); setsid sh -c 'sleep 987.604 & s=$!;"
      " until tr \"\\0\" \" \" </proc/$s/cmdline | grep -q \"^sleep \"; do sleep 0.01; done;"
      " echo running >\"$0\"; wait' \"$f\"" +
      detach + " until [ -s \"$f\" ]; do sleep 0.01; done; rm -f \"$f\";";
  request.arguments = {"-c", "setsid sleep 987.601" + detach + " p1=$!;" +
                                 " env -u ZEPT_CHILD_TAG setsid sleep 987.602" + detach +
                                 " p2=$!;" + " ZEPT_CHILD_TAG=released setsid sleep 987.603" +
                                 detach + " p3=$!;" + grandchild + until_sleeping};
  auto outcome = run(request);
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_EQ(outcome->exit_code, 0);
  EXPECT_TRUE(processes_running(sleeper("987.601")).empty());
  EXPECT_TRUE(processes_running(sleeper("987.604")).empty());
  EXPECT_EQ(processes_running(sleeper("987.602")).size(), 1u);
  EXPECT_EQ(processes_running(sleeper("987.603")).size(), 1u);

  end_all_descendants(2s);
  EXPECT_TRUE(processes_running(sleeper("987.602")).empty());
  const auto released = processes_running(sleeper("987.603"));
  EXPECT_EQ(released.size(), 1u);
  for (int pid : released)
    ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace zept::process
