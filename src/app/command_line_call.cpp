/*
 * Runs one command through `invoke` and turns its reply into an exit code. The arguments are read
 * and parsed before `setup`, so malformed JSON ends the call before any state exists. The reply
 * then travels through a oneshot channel to the calling thread, which blocks until it arrives.
 * Events and errors go to standard error, which leaves standard output to the answer alone.
 */
#include "app/command_line_call.hpp"

#include <unistd.h>

#include <cstdio>
#include <limits>
#include <mutex>

#include "app/invoke.hpp"
#include "app/setup.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/sync.hpp"
#include "events/sink.hpp"

namespace zept::app {

namespace {

// Each event as {"event": name, "payload": payload} on one line of standard error.
class StandardErrorEvents final : public events::EventSink {
 public:
  bool emit(std::string_view name, std::string_view payload_json) override {
    std::string line = "{\"event\":";
    json::append_quoted(line, name);
    line += ",\"payload\":";
    // An empty payload becomes null, since nothing after the colon would make the line invalid
    // JSON.
    line += payload_json.empty() ? std::string_view("null") : payload_json;
    line += "}\n";
    // The line is complete before the lock is taken and goes out in one write, so events from
    // several threads do not mix within a line.
    std::lock_guard lock(m_mutex);
    return std::fwrite(line.data(), 1, line.size(), stderr) == line.size();
  }

 private:
  std::mutex m_mutex;
};

}  // namespace

// The flush belongs to the test because a buffered write can succeed and fail only when the buffer
// is emptied.
bool write_answer_line(std::string_view text) {
  // Straight from the answer rather than through the stream's own buffer.
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
         std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
}

Result<std::string> command_line_arguments(const std::string& argument) {
  if (argument != "-")
    return argument;
  auto input = files::read_descriptor(STDIN_FILENO, std::numeric_limits<std::size_t>::max());
  if (!input) {
    return fail(AppError::plain("cannot read the arguments from standard input: " +
                                input.error().display()));
  }
  return std::move(**input);
}

int run_command_line_call(const std::string& command, const std::optional<std::string>& arguments) {
  // Without arguments the command gets an empty object, so a required key is reported as missing.
  json::Value payload = json::Value::object();
  if (arguments) {
    auto text = command_line_arguments(*arguments);
    if (!text) {
      std::fprintf(stderr, "%s\n", text.error().display().c_str());
      return 1;
    }
    auto parsed = shell::read_payload(*text);
    if (!parsed) {
      std::fprintf(stderr, "%s\n", parsed.error().text().c_str());
      return 1;
    }
    payload = std::move(*parsed);
  }

  auto state = setup();
  if (!state) {
    std::fprintf(stderr, "Failed to setup app: %s\n", state.error().display().c_str());
    return 1;
  }
  (*state)->set_event_sink(std::make_shared<StandardErrorEvents>());
  // No window and no bridge can answer a run started here.
  (*state)->set_unattended([](std::string_view line) {
    // The precision bounds the print, as a string_view need not end in a null byte.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  });

  auto [sender, receiver] = Oneshot<shell::InvokeResult>::make();
  // Held by shared pointer so that the reply's callback stays copyable around a single sender.
  auto shared_sender = std::make_shared<Oneshot<shell::InvokeResult>::Sender>(std::move(sender));
  shell::Invocation invocation{
      .command = command,
      .payload = std::move(payload),
      .window_label = "main",
      .reply = shell::Reply(
          [shared_sender](shell::InvokeResult result) { shared_sender->send(std::move(result)); }),
  };
  invoke(**state, std::move(invocation));
  auto answer = receiver.wait();
  if (!answer) {
    std::fprintf(stderr, "the command ended without an answer\n");
    return 1;
  }
  // The outer level tells whether a reply came at all, the inner one whether the command
  // succeeded.
  if (!*answer) {
    std::fprintf(stderr, "%s\n", answer->error().c_str());
    return 1;
  }
  if (!write_answer_line(answer->value())) {
    std::fprintf(stderr, "%s\n", std::string(k_unwritten_answer).c_str());
    return 1;
  }
  return 0;
}

}  // namespace zept::app
