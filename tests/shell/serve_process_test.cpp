// The real `zept --serve` as a user runs it: its libraries, its stop on a signal, and what a
// client without the token can make it hold.

#include "support/serve_process.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/connection_hog.hpp"
#include "support/loopback_client.hpp"
#include "support/sqlite_cli.hpp"
#include "support/temp_dir.hpp"

namespace zept::testing_support {
namespace {

TEST(ServeProcess, StopsInOrderOnSigtermAndSigint) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    TempDir home;
    ServeProcess serve(home.path());
    ASSERT_TRUE(serve.wait_for_address()) << signal_number;
    LoopbackConnection client(serve.port);
    ASSERT_TRUE(client.send(post_request(serve.port, "/ipc/submit_feedback", serve.token,
                                         R"({"request":{"message":"kept","category":"c"}})")));
    auto answer = client.read_answer(std::chrono::seconds(60));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200) << answer->body;

    auto status = serve.stop(signal_number);
    ASSERT_TRUE(status) << "zept --serve did not end on signal " << signal_number;
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    // The database was closed: the write-ahead log was checkpointed into the file and removed.
    const auto database = home.path() / ".zept" / "zept.db";
    EXPECT_FALSE(std::filesystem::exists(database.string() + "-wal")) << signal_number;
    EXPECT_EQ(run_sqlite3(database.string(), "select message from user_feedback;").output,
              "kept\n");
  }
}

TEST(ServeProcess, LoadsNoWindowLibraries) {
  TempDir home;
  ServeProcess serve(home.path());
  ASSERT_TRUE(serve.wait_for_address());
  std::ifstream maps("/proc/" + std::to_string(serve.pid()) + "/maps");
  std::stringstream content;
  content << maps.rdbuf();
  ASSERT_NE(content.str().find("libsqlite3"), std::string::npos);  // the file was read
  for (const char* library : {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk",
                              "libgstreamer", "libzept_window"}) {
    EXPECT_EQ(content.str().find(library), std::string::npos) << library;
  }
}

// A body announced without the token is refused from its head: sending 100 MiB after it does
// not make the server hold them.
TEST(ServeProcess, HoldsNoBodyOfARequestWithoutTheToken) {
  TempDir home;
  ServeProcess serve(home.path());
  ASSERT_TRUE(serve.wait_for_address());
  const long before = resident_kib(serve.pid());
  ASSERT_GT(before, 0);
  constexpr std::size_t k_body = 100 * 1024 * 1024;
  LoopbackConnection client(serve.port);
  ASSERT_TRUE(client.send(
      "POST /ipc/submit_feedback HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(serve.port) +
      "\r\nContent-Length: " + std::to_string(k_body) + "\r\n\r\n"));
  const std::string piece(1024 * 1024, 'x');
  for (std::size_t sent = 0; sent < k_body && client.send(piece); sent += piece.size()) {
  }
  EXPECT_TRUE(client.closed_within(std::chrono::seconds(60)));
  const long after = resident_kib(serve.pid());
  EXPECT_LT(after - before, 8 * 1024) << "grew from " << before << " KiB to " << after << " KiB";
}

// Another local process without the token holds more idle connections than the bridge keeps
// open, and opens a new one for each that is closed: every command of a client with the token is
// still answered.
TEST(ServeProcess, AnswersTheTokenWhileAnotherProcessHoldsManyIdleConnections) {
  TempDir home;
  ServeProcess serve(home.path());
  ASSERT_TRUE(serve.wait_for_address());
  ConnectionHog hog(serve.port, 1100);
  ASSERT_TRUE(hog.wait_until_holding());
  for (int i = 0; i < 60; ++i) {
    auto answer = bridge_call(serve.port, serve.token, "get_runtime_status", "{}");
    ASSERT_NE(answer.find("\"version\""), std::string::npos) << "command " << i << ": " << answer;
  }
  EXPECT_TRUE(hog.running());  // it held its connections all along
}

// A body sent in chunks that grows past the bound is answered 413 while it is being sent, it
// never holds more than the bound on the way (what it holds is copied as it grows), and the
// memory it took is given back. The 600 MiB are produced as they are sent.
TEST(ServeProcess, RefusesAChunkedBodyPastTheBoundAndGivesItsMemoryBack) {
  TempDir home;
  ServeProcess serve(home.path());
  ASSERT_TRUE(serve.wait_for_address());
  const long before = resident_kib(serve.pid());
  ASSERT_GT(before, 0);
  LoopbackConnection client(serve.port);
  ASSERT_TRUE(client.send(
      "POST /ipc/submit_feedback HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(serve.port) +
      "\r\nX-Zept-Token: " + serve.token + "\r\nTransfer-Encoding: chunked\r\n\r\n"));
  std::atomic<bool> answered{false};
  std::thread sender([&] {
    const std::string chunk = "100000\r\n" + std::string(1024 * 1024, 'x') + "\r\n";
    for (int mib = 0; mib < 600 && !answered; ++mib) {
      if (!client.send(chunk))
        return;
    }
    if (!answered)
      client.send("0\r\n\r\n");
  });
  auto answer = client.read_answer(std::chrono::seconds(300));
  answered = true;
  sender.join();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 413) << answer->body;
  EXPECT_TRUE(client.closed_within(std::chrono::seconds(60)));
  // The bridge's bound is 512 MiB and 64 KiB; what else the process holds meanwhile is small.
  const long peak = peak_resident_kib(serve.pid());
  EXPECT_LT(peak - before, (512 + 32) * 1024) << "peaked at " << peak << " KiB";
  const long after = resident_kib(serve.pid());
  EXPECT_LT(after - before, 64 * 1024) << "grew from " << before << " KiB to " << after << " KiB";
  // The bridge still answers.
  EXPECT_NE(bridge_call(serve.port, serve.token, "get_runtime_status", "{}").find("\"version\""),
            std::string::npos);
}

}  // namespace
}  // namespace zept::testing_support
