#include "updater/https_get.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>

#include "base/text.hpp"

namespace zept::updater {

namespace {

constexpr long k_connect_timeout_ms = 15'000;
constexpr auto k_idle_limit = std::chrono::seconds(60);
constexpr long k_max_redirects = 5;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Transfer {
  const ResponseReceiver* receiver = nullptr;
  CancelToken* cancel = nullptr;
  ResponseHead head;
  bool head_delivered = false;
  std::optional<AppError> stopped_by;  // the receiver's error, the idle limit or cancellation
  Clock::time_point last_byte = Clock::now();
  curl_off_t last_count = 0;
};

// Header lines of every response arrive here, redirects included; a status line starts a new
// response, so only the last one's Content-Length counts.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  transfer->last_byte = Clock::now();
  if (line.starts_with("HTTP/")) {
    transfer->head.content_length.reset();
    return line.size();
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  if (text::to_lower_ascii(text::trim(line.substr(0, colon))) == "content-length") {
    transfer->head.content_length = parse_content_length(text::trim(line.substr(colon + 1)));
  }
  return line.size();
}

// Hands the final response's head to the receiver once, before its first piece or at its end.
bool deliver_head(Transfer& transfer, CURL* handle) {
  if (transfer.head_delivered) return true;
  transfer.head_delivered = true;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &transfer.head.status);
  if (transfer.receiver->on_head) {
    if (auto accepted = transfer.receiver->on_head(transfer.head); !accepted) {
      transfer.stopped_by = accepted.error();
      return false;
    }
  }
  return true;
}

struct WriteContext {
  Transfer* transfer;
  CURL* handle;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* context = static_cast<WriteContext*>(user);
  Transfer& transfer = *context->transfer;
  const std::size_t length = size * count;
  if (!deliver_head(transfer, context->handle)) return CURL_WRITEFUNC_ERROR;
  transfer.last_byte = Clock::now();
  if (transfer.receiver->on_piece) {
    if (auto taken = transfer.receiver->on_piece(std::string_view(data, length)); !taken) {
      transfer.stopped_by = taken.error();
      return CURL_WRITEFUNC_ERROR;
    }
  }
  return length;
}

// Called by libcurl at least once a second while the transfer runs, which is what lets a cancel
// or the idle limit end a transfer that receives nothing.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->cancel != nullptr && transfer->cancel->is_cancelled()) {
    transfer->stopped_by = AppError::cancelled();
    return 1;
  }
  const auto now = Clock::now();
  if (received != transfer->last_count) {
    transfer->last_count = received;
    transfer->last_byte = now;
  } else if (now - transfer->last_byte >= k_idle_limit) {
    transfer->stopped_by = AppError::plain("no data received for 60 seconds");
    return 1;
  }
  return 0;
}

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t number = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return number;
}

Result<ResponseHead> https_get(const std::string& url, const HttpsGetOptions& options,
                               const ResponseReceiver& receiver) {
  init_curl_once();
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return fail(AppError::plain("request to " + url + " failed: libcurl is unusable"));
  CURL* h = handle.get();
  std::unique_ptr<curl_slist, ListDeleter> headers(
      curl_slist_append(nullptr, ("Accept: " + options.accept).c_str()));

  Transfer transfer;
  transfer.receiver = &receiver;
  transfer.cancel = options.cancel;
  WriteContext write_context{&transfer, h};
  char error_text[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_USERAGENT, "zept/" ZEPT_VERSION);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, k_max_redirects);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, k_connect_timeout_ms);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  if (!options.ca_file.empty()) {
    // The given authorities replace the system's, so a test's own authority is all it trusts.
    curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &write_context);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);

  const CURLcode code = curl_easy_perform(h);
  if (transfer.stopped_by) return fail(*transfer.stopped_by);
  if (code != CURLE_OK) {
    std::string reason = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    if (code == CURLE_UNSUPPORTED_PROTOCOL) {
      // The address asked for is https, so this was a redirect elsewhere.
      char* target = nullptr;
      curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &target);
      reason = std::string("only https addresses are fetched: ") + (target != nullptr ? target : "");
    }
    return fail(AppError::plain(fmt::format("request to {} failed: {}", url, reason)));
  }
  // A response without a body reaches its receiver here.
  if (!deliver_head(transfer, h)) return fail(*transfer.stopped_by);
  return transfer.head;
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

}  // namespace zept::updater
