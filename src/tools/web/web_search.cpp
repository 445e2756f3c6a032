/*
 * Sends one query to either of two search services and turns the hits into entries with the same
 * four keys whichever service answered. `execute` checks and bounds the arguments and then calls
 * `search`, which builds the provider's request, reads the whole body, parses it and hands it to
 * that provider's reader. A single deadline, taken before the request goes out, decides whether a
 * failure is reported as the search's timeout or as the service's error. An answer without a
 * result list counts as no hits, not as a failure.
 */
#include "tools/web/web_search.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "base/sync.hpp"
#include "base/text.hpp"
#include "net/status.hpp"
#include "providers/api_roots.hpp"
#include "tools/schema.hpp"

namespace zept::tools::web {

namespace {

using std::chrono::milliseconds;

constexpr std::uint64_t k_default_max_results = 5;
constexpr std::uint64_t k_largest_max_results = 10;
constexpr milliseconds k_request_limit{15'000};
// The text in `timed_out` spells this limit out as "20s", so the two change together.
constexpr milliseconds k_search_limit{20'000};
constexpr std::string_view k_user_agent = "ZEPT-Agent/1.0";

// The names the two services' failure texts use.
struct Service {
  // Starts the texts for failed requests and unreadable answers and stands in the rejected-key
  // text; `api_label` appears only where an HTTP status is reported.
  std::string_view label;
  std::string_view api_label;
};

constexpr Service k_brave{"Brave Search", "Brave Search API"};
constexpr Service k_tavily{"Tavily", "Tavily API"};

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a space is "+".
std::string form_encode(std::string_view text) {
  std::string out;
  // The bytes are taken as unsigned so that those from 0x80 up format as two hex digits. UTF-8
  // text is escaped byte by byte: "é" becomes "%C3%A9".
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      // Anything that could end the parameter or start another is escaped here: "a b&c" becomes
      // "a+b%26c".
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// The key goes in a header and the query in the URL, so the query has to be form-encoded here.
net::Request brave_request(const WebSearchConfig& config, const std::string& query,
                           std::uint64_t max_results) {
  net::Request request;
  request.method = net::Method::Get;
  request.url = providers::brave_api_root() + "/res/v1/web/search?q=" + form_encode(query) +
                "&count=" + std::to_string(max_results);
  request.headers = {"Accept: application/json", "X-Subscription-Token: " + config.api_key,
                     "User-Agent: " + std::string(k_user_agent)};
  return request;
}

// The key and the query both travel in the JSON body. `json::dump` does the quoting, so the query
// is stored as it is, without form encoding.
net::Request tavily_request(const WebSearchConfig& config, const std::string& query,
                            std::uint64_t max_results) {
  json::Value body = json::Value::object();
  body["api_key"] = config.api_key;
  body["include_answer"] = false;
  body["include_images"] = false;
  body["include_raw_content"] = false;
  body["max_results"] = max_results;
  body["query"] = query;
  body["search_depth"] = "basic";
  net::Request request;
  request.url = providers::tavily_api_root() + "/search";
  request.headers = {"Content-Type: application/json", "User-Agent: " + std::string(k_user_agent)};
  request.body = json::dump(body);
  return request;
}

// A member that is missing or no string gives an empty string, so one incomplete hit neither fails
// the search nor drops out of the list.
std::string string_member(const json::Value& element, std::string_view name) {
  const json::Value* value = json::find_string_member(element, name);
  return value != nullptr ? value->get<std::string>() : std::string();
}

json::Value entry(double score, std::string snippet, std::string title, std::string url) {
  json::Value out = json::Value::object();
  out["score"] = score;
  out["snippet"] = std::move(snippet);
  out["title"] = std::move(title);
  out["url"] = std::move(url);
  return out;
}

// Brave's hits lie two levels down, under `web.results`. If either level is missing, or the inner
// one is no array, the list is empty.
std::vector<json::Value> brave_entries(const json::Value& answer) {
  std::vector<json::Value> entries;
  const json::Value* web = json::find_member(answer, "web");
  const json::Value* results = web != nullptr ? json::find_member(*web, "results") : nullptr;
  if (results == nullptr || !results->is_array())
    return entries;
  for (const auto& element : *results) {
    // No score is read from Brave's hits, so each gets the same 1.0 and the entries keep the shape
    // of Tavily's. The order stays the service's own.
    entries.push_back(entry(1.0, string_member(element, "description"),
                            string_member(element, "title"), string_member(element, "url")));
  }
  return entries;
}

std::vector<json::Value> tavily_entries(const json::Value& answer) {
  std::vector<json::Value> entries;
  const json::Value* results = json::find_member(answer, "results");
  if (results == nullptr || !results->is_array())
    return entries;
  for (const auto& element : *results) {
    const json::Value* score = json::find_member(element, "score");
    // A score that is missing or no number becomes 0.0; an integer such as 1 is accepted and read
    // as 1.0.
    const double value = score != nullptr && score->is_number() ? score->get<double>() : 0.0;
    entries.push_back(entry(value, string_member(element, "content"),
                            string_member(element, "title"), string_member(element, "url")));
  }
  return entries;
}

AppError timed_out() {
  return AppError::provider("Web search timed out after 20s");
}

}  // namespace

std::string WebSearchTool::description() const {
  return "Search the internet for current information. Returns a list of relevant web pages with "
         "titles, URLs, and text snippets. Use when you need up-to-date information, recent "
         "events, or facts not in your training data.";
}

json::Value WebSearchTool::parameters() const {
  // The default 5 and the maximum 10 repeat `k_default_max_results` and `k_largest_max_results`,
  // in the text as well as in the schema, and must be changed along with them.
  return schema::object(
      {{"query", schema::property("string", "The search query string")},
       {"max_results",
        schema::property_with("integer", "Maximum number of results to return (1-10, default 5)",
                              {{"default", 5}, {"minimum", 1}, {"maximum", 10}})}},
      {"query"});
}

// Query and count are passed on as given: trimming and clamping are the caller's part, done in
// `execute`.
Result<std::vector<json::Value>> WebSearchTool::search(const WebSearchConfig& config,
                                                       const std::string& query,
                                                       std::uint64_t max_results,
                                                       const net::Cancel& cancel) {
  const bool brave = config.provider == SearchProvider::Brave;
  const Service& service = brave ? k_brave : k_tavily;
  const auto request = brave ? brave_request(config, query, max_results)
                             : tavily_request(config, query, max_results);
  // The client's own 15 s bound on each request normally ends a slow answer first; the 20 s
  // bound stands behind it for the whole search.
  const auto deadline = deadline_after(k_search_limit);
  const net::Limits limits{.connect = k_request_limit,
                           .total = k_search_limit,
                           .head = k_search_limit,
                           .idle = k_search_limit,
                           .transfer = k_request_limit};
  auto reached_limit = [&] { return Clock::now() >= deadline; };
  // Marks the errors that don't get the service's label: a cancellation keeps its own text, and
  // anything that comes back after the deadline becomes the timeout.
  auto passed = [&](const AppError& error) {
    return error.kind() == ErrorKind::Cancelled || reached_limit();
  };

  auto opened = net::send_streamed(request, limits, cancel);
  if (!opened) {
    // The deadline wins over a cancellation when both hold. A failure at 15 s comes before the
    // deadline and reads "Tavily request failed: ...", while one at 21 s reads as the 20 s
    // timeout.
    if (passed(opened.error()))
      return fail(reached_limit() ? timed_out() : opened.error());
    return fail(AppError::provider(
        fmt::format("{} request failed: {}", service.label, opened.error().text())));
  }
  auto& stream = **opened;
  const long status = stream.status();
  if (!net::is_success(status)) {
    // The body of a refused request serves only as detail in the error text. A failed read
    // therefore leaves that detail empty and the status is still reported; only a cancellation
    // takes precedence.
    auto body = stream.read_up_to(std::numeric_limits<std::size_t>::max());
    if (!body && body.error().kind() == ErrorKind::Cancelled)
      return fail(body.error());
    // Both statuses are reported as a bad key, without the service's own text, so that the user is
    // pointed to the setting to change.
    if (status == 401 || status == 403) {
      return fail(AppError::provider(fmt::format(
          "Invalid {} API key. Please check your Search API key in Settings.", service.label)));
    }
    return fail(AppError::provider(
        fmt::format("{} error {}: {}", service.api_label, status, body ? *body : std::string())));
  }
  auto body = stream.read_up_to(std::numeric_limits<std::size_t>::max());
  if (!body) {
    // The deadline covers reading the body too, so a late failure here is sorted in the same way
    // as one while opening.
    if (passed(body.error()))
      return fail(reached_limit() ? timed_out() : body.error());
    return fail(AppError::provider(
        fmt::format("{} response parse error: {}", service.label, body.error().text())));
  }
  auto answer = json::parse_text(*body);
  if (!answer) {
    return fail(AppError::provider(
        fmt::format("{} response parse error: {}", service.label, answer.error().text())));
  }
  // The reader has to match the request builder chosen above, so both choices hang on the same
  // `brave` flag.
  return brave ? brave_entries(*answer) : tavily_entries(*answer);
}

Result<json::Value> WebSearchTool::execute(json::Value arguments,
                                           const ToolContext& context) const {
  const json::Value* query_value = json::find_string_member(arguments, "query");
  if (query_value == nullptr)
    return fail(AppError::validation("query is required"));
  // The trimmed text is used from here on: it is what the service receives and what the result
  // repeats under `query`.
  const std::string query(text::trim_unicode(query_value->get_ref<const std::string&>()));
  // A query of nothing but white space passes the check above and is caught here.
  if (query.empty())
    return fail(AppError::validation("query must not be empty"));
  // Asking a service for no results is outside what it accepts, so 0 asks for one.
  std::uint64_t max_results =
      schema::non_negative_integer(arguments, "max_results").value_or(k_default_max_results);
  // With the default already filled in, 0 becomes 1, 7 stays 7 and 50 becomes 10.
  max_results = std::clamp<std::uint64_t>(max_results, 1, k_largest_max_results);

  auto entries = ZEPT_TRY(search(*m_config, query, max_results, context.cancel));
  json::Value result = json::Value::object();
  result["query"] = query;
  result["results"] = json::Value::array();
  for (auto& item : entries)
    result["results"].push_back(std::move(item));
  return result;
}

}  // namespace zept::tools::web
