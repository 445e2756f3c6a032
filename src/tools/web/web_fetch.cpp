/*
 * Fetches a web page and returns its readable text, checking addresses at several stages. execute
 * has the parsed URL checked first; then, for each hop, checked_addresses looks the name up and
 * open_checked pins the request to exactly those addresses, so the connection rests on the answer
 * that was checked. Redirect targets go through the same steps, up to a fixed number and under one
 * shared deadline. The last response is read up to a cap, decoded, reduced to text and cut to the
 * requested length. Lookup and socket creation come from a FetchNetwork.
 */
#include "tools/web/web_fetch.hpp"

#include <fmt/format.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "base/sync.hpp"
#include "base/text.hpp"
#include "net/status.hpp"
#include "tools/schema.hpp"
#include "tools/web/charset.hpp"
#include "tools/web/html_to_text.hpp"

namespace zept::tools::web {

namespace {

using std::chrono::milliseconds;

// parameters() repeats this default and the maximum below as plain numbers, so they have to change
// together.
constexpr std::uint64_t k_default_max_chars = 8192;
constexpr std::uint64_t k_largest_max_chars = 32768;
// Enough for the text of a page behind a large head of scripts and styles.
constexpr std::size_t k_max_body_bytes = 2 * 1024 * 1024;
// Applies to each request anew, while k_head_limit spans the whole chain of redirects up to the
// last response head.
constexpr milliseconds k_request_limit{15'000};
constexpr milliseconds k_head_limit{20'000};
constexpr int k_max_redirects = 5;
constexpr std::string_view k_user_agent = "ZEPT-Agent/1.0 (Web content retrieval)";

AppError private_address() {
  return AppError::permission_denied("Access to private/reserved IP addresses is not allowed");
}

// A final dot only marks a DNS name as complete, so "localhost." has to be compared and looked up
// like "localhost".
std::string_view without_final_dots(std::string_view host) {
  while (host.ends_with('.'))
    host.remove_suffix(1);
  return host;
}

// The suffixes include their dot, so "a.local" matches and "mylocal" does not. These names are
// refused without a lookup.
bool is_local_name(std::string_view host) {
  const std::string name = text::to_lower_ascii(without_final_dots(host));
  return name == "localhost" || name.ends_with(".local") || name.ends_with(".localhost");
}

// Rules 2 to 5 on a parsed URL.
Result<void> check_url(const Url& url) {
  // The scheme is tested first: a URL of another scheme has an empty host and would otherwise be
  // reported as having none.
  if (!url.is_http()) {
    return fail(AppError::validation(
        fmt::format("Scheme '{}' not allowed \u2014 only http/https", url.scheme)));
  }
  if (url.host.empty())
    return fail(AppError::validation("URL has no host"));
  if (is_local_name(url.host)) {
    return fail(AppError::permission_denied("Access to localhost is not allowed"));
  }
  // This reaches literals only; the addresses of a name are not known yet and are tested in
  // checked_addresses.
  if (url.ip && is_blocked_ip(*url.ip))
    return fail(private_address());
  return {};
}

// The addresses the fetch may connect to for this URL: the literal, or every address of the
// name, each of which must pass.
Result<std::vector<IpAddress>> checked_addresses(const Url& url, const FetchNetwork& network) {
  // The literal is not tested again, so check_url must have passed this URL before.
  if (url.ip)
    return std::vector<IpAddress>{*url.ip};
  auto resolved = network.resolve(std::string(without_final_dots(url.host)));
  if (!resolved)
    return fail(AppError::provider("Fetch error: " + resolved.error().text()));
  if (resolved->empty()) {
    return fail(AppError::provider("Fetch error: Could not resolve host: " + url.host));
  }
  // One blocked address refuses the whole name, even if its other addresses are public.
  for (const auto& address : *resolved) {
    if (is_blocked_ip(address))
      return fail(private_address());
  }
  return std::move(*resolved);
}

// In a pinned entry colons separate host, port and addresses; the brackets keep those of an IPv6
// address apart.
std::string address_for_pinning(const IpAddress& address) {
  return address.is_v6 ? "[" + address.to_string() + "]" : address.to_string();
}

// Other 3xx codes, such as 304, are not followed and end in execute as an HTTP error.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Visible ASCII and tab only, else HTML is assumed; lower-cased, parameters kept.
std::string content_type_of(const std::optional<std::string>& header) {
  // With this fallback a missing or malformed header sends the body through html_to_text.
  if (!header)
    return "text/html";
  for (unsigned char c : *header) {
    if (c != '\t' && (c < 0x20 || c > 0x7e))
      return "text/html";
  }
  return text::to_lower_ascii(*header);
}

// One request to a checked URL. The route and its addresses live as long as the stream that
// uses them.
struct Hop {
  std::vector<IpAddress> addresses;
  net::Route route;
  // Declared last, so it is destroyed first, while the route it was opened with still exists.
  std::unique_ptr<net::BodyStream> stream;
};

// One GET of a checked URL, to its checked addresses only, up to its response head.
Result<void> open_checked(Hop& hop, const Url& url, const FetchNetwork& network,
                          Deadline head_deadline, const net::Cancel& cancel) {
  // Expects `hop.addresses` to be filled. The request and the socket callback refer to `hop`
  // itself, so it must neither move nor die before its stream; execute keeps it on the heap for
  // that.
  const std::uint16_t port = url.effective_port();
  std::vector<std::string> pinned;
  for (const auto& address : hop.addresses)
    pinned.push_back(address_for_pinning(address));
  const std::string joined = text::join(pinned, ",");
  // The name as written and without final dots, so that no spelling of it is looked up again.
  hop.route.pinned_addresses.push_back(fmt::format("{}:{}:{}", url.host, port, joined));
  if (without_final_dots(url.host) != url.host) {
    hop.route.pinned_addresses.push_back(
        fmt::format("{}:{}:{}", without_final_dots(url.host), port, joined));
  }
  // The last guard: whatever the client was about to do, a socket opens only to a checked
  // address and port.
  hop.route.open_socket = [&hop, &network, port](const sockaddr* peer, int family, int socket_type,
                                                 int protocol) {
    auto address = IpAddress::from_sockaddr(peer);
    const auto& allowed = hop.addresses;
    if (!address || is_blocked_ip(*address) ||
        std::find(allowed.begin(), allowed.end(), *address) == allowed.end()) {
      return net::OpenedSocket{};
    }
    // Socket addresses hold the port in network byte order. Without ntohs, port 80 (0x0050) would
    // read as 20480 (0x5000) on a little-endian machine and never match.
    std::uint16_t peer_port = 0;
    if (family == AF_INET)
      peer_port = ntohs(reinterpret_cast<const sockaddr_in*>(peer)->sin_port);
    if (family == AF_INET6) {
      peer_port = ntohs(reinterpret_cast<const sockaddr_in6*>(peer)->sin6_port);
    }
    if (peer_port != port)
      return net::OpenedSocket{};
    return network.open_socket(*address, port, family, socket_type, protocol);
  };

  net::Request request;
  request.method = net::Method::Get;
  request.url = url.request_form();
  request.headers = {"User-Agent: " + std::string(k_user_agent), "Accept: text/html,text/plain,*/*",
                     "Accept-Language: en-US,en;q=0.9,vi;q=0.8"};
  request.route = &hop.route;
  // The head gets only what earlier hops left of the shared deadline: after 12 of the 20 seconds,
  // 8 remain. Once the deadline has passed the difference is negative, and the floor of 1 ms keeps
  // the limit positive.
  const auto remaining = std::max(
      milliseconds(1), std::chrono::duration_cast<milliseconds>(head_deadline - Clock::now()));
  const net::Limits limits{.connect = k_request_limit,
                           .total = k_request_limit,
                           .head = remaining,
                           .idle = k_request_limit,
                           .transfer = k_request_limit};
  hop.stream = ZEPT_TRY(net::send_streamed(request, limits, cancel));
  return {};
}

}  // namespace

FetchNetwork FetchNetwork::system() {
  FetchNetwork network;
  network.resolve = [](const std::string& host) -> Result<std::vector<IpAddress>> {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
      return fail(AppError::provider("Could not resolve host: " + host));
    }
    std::vector<IpAddress> addresses;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
      auto address = IpAddress::from_sockaddr(entry->ai_addr);
      // Keeps the resolver's order and drops repeats, as well as entries that are neither IPv4 nor
      // IPv6.
      if (address && std::find(addresses.begin(), addresses.end(), *address) == addresses.end()) {
        addresses.push_back(*address);
      }
    }
    ::freeaddrinfo(found);
    return addresses;
  };
  // Address and port go unused here because open_checked compares them before it calls this.
  // Close-on-exec keeps the socket out of programs the process starts.
  network.open_socket = [](const IpAddress&, std::uint16_t, int family, int socket_type,
                           int protocol) {
    return net::OpenedSocket{.fd = ::socket(family, socket_type | SOCK_CLOEXEC, protocol)};
  };
  return network;
}

// Works on the text alone, without a lookup. A name that leads to a private address passes here
// and is refused in checked_addresses.
Result<Url> validate_fetch_url(std::string_view text) {
  auto url = parse_url(text);
  if (!url)
    return fail(AppError::validation("Invalid URL: " + url.error().text()));
  ZEPT_TRY(check_url(*url));
  return std::move(*url);
}

std::string WebFetchTool::description() const {
  return "Fetch the content of a specific URL and return its readable text. Useful for reading "
         "web pages, articles, or documentation in full detail after a web.search. Private/local "
         "network URLs are blocked for security.";
}

json::Value WebFetchTool::parameters() const {
  return schema::object(
      {{"url", schema::property("string", "The URL to fetch (must be a public http/https URL)")},
       {"max_chars",
        schema::property_with("integer", "Maximum characters to return (default 8192, max 32768)",
                              {{"default", 8192}, {"maximum", 32768}})}},
      {"url"});
}

Result<json::Value> WebFetchTool::execute(json::Value arguments, const ToolContext& context) const {
  const json::Value* url_value = json::find_string_member(arguments, "url");
  if (url_value == nullptr)
    return fail(AppError::validation("url is required"));
  const std::string url_text(text::trim_unicode(url_value->get_ref<const std::string&>()));
  // Too large a value is lowered, not refused: 50000 becomes 32768.
  const std::uint64_t max_chars =
      std::min(schema::non_negative_integer(arguments, "max_chars").value_or(k_default_max_chars),
               k_largest_max_chars);

  Url url = ZEPT_TRY(validate_fetch_url(url_text));
  // Set once before the loop, so that a chain of slow redirects cannot win new time with each hop.
  const auto head_deadline = deadline_after(k_head_limit);
  std::unique_ptr<Hop> hop;
  // Redirects are followed here, one by one, so that every target passes the same rules.
  for (int redirects = 0;; ++redirects) {
    // Each request gets a fresh Hop; the assignment destroys the previous one with its stream, so
    // the body of a redirect is dropped unread.
    hop = std::make_unique<Hop>();
    hop->addresses = ZEPT_TRY(checked_addresses(url, m_network));
    auto opened = open_checked(*hop, url, m_network, head_deadline, context.cancel);
    if (!opened) {
      // Cancellation keeps its own kind, so the caller can tell it from a failed fetch.
      if (opened.error().kind() == ErrorKind::Cancelled)
        return fail(opened.error());
      // The clock decides, not the error: any other failure after the deadline is reported as a
      // timeout.
      if (Clock::now() >= head_deadline) {
        return fail(AppError::provider("URL fetch timed out after 20s"));
      }
      return fail(AppError::provider("Fetch error: " + opened.error().text()));
    }
    const auto location = hop->stream->header("location");
    // A redirect status without a Location header also leaves the loop and fails below as an HTTP
    // error.
    if (!is_redirect(hop->stream->status()) || !location)
      break;
    // `redirects` counts those already followed, so six requests are the most: the first and five
    // redirects.
    if (redirects == k_max_redirects) {
      return fail(AppError::provider(
          fmt::format("Fetch error: Maximum ({}) redirects followed", k_max_redirects)));
    }
    // A relative target is resolved against the URL of this hop, not the one first asked for.
    auto target = parse_url(*location, &url);
    if (!target)
      return fail(AppError::validation("Invalid URL: " + target.error().text()));
    ZEPT_TRY(check_url(*target));
    url = std::move(*target);
  }

  auto& stream = hop->stream;
  const long status = stream->status();
  if (!net::is_success(status)) {
    return fail(AppError::provider(fmt::format("HTTP {} when fetching {}", status, url_text)));
  }
  const std::string content_type = content_type_of(stream->header("content-type"));
  auto body = stream->read_up_to(k_max_body_bytes);
  if (!body) {
    if (body.error().kind() == ErrorKind::Cancelled)
      return fail(body.error());
    return fail(AppError::provider("Failed to read response body: " + body.error().text()));
  }
  // A body that fills the cap exactly cannot be told from a longer one, so it counts as cut.
  const bool cut_body = body->size() >= k_max_body_bytes;
  const std::string decoded = decode_to_utf8(*body, charset_of(content_type));
  // "xhtml" also catches "application/xhtml+xml". Text of any other type is only trimmed.
  const bool is_html =
      text::contains(content_type, "text/html") || text::contains(content_type, "xhtml");
  std::string readable = is_html ? html_to_text(decoded) : std::string(text::trim_unicode(decoded));

  bool truncated = cut_body;
  // The limit counts characters of the readable text, not bytes of the page, and the notice comes
  // on top of it. A page cut only by the byte cap sets `truncated` without a notice.
  if (text::char_count(readable) > max_chars) {
    readable = fmt::format(
        "{}\n\n[Content truncated at {} characters. Use max_chars parameter to get more.]",
        text::first_chars(readable, max_chars), max_chars);
    truncated = true;
  }
  json::Value result = json::Value::object();
  result["content"] = std::move(readable);
  result["content_type"] = content_type;
  result["truncated"] = truncated;
  // This is the address as requested, even if redirects led elsewhere.
  result["url"] = url_text;
  return result;
}

}  // namespace zept::tools::web
