// Prints the speed of html_to_text on a 2 MiB page and on 2 and 4 MiB of "&" without any ";"
// (the time must grow with the input, not faster), and the time of one web_fetch of a 2 MiB
// page from a page server in a network namespace of its own (root only; skipped otherwise).

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "support/fake_web_server.hpp"
#include "support/network_namespace.hpp"
#include "tools/web/html_to_text.hpp"
#include "tools/web/web_fetch.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string page_of(std::size_t bytes) {
  const std::string block =
      "<div class=\"post\"><h2>Heading &amp; more</h2><p>Some text with <a href=\"/x\">a link"
      "</a>, an entity &mdash; and &#x263A; a smile.</p>\n<script>var x = 1 < 2;</script>"
      "<ul><li>one</li><li>two</li></ul></div>\n";
  std::string page;
  while (page.size() < bytes)
    page += block;
  page.resize(bytes);
  return page;
}

void time_conversion(const char* label, const std::string& input) {
  // The best of three runs, so that one pause of a busy machine does not count.
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    const auto start = Clock::now();
    const auto text = zept::tools::web::html_to_text(input);
    best = std::min(best, seconds_since(start));
    if (text.empty() && !input.empty() && input[0] != '<')
      std::printf("(empty)\n");
  }
  std::printf("html_to_text %-28s %6.2f MiB in %8.2f ms: %8.1f MB/s\n", label,
              input.size() / 1048576.0, best * 1000, input.size() / best / 1e6);
}

}  // namespace

int main() {
  using namespace zept;
  constexpr std::size_t k_two_mib = 2 * 1024 * 1024;
  time_conversion("page", page_of(k_two_mib));
  time_conversion("\"&\" without \";\"", std::string(k_two_mib, '&'));
  time_conversion("\"&\" without \";\" (twice)", std::string(2 * k_two_mib, '&'));

  testing_support::NetworkNamespace ns("zept-i16-bench-" + std::to_string(::getpid()),
                                       {"198.51.100.2/32"});
  if (!ns.ready()) {
    std::printf("web_fetch of a 2 MiB page: skipped (needs root and ip netns)\n");
    return 0;
  }
  std::unique_ptr<testing_support::FakeWebServer> server;
  ns.inside([&] {
    server = std::make_unique<testing_support::FakeWebServer>("198.51.100.2");
    server->set("/big.html", testing_support::WebPage::html(page_of(k_two_mib)));
    const tools::web::WebFetchTool fetch;
    const tools::ToolContext context;
    const std::string url = "http://198.51.100.2:" + std::to_string(server->port()) + "/big.html";
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
      const auto start = Clock::now();
      auto result = fetch.execute({{"url", url}, {"max_chars", 32768}}, context);
      best = std::min(best, seconds_since(start));
      if (!result) {
        std::printf("web_fetch failed: %s\n", result.error().display().c_str());
        return;
      }
    }
    std::printf("web_fetch of a 2 MiB page from the namespace's server: %.1f ms\n", best * 1000);
  });
  server.reset();
  return 0;
}
