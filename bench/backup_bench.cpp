// Times the maintenance commands on large data: the paced backup of a 100 MB database beside the
// sqlite3 command line's `.backup` of the same file (with the answer time of get_runtime_status
// while the backup runs), the export of a conversation of 10,000 messages, and the import of an
// export of 1,000 conversations with 10 messages each.
//
//   backup_bench [megabytes]     (100 when not given)

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/command_table.hpp"
#include "app/invoke.hpp"
#include "app/setup.hpp"
#include "app/state.hpp"
#include "base/json.hpp"
#include "base/sync.hpp"
#include "commands/backup.hpp"
#include "commands/register.hpp"
#include "storage/db/database.hpp"

namespace {

using namespace zept;
using Clock = std::chrono::steady_clock;

// On failure result holds the reason as text. seconds is 0 if the command was not handled, and
// otherwise the time until the wait ended, even when no answer came.
struct Timed {
  shell::InvokeResult result;
  double seconds;
};

// Sends one command through the invoke handler and blocks until its reply arrives, which turns the
// callback into a plain return value. During the backup two threads are in here at once, each with
// its own Oneshot pair and the same state.
Timed call(app::AppState& state, std::string_view command, json::Value payload) {
  auto [sender, receiver] = Oneshot<shell::InvokeResult>::make();
  // Shared ownership keeps the sender alive as long as the reply callback, and lets that callback
  // be copied.
  auto shared = std::make_shared<Oneshot<shell::InvokeResult>::Sender>(std::move(sender));
  shell::Invocation invocation{
      .command = std::string(command),
      .payload = std::move(payload),
      .window_label = "main",
      .reply = shell::Reply([shared](shell::InvokeResult r) { shared->send(std::move(r)); }),
  };
  // The clock starts once the payload and the invocation are built, so preparing the arguments is
  // not part of the figure.
  const auto start = Clock::now();
  if (!app::invoke_handler(&state, invocation)) {
    return {std::unexpected("not handled"), 0};
  }
  auto answer = receiver.wait(nullptr, deadline_after(std::chrono::hours(2)));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!answer) return {std::unexpected("no answer"), seconds};
  return {std::move(*answer), seconds};
}

// Tests whether the result holds a value, not what the value is, so an empty answer still counts
// as success.
bool check(const Timed& timed, std::string_view what) {
  if (timed.result) return true;
  std::fprintf(stderr, "%.*s failed: %s\n", static_cast<int>(what.size()), what.data(),
               timed.result.error().c_str());
  return false;
}

bool sql(storage::db::Database& db, std::string_view statements) {
  auto done = db.with([&](sqlite::Connection& c) { return c.execute(statements); });
  if (!done) std::fprintf(stderr, "%s\n", done.error().display().c_str());
  return static_cast<bool>(done);
}

}  // namespace

