#include "net/client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "net/status.hpp"

namespace zept::net {

namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string describe_duration(milliseconds span) {
  if (span.count() % 1000 == 0)
    return fmt::format("{} seconds", span.count() / 1000);
  return fmt::format("{} milliseconds", span.count());
}

// A header line may not hold a line break or a NUL: a key pasted with a line feed would
// otherwise add header lines of its own.
bool is_valid_header_line(const std::string& line) {
  return line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// A transfer whose reader let go before its last bytes were read, as a streamed answer does at
// its final event while the server's closing chunk is still on its way. Cleaned up at once, it
// would close its connection, and the client's next call would open a new one (a new TLS
// handshake with a real service); kept until the pool's next request, it reads what has come
// since, and a transfer that has ended hands its connection back to the pool.
struct ParkedTransfer {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  curl_slist* pinned = nullptr;
  // The posted body, which the library may still point at.
  std::string body;
};

void clean_up(ParkedTransfer& transfer) {
  curl_multi_remove_handle(transfer.multi, transfer.easy);
  curl_easy_cleanup(transfer.easy);
  curl_multi_cleanup(transfer.multi);
  curl_slist_free_all(transfer.headers);
  curl_slist_free_all(transfer.pinned);
}

size_t discard_bytes(char*, size_t size, size_t count, void*) {
  return size * count;
}

}  // namespace

// The share handle and a lock for each kind of data it shares; the library takes them from any
// thread that runs a request of the pool.
struct ConnectionPool::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex parked_mutex;
  std::vector<ParkedTransfer> parked;

  void park(ParkedTransfer transfer) {
    std::lock_guard lock(parked_mutex);
    parked.push_back(std::move(transfer));
  }

  // Reads, without waiting, what the parked transfers have received since, then lets them go:
  // those that have ended leave their connections in the pool, the others close theirs.
  void settle_parked() {
    std::vector<ParkedTransfer> settling;
    {
      std::lock_guard lock(parked_mutex);
      settling.swap(parked);
    }
    for (auto& transfer : settling) {
      int running = 0;
      curl_multi_perform(transfer.multi, &running);
      clean_up(transfer);
    }
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->locks.at(static_cast<std::size_t>(data)).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Shared*>(self)->locks.at(static_cast<std::size_t>(data)).unlock();
  }
};

