// What a user meets when a file blocks or a child leaves its group: the real program on the
// command line and as `zept --serve`, in a home folder of its own.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/file_text.hpp"
#include "support/loopback_client.hpp"
#include "support/processes.hpp"
#include "support/run_shell.hpp"
#include "support/serve_process.hpp"
#include "support/sqlite_cli.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace zept::testing_support {
namespace {

namespace fs = std::filesystem;

class StopInOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    home = fs::canonical(m_home.path());
    fs::create_directories(home / "proj/input");
    ASSERT_EQ(::mkfifo((home / "proj/input/pipe.csv").c_str(), 0600), 0);
    ASSERT_EQ(run("call get_runtime_status").rc, 0);
  }

  struct Outcome {
    std::string last_error_line;
    int rc = -1;
  };
  // The program under `timeout`, which ends it with SIGKILL if SIGTERM does not.
  Outcome run(const std::string& arguments) const {
    const std::string err_file = (home / "stderr.txt").string();
    const std::string rc =
        run_shell("cd '" + home.string() + "' && ZEPT_CREDENTIAL_STORE=file HOME='" +
                  home.string() + "' timeout -k 5 20 " + ZEPT_BINARY + " " + arguments +
                  " >/dev/null 2>'" + err_file + "'; echo $?");
    return {run_shell("tail -n 1 '" + err_file + "' | tr -d '\\n'"), std::stoi(rc)};
  }
  void sql(const std::string& statement) const {
    auto result = run_sqlite3((home / ".zept/zept.db").string(), statement);
    ASSERT_EQ(result.status, 0) << result.output;
  }

  TempDir m_home;
  fs::path home;
};

TEST_F(StopInOrder, AFifoIsRefusedAtOnceByEveryTool) {
  sql("INSERT INTO projects (id, name, directory_path, created_at, updated_at) VALUES ('p', 'P', "
      "'" +
      (home / "proj").string() + "', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00');");
  const std::string fifo = (home / "proj/input/pipe.csv").string();
  const std::string refused = "not a regular file: " + fifo;
  const struct {
    std::string arguments;
    std::string last_line;
  } cases[] = {
      {"tool filesystem_read '{\"path\": \"" + fifo + "\"}'", refused},
      {"tool --project p filesystem_read '{\"path\": \"input/pipe.csv\"}'", refused},
      {"tool --project p --yes filesystem_write '{\"path\": \"input/pipe.csv\", \"content\": "
       "\"x\", "
       "\"append\": true}'",
       refused},
      {"tool --project p --yes filesystem_write '{\"path\": \"input/pipe.csv\", \"content\": "
       "\"x\"}'",
       refused},
      {"call restore_database '{\"sourcePath\": \"" + fifo + "\"}'", refused},
      {"call backup_database '{\"targetPath\": \"" + fifo + "\"}'", refused},
  };
  for (const auto& c : cases) {
    const auto outcome = run(c.arguments);
    EXPECT_EQ(outcome.rc, 1) << c.arguments;
    EXPECT_EQ(outcome.last_error_line, c.last_line) << c.arguments;
  }
  struct stat status {};
  ASSERT_EQ(::stat(fifo.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

TEST_F(StopInOrder, WhatAShellCommandLeavesBehindEndsWithTheCall) {
  ASSERT_EQ(
      run(R"(call set_permission '{"toolName": "shell_execute", "level": "execute", "decision": "allow"}')")
          .rc,
      0);
  // A child in a session of its own, which no signal to the command's group reaches.
  const auto outcome = run(
      R"(tool shell_execute '{"command": "sh", "args": ["-c", "setsid sleep 987.654 >/dev/null 2>&1 & echo started"]}')");
  EXPECT_EQ(outcome.rc, 0) << outcome.last_error_line;
  EXPECT_EQ(processes_running(std::string("sleep\0987.654\0", 14)), std::vector<int>{});
}

// A command that waits for a peer that never answers (a listener that takes connections and says
// nothing) does not hold the program's end past the stop's grace period; the peer would hold it
// for the client's whole limit of two minutes.
TEST_F(StopInOrder, ServeEndsOnSigtermWhileACommandIsStillWorking) {
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(silent, 8), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
  sql("UPDATE model_providers SET base_url = 'http://127.0.0.1:" +
      std::to_string(ntohs(address.sin_port)) + "/v1' WHERE id = 'ollama';");

  ServeProcess serve(home);
  ASSERT_TRUE(serve.wait_for_address());
  LoopbackConnection client(serve.port);
  ASSERT_TRUE(client.send(post_request(serve.port, "/ipc/test_provider_connection", serve.token,
                                       R"({"profileId": "ollama-llama3_2_latest"})")));
  // The command is at work once its request reaches the listener.
  pollfd reached{silent, POLLIN, 0};
  ASSERT_EQ(::poll(&reached, 1, 60'000), 1);

  auto status = serve.stop(SIGTERM, std::chrono::seconds(60));
  ASSERT_TRUE(status) << "still running";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_NE(read_file_text(home / "serve.log").find("grace period ended"), std::string::npos);
  ::close(silent);
}

}  // namespace
}  // namespace zept::testing_support