int main(int argc, char** argv) {
  zept::commands::register_all(zept::app::command_table());
  // atoi gives 0 for text that is not a number, and max raises it to 1, so "abc" runs with 1 MB.
  const int megabytes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  std::string home_pattern =
      (std::filesystem::temp_directory_path() / "zept-backup-bench-XXXXXX").string();
  // mkdtemp creates the directory and replaces the six X characters in the string's own buffer, so
  // home_pattern is a real path only after this call.
  if (mkdtemp(home_pattern.data()) == nullptr) return 1;
  const std::filesystem::path home = home_pattern;
  // Set before app::setup() and before the runner thread starts: setup must see the new HOME, and
  // setenv must not run beside a getenv in another thread.
  setenv("HOME", home.c_str(), 1);
  int status = 1;
  {
    auto built = app::setup();
    if (!built) {
      std::fprintf(stderr, "%s\n", built.error().display().c_str());
      return 1;
    }
    auto& state = **built;
    auto& db = *state.db;

    // About `megabytes` MB of 4 KiB pages: one row of 3,900 random bytes fills most of a page.
    const long rows = megabytes * 1024L * 1024L / 4096L;
    // The recursion counts from 1 to rows, one blob for each number: 100 MB gives 100 * 1048576 /
    // 4096 = 25,600 rows, all inserted in one transaction.
    if (!sql(db, "CREATE TABLE bench_blobs (b BLOB);" "BEGIN;"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                     std::to_string(rows) +
                     ") INSERT INTO bench_blobs SELECT randomblob(3900) FROM n;"
                     "COMMIT;")) {
      return 1;
    }
    const auto pages = db.with([](sqlite::Connection& c) -> long {
      auto s = c.prepare("PRAGMA page_count");
      if (!s || !s->step().value_or(false)) return 0;
      return static_cast<long>(s->row().integer(0).value_or(0));
    });
    // Pauses fall between steps, so n steps have n - 1 of them. With 100 pages in a step, 250
    // pages would take ceil(2.5) = 3 steps and 2 pauses. The cast to double keeps the division
    // from dropping the last, partly filled step.
    const double floor_seconds =
        (std::ceil(pages / double(commands::backup::k_pages_per_step)) - 1) *
        std::chrono::duration<double>(commands::backup::k_step_pause).count();

    // The backup, with get_runtime_status asked every 100 ms meanwhile.
    const std::string target = (home / "backup.sqlite").string();
    Timed backup{std::unexpected("not run"), 0};
    std::atomic<bool> done{false};
    // The runner writes backup without a lock and sets done afterwards. This thread reads backup
    // only after join().
    std::thread runner([&] {
      backup = call(state, "backup_database", json::Value{{"targetPath", target}});
      done = true;
    });
    std::vector<double> status_times;
    while (!done) {
      const auto answered = call(state, "get_runtime_status", json::Value::object());
      // A failed status call ends only the sampling. Control still reaches join(), since
      // destroying a joinable thread would terminate the program.
      if (!check(answered, "get_runtime_status")) break;
      status_times.push_back(answered.seconds);
      // The pause follows the answer, so calls start 100 ms plus one answer time apart.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    runner.join();
    if (!check(backup, "backup_database")) return 1;

    const std::string cli_target = (home / "cli-backup.sqlite").string();
    const auto cli_start = Clock::now();
    // The shell passes sqlite3 two arguments: the database path, and the whole .backup command,
    // whose inner single quotes are left for sqlite3 to read. The measured time includes starting
    // the shell and sqlite3.
    const std::string cli = "sqlite3 '" + db.path() + "' \".backup '" + cli_target + "'\"";
    if (std::system(cli.c_str()) != 0) return 1;
    const double cli_seconds = std::chrono::duration<double>(Clock::now() - cli_start).count();

    // Sorting puts the median at size / 2 and the maximum at the back. With an even count the
    // upper middle value is taken: index 2 of 4.
    std::sort(status_times.begin(), status_times.end());
    std::printf("backup of %ld pages (%d MB): backup_database %.2f s, floor of the pacing %.2f s "
                "(%+.1f %%), sqlite3 .backup %.3f s, ratio %.0f\n",
                pages, megabytes, backup.seconds, floor_seconds,
                100.0 * (backup.seconds - floor_seconds) / floor_seconds, cli_seconds,
                backup.seconds / cli_seconds);
    if (!status_times.empty()) {
      std::printf("get_runtime_status during the backup: %zu calls, median %.2f ms, max %.2f ms\n",
                  status_times.size(), 1000 * status_times[status_times.size() / 2],
                  1000 * status_times.back());
    }

    // A conversation of 10,000 messages, exported both ways.
    if (!sql(db, "INSERT INTO conversations (id, title, created_at, updated_at) VALUES "
                 "('bench', 'Bench', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00');"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
                 "INSERT INTO messages (id, conversation_id, role, content, created_at) "
                 "SELECT 'm' || i, 'bench', CASE i % 4 WHEN 0 THEN 'user' WHEN 1 THEN 'assistant' "
                 "WHEN 2 THEN 'tool' ELSE 'system' END, printf('message %d <b>&</b> ```', i), "
                 "'2026-01-01T00:00:00+00:00' FROM n;")) {
      return 1;
    }
    for (const char* command : {"export_conversation_json", "export_conversation_markdown"}) {
      const auto exported = call(state, command, json::Value{{"conversationId", "bench"}});
      if (!check(exported, command)) return 1;
      std::printf("%s of 10,000 messages: %.3f s (%zu bytes)\n", command, exported.seconds,
                  exported.result->size());
    }

    // An export of 1,000 conversations with 10 messages each.
    std::string export_text = "[";
    for (int c = 0; c < 1000; ++c) {
      export_text += c ? ",{" : "{";
      export_text += "\"title\":\"Conversation " + std::to_string(c) + "\",\"mapping\":{";
      for (int m = 0; m < 10; ++m) {
        // The nodes of a conversation form one chain: n0 has parent null and child n1, n5 has
        // parent n4 and child n6, n9 has parent n8 and no children. Even nodes are the user's, odd
        // ones the assistant's. The names repeat in each conversation, but each mapping is its own
        // object.
        export_text += (m ? ",\"n" : "\"n") + std::to_string(m) +
                       "\":{\"message\":{\"author\":{\"role\":\"" +
                       (m % 2 ? "assistant" : "user") +
                       "\"},\"content\":{\"parts\":[\"Message text number " + std::to_string(m) +
                       "\"]}},\"parent\":" + (m ? "\"n" + std::to_string(m - 1) + "\"" : "null") +
                       ",\"children\":[" + (m < 9 ? "\"n" + std::to_string(m + 1) + "\"" : "") +
                       "]}";
      }
      export_text += "}}";
    }
    export_text += "]";
    const auto imported =
        call(state, "import_chatgpt_conversations", json::Value{{"jsonContent", export_text}});
    if (!check(imported, "import_chatgpt_conversations")) return 1;
    std::printf("import_chatgpt_conversations of 1,000 conversations x 10 messages (%zu bytes): "
                "%.3f s\n",
                export_text.size(), imported.seconds);
    status = 0;
  }
  // The block above has ended, so the state and its database are gone before their directory is
  // removed. The error_code overload does not throw on a file system error, and a failed removal
  // leaves the exit status as it is.
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return status;
}