ConnectionPool::ConnectionPool() : m_shared(std::make_unique<Shared>()) {
  init_curl_once();
  m_shared->share = curl_share_init();
  curl_share_setopt(m_shared->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
  curl_share_setopt(m_shared->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  curl_share_setopt(m_shared->share, CURLSHOPT_USERDATA, m_shared.get());
  curl_share_setopt(m_shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
}

// Every request of the pool holds the pool, so none is in flight here; a parked one goes first,
// as the share cannot be cleaned up while a handle uses it.
ConnectionPool::~ConnectionPool() {
  m_shared->settle_parked();
  curl_share_cleanup(m_shared->share);
}

namespace {

// What a cancel can reach: the multi handle to wake, while it still exists.
struct Wake {
  std::mutex mutex;
  CURLM* multi = nullptr;
};

// One request in flight: an easy handle driven by a multi handle of its own, so that the
// consumer's thread does the reading and every wait can be bounded and woken.
class Exchange final : public BodyStream {
 public:
  Exchange(const Request& request, const Limits& limits, Cancel cancel)
      : m_body(request.body),
        m_limits(limits),
        m_cancel(std::move(cancel)),
        m_connections(request.connections),
        m_follows(request.max_redirects > 0),
        m_https_only(request.https_only) {
    init_curl_once();
    // The last call's transfer may still hold the connection this one can reuse.
    if (m_connections && request.route == nullptr)
      m_connections->shared().settle_parked();
    m_easy = curl_easy_init();
    m_multi = curl_multi_init();
    m_error[0] = '\0';
    for (const auto& line : request.headers)
      m_headers = curl_slist_append(m_headers, line.c_str());
    // Without this, curl waits for a "100 Continue" before sending a larger body.
    m_headers = curl_slist_append(m_headers, "Expect:");
    curl_easy_setopt(m_easy, CURLOPT_URL, request.url.c_str());
    const char* protocols = request.https_only ? "https" : "http,https";
    curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_easy, CURLOPT_FOLLOWLOCATION, m_follows ? 1L : 0L);
    if (m_follows) {
      curl_easy_setopt(m_easy, CURLOPT_MAXREDIRS, request.max_redirects);
      curl_easy_setopt(m_easy, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    }
    if (!request.ca_file.empty()) {
      // The given authorities replace the system's, so a test's own authority is all it trusts.
      curl_easy_setopt(m_easy, CURLOPT_CAINFO, request.ca_file.c_str());
      curl_easy_setopt(m_easy, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(m_easy, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(m_easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, m_headers);
    if (request.method == Method::Post) {
      curl_easy_setopt(m_easy, CURLOPT_POST, 1L);
      curl_easy_setopt(m_easy, CURLOPT_POSTFIELDS, m_body.data());
      curl_easy_setopt(m_easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_body.size()));
      // A body past the first write (64 KB) leaves from the library's upload buffer, 64 KB a
      // write by default, each write one more wakeup of the receiving end; a buffer as long as the
      // body (up to the library's 2 MB) sends it in one.
      constexpr std::size_t k_default_upload = 64 * 1024;
      constexpr std::size_t k_largest_upload = 2 * 1024 * 1024;
      if (m_body.size() > k_default_upload) {
        curl_easy_setopt(m_easy, CURLOPT_UPLOAD_BUFFERSIZE,
                         static_cast<long>(std::min(m_body.size(), k_largest_upload)));
      }
    } else {
      curl_easy_setopt(m_easy, CURLOPT_HTTPGET, 1L);
    }
    if (limits.transfer) {
      curl_easy_setopt(m_easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.transfer->count()));
    }
    if (request.route != nullptr) {
      route_through(*request.route);
    } else if (m_connections) {
      curl_easy_setopt(m_easy, CURLOPT_SHARE, m_connections->shared().share);
    }
    curl_easy_setopt(m_easy, CURLOPT_ERRORBUFFER, m_error);
    curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &Exchange::on_body);
    curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &Exchange::on_header);
    curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this);
    curl_multi_add_handle(m_multi, m_easy);

    m_wake = std::make_shared<Wake>();
    m_wake->multi = m_multi;
    if (m_cancel) {
      std::weak_ptr<Wake> weak = m_wake;
      m_cancel->on_cancel([weak] {
        if (auto wake = weak.lock()) {
          std::lock_guard lock(wake->mutex);
          if (wake->multi != nullptr)
            curl_multi_wakeup(wake->multi);
        }
      });
    }
  }

  ~Exchange() override {
    {
      std::lock_guard lock(m_wake->mutex);
      m_wake->multi = nullptr;
    }
    ParkedTransfer transfer{m_multi, m_easy, m_headers, m_pinned, std::move(m_body)};
    // A body left after a good head, on a connection the pool keeps, may end in a moment; what
    // comes until then has no reader.
    if (m_connections && m_route == nullptr && m_head_done && !m_done) {
      curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &discard_bytes);
      curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &discard_bytes);
      curl_easy_setopt(m_easy, CURLOPT_ERRORBUFFER, nullptr);
      m_connections->shared().park(std::move(transfer));
    } else {
      clean_up(transfer);
    }
  }

  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Waits for the response head until the deadline.
  Result<void> open(Deadline deadline, milliseconds limit) {
    return drive([&] { return m_head_done; }, deadline, [&] { return head_timeout_text(limit); });
  }

  // Reads the whole rest of the body until the deadline.
  Result<std::string> read_all(Deadline deadline, milliseconds limit) {
    ZEPT_TRY(drive(
        [&] { return false; }, deadline,
        [&] { return fmt::format("operation timed out after {}", describe_duration(limit)); }));
    std::string body;
    for (const auto& piece : m_pending)
      body += piece;
    m_pending.clear();
    return body;
  }

  long status() const override { return m_status; }

  std::optional<std::string> header(std::string_view name) const override {
    for (const auto& [key, value] : m_response_headers) {
      if (key.size() == name.size() &&
          std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
          })) {
        return value;
      }
    }
    return std::nullopt;
  }

  std::optional<Result<std::string>> next_chunk() override {
    if (m_failed)
      return std::nullopt;
    if (m_pending.empty()) {
      // The idle limit counts from the last bytes received, so a slow but steady answer lasts.
      auto waited = drive([&] { return !m_pending.empty(); }, m_last_data + m_limits.idle,
                          [&] { return idle_timeout_text(m_limits.idle); });
      if (!waited) {
        m_failed = true;
        return fail(std::move(waited).error());
      }
    }
    if (!m_pending.empty()) {
      std::string piece = std::move(m_pending.front());
      m_pending.pop_front();
      return piece;
    }
    return std::nullopt;
  }

 private:
  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    auto* exchange = static_cast<Exchange*>(self);
    exchange->m_pending.emplace_back(data, size * count);
    exchange->m_last_data = Clock::now();
    return size * count;
  }

  // The caller's addresses and sockets only, and never a proxy.
  void route_through(const Route& route) {
    m_route = &route;
    for (const auto& line : route.pinned_addresses)
      m_pinned = curl_slist_append(m_pinned, line.c_str());
    curl_easy_setopt(m_easy, CURLOPT_RESOLVE, m_pinned);
    curl_easy_setopt(m_easy, CURLOPT_PROXY, "");
    curl_easy_setopt(m_easy, CURLOPT_OPENSOCKETFUNCTION, &Exchange::on_open_socket);
    curl_easy_setopt(m_easy, CURLOPT_OPENSOCKETDATA, this);
  }

  static curl_socket_t on_open_socket(void* self, curlsocktype, curl_sockaddr* address) {
    auto* exchange = static_cast<Exchange*>(self);
    if (!exchange->m_route->open_socket)
      return CURL_SOCKET_BAD;
    OpenedSocket opened = exchange->m_route->open_socket(&address->addr, address->family,
                                                         address->socktype, address->protocol);
    if (opened.fd < 0)
      return CURL_SOCKET_BAD;
    // The client connects to the address as the callback leaves it; the address buffer holds
    // any socket address.
    if (opened.connect_to) {
      std::memcpy(&address->addr, &*opened.connect_to, opened.connect_to_length);
      address->addrlen = opened.connect_to_length;
    }
    return opened.fd;
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    auto* exchange = static_cast<Exchange*>(self);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/"))
      exchange->m_response_headers.clear();
    if (auto colon = line.find(':');
        colon != std::string_view::npos && !line.starts_with("HTTP/")) {
      auto trim = [](std::string_view text) {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
          text.remove_prefix(1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                                 text.back() == '\n')) {
          text.remove_suffix(1);
        }
        return text;
      };
      exchange->m_response_headers.emplace_back(std::string(line.substr(0, colon)),
                                                std::string(trim(line.substr(colon + 1))));
    }
    if (line == "\r\n" || line == "\n") {
      long code = 0;
      curl_easy_getinfo(exchange->m_easy, CURLINFO_RESPONSE_CODE, &code);
      // An interim "100 Continue" head is followed by the real one, and so is a redirect that
      // the client follows (its body is skipped).
      const bool followed = exchange->m_follows && code >= 300 && code < 400 &&
                            exchange->header("location").has_value();
      if (code >= 200 && !followed) {
        exchange->m_status = code;
        exchange->m_head_done = true;
        exchange->m_last_data = Clock::now();
      }
    }
    return size * count;
  }

  // Runs the transfer until `ready` holds or the body has ended; a failed transfer, a passed
  // deadline or a cancel ends it with an error.
  Result<void> drive(const std::function<bool()>& ready, Deadline deadline,
                     const std::function<std::string()>& timeout_text) {
    while (!ready() && !m_done) {
      if (m_cancel && m_cancel->is_cancelled())
        return fail(AppError::cancelled());
      int running = 0;
      curl_multi_perform(m_multi, &running);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(m_multi, &queued)) {
        if (message->msg == CURLMSG_DONE) {
          m_done = true;
          m_result = message->data.result;
        }
      }
      if (m_done)
        break;
      if (ready())
        return {};
      auto now = Clock::now();
      if (now >= deadline)
        return fail(AppError::from_http_error(timeout_text()));
      // The token's own deadline, when it has one, ends the wait as a cancel would.
      const auto wake = m_cancel ? m_cancel->wake_by(deadline) : deadline;
      auto wait =
          std::max<long long>(std::chrono::duration_cast<milliseconds>(wake - now).count() + 1, 0);
      curl_multi_poll(m_multi, nullptr, 0, static_cast<int>(std::min<long long>(wait, 60'000)),
                      nullptr);
    }
    // What arrived before a failure is handed out first; the failure comes with the next ask.
    if (ready())
      return {};
    if (m_done && m_result != CURLE_OK) {
      std::string text = m_error[0] != '\0' ? m_error : curl_easy_strerror(m_result);
      if (m_https_only && m_result == CURLE_UNSUPPORTED_PROTOCOL) {
        // The request itself is https, so a redirect led elsewhere.
        char* target = nullptr;
        curl_easy_getinfo(m_easy, CURLINFO_EFFECTIVE_URL, &target);
        text = "only https addresses are fetched: " + std::string(target != nullptr ? target : "");
      }
      return fail(AppError::from_http_error(std::move(text)));
    }
    if (m_done && !m_head_done) {
      // A transfer that ended well without a final head (possible only with odd servers).
      long code = 0;
      curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &code);
      m_status = code;
      m_head_done = true;
    }
    return {};
  }

  std::string m_body;
  Limits m_limits;
  Cancel m_cancel;
  // Held so that the pool outlives the handle that uses it.
  std::shared_ptr<ConnectionPool> m_connections;
  bool m_follows = false;
  bool m_https_only = false;
  CURL* m_easy = nullptr;
  CURLM* m_multi = nullptr;
  curl_slist* m_headers = nullptr;
  curl_slist* m_pinned = nullptr;
  const Route* m_route = nullptr;
  std::vector<std::pair<std::string, std::string>> m_response_headers;
  std::shared_ptr<Wake> m_wake;
  char m_error[CURL_ERROR_SIZE];
  // The pieces in the order they arrived, each handed out on its own, so that a consumer sees
  // the body's progress as it comes.
  std::deque<std::string> m_pending;
  long m_status = 0;
  bool m_head_done = false;
  bool m_done = false;
  bool m_failed = false;
  CURLcode m_result = CURLE_OK;
  Deadline m_last_data = Clock::now();
};

