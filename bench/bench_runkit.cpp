// Figures of the run kit: the text tool-call extraction on prose, on many tag blocks, on
// many unclosed "call:" lines and on the other markup that never completes (each at 1 and 2 MiB,
// so that the growth shows), the response cache key of a long request, history compaction, the workspace manifest of a large zone and
// the token estimate.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/context_budget.hpp"
#include "runtime/execution/response_cache.hpp"
#include "runtime/execution/text_tool_calls.hpp"
#include "runtime/workspace_manifest.hpp"

namespace {

using namespace zept;
using Clock = std::chrono::steady_clock;

constexpr std::size_t k_mib = 1024 * 1024;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `fn` at least three times and for at least half a second; the best time of one run.
template <class Fn>
double best_seconds(Fn&& fn) {
  double best = 1e30;
  const auto begin = Clock::now();
  for (int runs = 0; runs < 3 || seconds_since(begin) < 0.5; ++runs) {
    const auto start = Clock::now();
    fn();
    best = std::min(best, seconds_since(start));
  }
  return best;
}

std::string repeat_to(std::string_view unit, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
  return out;
}

void extraction_of(const char* what, const std::string& text, std::size_t mib) {
  std::size_t calls = 0;
  const double s = best_seconds([&] { calls = runtime::execution::extract_text_tool_calls(text).calls.size(); });
  std::printf("extract_text_tool_calls, %-34s %zu MiB: %8.1f MB/s  (%.3f s, %zu calls)\n", what,
              mib, static_cast<double>(text.size()) / 1e6 / s, s, calls);
}

void extraction(const char* what, std::string_view unit, std::size_t mib) {
  extraction_of(what, repeat_to(unit, mib * k_mib), mib);
}

// Distinct names: no two tags share a closer.
void distinct_tags(std::size_t mib) {
  std::string text;
  for (int n = 0; text.size() < mib * k_mib; ++n) text += "<call:t" + std::to_string(n) + ">";
  extraction_of("unclosed tags of distinct names", text, mib);
}

}  // namespace

int main() {
  const std::string prose =
      "The quarterly ledger shows steady growth in every region, with costs under control and "
      "margins improving as the new pricing takes hold across the product lines.\n";
  for (std::size_t mib : {1, 2}) {
    extraction("prose without markers", prose, mib);
    // 26 bytes a block: 40,000 blocks in about 1 MiB.
    extraction("<tool_call> blocks", "<tool_call>{}</tool_call>\n", mib);
    extraction("\"call:x(\" repeated", "call:x(", mib);
    // Tags that never close, each searching for its closer.
    extraction("unclosed <call:x> tags", "<call:x>", mib);
    distinct_tags(mib);
    // Names that run into the next marker and then fail at the end of the text.
    extraction_of("\"call:x\" then one bad name", repeat_to("call:x", mib * k_mib) + " y(", mib);
    // Plain search calls without a query, each looking back for the last two quotes.
    extraction_of("quotes then \"call:web_search()\"",
                  "\"a\" \"b\"\n" + repeat_to("call:web_search()\n", mib * k_mib), mib);
  }
  // Calls after a long stretch of prose: each removal must not cost the prose before it.
  for (std::size_t mib : {1, 2}) {
    const std::string text = repeat_to(prose, mib * k_mib) + repeat_to("call:x()\n", mib * 90000);
    std::size_t calls = 0;
    const double s =
        best_seconds([&] { calls = runtime::execution::extract_text_tool_calls(text).calls.size(); });
    std::printf("extract_text_tool_calls, prose then %zu call lines  %zu MiB prose: %8.1f MB/s  (%.3f s)\n",
                calls, mib, static_cast<double>(text.size()) / 1e6 / s, s);
  }

  providers::ChatRequest request;
  request.model = "gpt-4o-mini";
  request.system_prompt = std::string(8000, 's');
  request.temperature = 0.0;
  for (int i = 0; i < 200; ++i) {
    providers::ChatMessage message{i % 2 ? "assistant" : "user", std::string(1000, 'm'),
                                   "call_" + std::to_string(i), std::nullopt};
    if (i % 2) {
      message.tool_calls = std::vector<models::ToolCall>{
          {"call_" + std::to_string(i), "filesystem_read",
           {{"path", "input/file_" + std::to_string(i) + ".csv"}, {"limit", 100}}}};
    }
    request.messages.push_back(std::move(message));
  }
  std::size_t request_bytes = request.system_prompt->size();
  for (const auto& message : request.messages) request_bytes += message.content.size() + 64;
  const double key_s = best_seconds([&] { (void)runtime::execution::response_cache_key(request); });
  std::printf("response_cache_key, 200 messages with tool calls (~%zu KB): %8.1f MB/s  (%.6f s)\n",
              request_bytes / 1024, static_cast<double>(request_bytes) / 1e6 / key_s, key_s);

  std::vector<providers::ChatMessage> history;
  for (int i = 0; i < 10000; ++i) {
    history.push_back({i % 3 == 2 ? "tool" : (i % 3 ? "assistant" : "user"),
                       std::string(200, 'h') + "\nline two", std::nullopt, std::nullopt});
  }
  const double compact_s = best_seconds([&] {
    auto copy = history;
    (void)runtime::compact_history(copy, runtime::ContextBudget{});
  });
  std::printf("compact_history, 10,000 messages: %.3f ms\n", compact_s * 1e3);

  const auto root = std::filesystem::temp_directory_path() / "zept-bench-runkit";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "input");
  for (int i = 0; i < 10000; ++i) {
    std::ofstream(root / "input" / ("file_" + std::to_string(i) + ".csv")) << "a,b\n1,2\n";
  }
  std::size_t manifest_bytes = 0;
  const double manifest_s = best_seconds(
      [&] { manifest_bytes = runtime::build_workspace_manifest(root.string()).size(); });
  std::printf("build_workspace_manifest, a zone of 10,000 files: %.3f ms (%zu bytes)\n",
              manifest_s * 1e3, manifest_bytes);
  std::filesystem::remove_all(root);

  const std::string mixed = repeat_to("đợi một chút nhé, the report is ready\u3000 ", 8 * k_mib);
  const double estimate_s = best_seconds([&] { (void)runtime::estimate_text_tokens(mixed); });
  std::printf("estimate_text_tokens, 8 MiB of mixed text: %8.1f MB/s\n",
              static_cast<double>(mixed.size()) / 1e6 / estimate_s);
  return 0;
}
