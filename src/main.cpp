#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "app/command_line_call.hpp"
#include "app/command_line_chat.hpp"
#include "app/command_line_tool.hpp"
#include "app/command_table.hpp"
#include "app/invoke.hpp"
#include "app/setup.hpp"
#include "base/descendants.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/stop_signals.hpp"
#include "base/time.hpp"
#include "commands/mcp_servers.hpp"
#include "commands/register.hpp"
#include "mcp/children.hpp"
#include "shell/browser_bridge.hpp"
#include "shell/window_module.hpp"
#include "updater/process_image.hpp"

namespace {

// Lets the commands that act on the calling window (printing it) reach the desktop window.
class PageScriptHost : public zept::app::WindowHost {
 public:
  explicit PageScriptHost(std::shared_ptr<zept::shell::PageScripts> scripts)
      : m_scripts(std::move(scripts)) {}
  zept::Result<void> evaluate_script(std::string_view window_label,
                                     std::string_view script) override {
    if (!m_scripts->run_script(window_label, script)) {
      return zept::fail(zept::AppError::plain("the window is closed"));
    }
    return {};
  }

 private:
  std::shared_ptr<zept::shell::PageScripts> m_scripts;
};

// The state of the window or the browser bridge, for their stop: the invoke handler owns it.
std::weak_ptr<zept::app::AppState> g_state;

// What the window and the browser bridge call once they are ready: the setup step, with the pages'
// event sink in the state, and the invoke handler over that state.
zept::Result<zept::shell::InvokeFn> setup(std::shared_ptr<zept::events::EventSink> events) {
  auto built = zept::app::setup();
  if (!built)
    return zept::fail(built.error());
  std::shared_ptr<zept::app::AppState> state = std::move(*built);
  g_state = state;
  if (auto scripts = std::dynamic_pointer_cast<zept::shell::PageScripts>(events)) {
    state->set_window_host(std::make_shared<PageScriptHost>(std::move(scripts)));
  }
  state->set_event_sink(std::move(events));
  // The window and the browser bridge restart by starting the program anew in this process.
  state->set_restarter([] { return zept::updater::restart_process(); });
  // Commands are served while the servers marked for automatic start connect.
  zept::commands::auto_connect_mcp_servers(state);
  return [state](zept::shell::Invocation call) { zept::app::invoke(*state, std::move(call)); };
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else: an installed update replaces the file that /proc/self/exe names.
  zept::updater::remember_process_image(argc, argv);
  zept::time::pin_local_time_zone();
  // Every command is in the table before the first one can be called.
  zept::commands::register_all(zept::app::command_table());
  CLI::App cli{"ZEPT, a local-first AI agent workspace", "zept"};
  cli.set_version_flag("--version", std::string("ZEPT ") + ZEPT_VERSION);
  bool serve = false;
  cli.add_flag("--serve", serve,
               "serve the front end to a browser on a loopback address (the browser bridge)");

  auto* call = cli.add_subcommand("call", "run one command and print its JSON answer");
  std::string command;
  std::optional<std::string> arguments;
  call->add_option("command", command, "the command's name, such as get_runtime_status")
      ->required();
  call->add_option("json-arguments", arguments,
                   "the arguments as one JSON object, or - to read them from standard input");

  auto* chat = cli.add_subcommand("chat", "send one chat to a model profile and print the answer");
  std::string chat_profile;
  std::optional<std::string> chat_request;
  bool chat_stream = false;
  chat->add_option("profileId", chat_profile, "the model profile's id")->required();
  chat->add_option("request", chat_request, "the request as one JSON object");
  chat->add_flag("--stream", chat_stream, "print each streamed piece as one JSON line");

  auto* tool =
      cli.add_subcommand("tool", "run one tool call as a run would and print its JSON value");
  std::string tool_name;
  std::optional<std::string> tool_arguments;
  zept::app::ToolCallOptions tool_options;
  tool->add_option("name", tool_name, "the tool's name, such as system_info")->required();
  tool->add_option("json-arguments", tool_arguments,
                   "the arguments as one JSON object, or - to read them from standard input");
  tool->add_option("--project", tool_options.project_id, "judge and run the call in this project");
  tool->add_flag("--yes", tool_options.confirmed, "consent to a call that needs confirmation");

  CLI11_PARSE(cli, argc, argv);

  zept::log::init_from_environment();
  // What a child leaves behind when it ends becomes ours, so that it can be ended with us.
  zept::process::become_subreaper();
  // No MCP server that a command started outlives the program, whatever still holds its tools,
  // and neither does anything else it started.
  const auto end_children = [] {
    zept::mcp::end_all_servers();
    zept::process::end_all_descendants(std::chrono::seconds(2));
  };
  zept::set_final_steps(end_children);
  const auto ending_servers = [&end_children](int code) {
    end_children();
    return code;
  };
  if (call->parsed())
    return ending_servers(zept::app::run_command_line_call(command, arguments));
  if (chat->parsed()) {
    return ending_servers(
        zept::app::run_command_line_chat(chat_profile, chat_request, chat_stream));
  }
  if (tool->parsed()) {
    return ending_servers(
        zept::app::run_command_line_tool(tool_name, tool_arguments, tool_options));
  }
  if (serve) {
    return ending_servers(zept::shell::run_browser_bridge(setup, [] {
      // A command still at work when the grace period ends does not hold the exit.
      zept::arm_stop_deadline(zept::k_stop_grace, 0);
      if (auto state = g_state.lock())
        state->cancel_all_runs();
    }));
  }
  // The web view's storage is as private as the rest of the data folder.
  const auto web_storage = zept::paths::data_directory() / "webview";
  if (auto made = zept::files::make_private_folder(web_storage); !made) {
    std::fprintf(stderr, "error while running ZEPT: %s\n", made.error().display().c_str());
    return 1;
  }
  return ending_servers(zept::shell::run_window_module(setup, web_storage));
}