Result<std::unique_ptr<Exchange>> start(const Request& request, const Limits& limits,
                                        const Cancel& cancel, Deadline deadline,
                                        milliseconds limit) {
  for (const auto& line : request.headers) {
    if (!is_valid_header_line(line)) {
      return fail(AppError::from_http_error("invalid HTTP header value"));
    }
  }
  auto exchange = std::make_unique<Exchange>(request, limits, cancel);
  ZEPT_TRY(exchange->open(deadline, limit));
  return exchange;
}

}  // namespace

std::string idle_timeout_text(milliseconds idle) {
  return fmt::format("stream timed out: no data received for {}", describe_duration(idle));
}

std::string head_timeout_text(milliseconds head) {
  return fmt::format("timed out after {} waiting for the response", describe_duration(head));
}

std::string BodyStream::read_rest() {
  std::string text;
  while (auto chunk = next_chunk()) {
    if (!*chunk)
      return {};
    text += **chunk;
  }
  return text;
}

Result<std::string> BodyStream::read_up_to(std::size_t max_bytes) {
  std::string text;
  while (text.size() < max_bytes) {
    auto chunk = next_chunk();
    if (!chunk)
      break;
    if (!*chunk)
      return fail(std::move(*chunk).error());
    text += **chunk;
  }
  if (text.size() > max_bytes)
    text.resize(max_bytes);
  return text;
}

Result<Response> post(const Request& request, const Limits& limits, const Cancel& cancel) {
  auto deadline = deadline_after(limits.total);
  auto exchange = ZEPT_TRY(start(request, limits, cancel, deadline, limits.total));
  Response response;
  response.status = exchange->status();
  auto body = exchange->read_all(deadline, limits.total);
  if (body) {
    response.body = std::move(*body);
  } else if (is_success(response.status) || body.error().kind() == ErrorKind::Cancelled) {
    // Only an error body may be lost: it is reported as empty text.
    return fail(std::move(body).error());
  }
  return response;
}

Result<std::unique_ptr<BodyStream>> post_streamed(const Request& request, const Limits& limits,
                                                  const Cancel& cancel) {
  return send_streamed(request, limits, cancel);
}

Result<std::unique_ptr<BodyStream>> send_streamed(const Request& request, const Limits& limits,
                                                  const Cancel& cancel) {
  auto exchange =
      ZEPT_TRY(start(request, limits, cancel, deadline_after(limits.head), limits.head));
  return std::unique_ptr<BodyStream>(std::move(exchange));
}

}  // namespace zept::net
