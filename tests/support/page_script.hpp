#pragma once

// Runs a script in the window's page for the tests of the real window: the script is the body of
// an async function whose arguments come from `args` (a floating GVariant dictionary, or null),
// and whatever it returns reaches `then` as text, or its failure's message reaches `failed`.

#include <webkit2/webkit2.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace zept::testing_support {

// Steps the benchmarks' page scripts begin with: `until(check)` waits until `check()` answers
// something and answers it; `visit(path)` opens a view of the page as a click on a link does.
inline constexpr const char* k_page_steps = R"JS(
  const until = async (check) => {
    for (;;) {
      const value = check();
      if (value) return value;
      await new Promise((r) => setTimeout(r, 20));
    }
  };
  const visit = (path) => {
    history.pushState({}, '', path);
    dispatchEvent(new PopStateEvent('popstate'));
  };
)JS";

struct PageScriptReplies {
  std::function<void(const std::string&)> then;
  std::function<void(const std::string&)> failed;
};

// The failure reply of a benchmark's script: names the benchmark and the failure, fails the
// program (`exit_code`) and ends its main loop.
inline std::function<void(const std::string&)> quit_on_failure(std::string bench, int& exit_code) {
  return [bench = std::move(bench), &exit_code](const std::string& message) {
    std::fprintf(stderr, "%s: the page's script failed: %s\n", bench.c_str(), message.c_str());
    exit_code = 1;
    gtk_main_quit();
  };
}

inline void run_page_script(WebKitWebView* view, const char* script, GVariant* args,
                            PageScriptReplies replies) {
  auto* owned = new PageScriptReplies(std::move(replies));
  // The engine reads the arguments without taking a floating dictionary: held here and let go.
  GVariant* held = args != nullptr ? g_variant_ref_sink(args) : nullptr;
  webkit_web_view_call_async_javascript_function(
      view, script, -1, held, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<PageScriptReplies> replies(static_cast<PageScriptReplies*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          std::string message = error->message;
          g_error_free(error);
          return replies->failed(message);
        }
        char* text = jsc_value_to_string(value);
        std::string answer = text;
        g_free(text);
        g_object_unref(value);
        replies->then(answer);
      },
      owned);
  if (held != nullptr)
    g_variant_unref(held);
}

}  // namespace zept::testing_support
