// How quickly a streamed answer reaches its consumer, and how fast its lines are parsed, for
// the OpenAI, Anthropic and Gemini streams.
//
// 1. A loopback server writes 2,000 text deltas of a stream at spaced instants and records when
//    it wrote each; the program measures from that write to the delivery of the piece's
//    TextDelta to the consumer and prints p50 and p99 (target: p50 under 1 ms).
// 2. The line reader and the stream parser over a 10 MiB recorded stream, without a network,
//    in MB/s.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "providers/anthropic/anthropic_provider.hpp"
#include "providers/anthropic/stream_parser.hpp"
#include "providers/google/google_provider.hpp"
#include "providers/google/stream_parser.hpp"
#include "net/sse.hpp"
#include "providers/openai/openai_provider.hpp"
#include "providers/openai/stream_parser.hpp"

using namespace zept;
using Clock = std::chrono::steady_clock;

namespace {

// Measures streaming clients from one table, which ties each wire format to the client that reads
// it. For latency, a server thread and the consuming loop share an array of send times: the server
// fills entry i just before sending piece i, and the number inside the received text leads the
// consumer back to that entry. For throughput, the same pieces are joined in memory and go through
// the line reader into the parser that matches the table entry.
constexpr int k_deltas = 2000;

// One service's stream: the bytes of its i-th text piece ("p{i} "), its closing bytes and its
// client.
struct Service {
  const char* name;
  std::function<std::string(int)> delta_line;
  // Empty when the stream has no closing event of its own; the end of the HTTP body then ends it.
  std::string closing;
  std::function<std::unique_ptr<providers::LlmProvider>(std::string)> client;
};

// The table is built on the first call and lives until the program ends, so references into it
// stay valid. Its order matters: main picks the parser for an entry by its index.
const std::vector<Service>& services() {
  static const std::vector<Service> all = {
      {"OpenAI",
       [](int i) {
         return "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"p" + std::to_string(i) +
                " \"},\"finish_reason\":null}],\"usage\":null}\n\n";
       },
       "data: [DONE]\n\n",
       [](std::string base) {
         return std::make_unique<providers::openai::OpenAiProvider>("bench", std::move(base));
       }},
      {"Anthropic",
       [](int i) {
         return "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,"
                "\"delta\":{\"type\":\"text_delta\",\"text\":\"p" + std::to_string(i) + " \"}}\n\n";
       },
       "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n",
       [](std::string base) {
         return std::make_unique<providers::anthropic::AnthropicProvider>("bench", std::move(base));
       }},
      {"Gemini",
       [](int i) {
         // This stream ends its lines with CRLF where the other two use LF, so the line reader is
         // timed on both.
         return "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"p" + std::to_string(i) +
                " \"}],\"role\":\"model\"},\"index\":0}]}\r\n\r\n";
       },
       "",
       [](std::string base) {
         return std::make_unique<providers::google::GoogleProvider>("bench", std::move(base));
       }},
  };
  return all;
}

// Frames the bytes as one HTTP chunk: the size in hexadecimal, CRLF, the bytes, CRLF; 26 bytes
// start with "1a". The frame is joined first so that it goes out in a single send.
void send_chunk(int socket, const std::string& bytes) {
  std::ostringstream frame;
  frame << std::hex << bytes.size() << "\r\n" << bytes << "\r\n";
  std::string text = frame.str();
  ::send(socket, text.data(), text.size(), MSG_NOSIGNAL);
}

// Takes the value at the rank rounded down, without interpolation: for 2,000 values, p50 is index
// 999 (0.5 * 1999 = 999.5) and p99 is index 1979. The copy is sorted, so the caller's order is
// kept.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * (values.size() - 1))];
}

void latency(const Service& service) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, which lets the system choose a free one; getsockname reads it back below.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), length);
  ::listen(listener, 4);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  int port = ntohs(address.sin_port);

  // Sized in full before the thread starts, so no element moves while both threads use the array.
  std::vector<Clock::time_point> written(k_deltas);
  std::thread server([&] {
    int socket = ::accept(listener, nullptr, nullptr);
    // Without TCP_NODELAY the system may hold back a small chunk until earlier data is
    // acknowledged, and that wait would count as delivery time.
    int yes = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    std::string request;
    char block[8192];
    // The request may arrive in several reads, so the blank line that ends its headers is searched
    // for in all the text so far.
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(socket, block, sizeof block, 0);
      if (n <= 0) return;
      request.append(block, static_cast<std::size_t>(n));
    }
    // The client keeps connections for its next request: this server answers one and says so.
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n"
        "Connection: close\r\n\r\n";
    ::send(socket, head.data(), head.size(), MSG_NOSIGNAL);
    for (int i = 0; i < k_deltas; ++i) {
      // The pause keeps pieces from queuing behind one another, and makes a run last at least one
      // second (2,000 * 0.5 ms).
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      // Taken before the piece is built and framed, so that work is part of the measured time.
      written[i] = Clock::now();
      send_chunk(socket, service.delta_line(i));
    }
    // A chunk of size zero means the end of the body, so an empty closing must not be sent as one.
    if (!service.closing.empty()) send_chunk(socket, service.closing);
    ::send(socket, "0\r\n\r\n", 5, MSG_NOSIGNAL);
    ::shutdown(socket, SHUT_WR);
    ::close(socket);
  });

  auto client = service.client("http://127.0.0.1:" + std::to_string(port));
  providers::ChatRequest request;
  request.model = "bench";
  auto stream = client->stream(request);
  if (!stream) {
    std::fprintf(stderr, "stream failed: %s\n", stream.error().display().c_str());
    std::exit(1);
  }
  std::vector<double> micros;
  micros.reserve(k_deltas);
  int index = 0;
  while (auto item = (*stream)->next()) {
    if (!*item) break;
    if (auto* delta = std::get_if<providers::StreamEvent::TextDelta>(&(*item)->value)) {
      // The clock is read before the number is parsed, to keep that work out of the figure.
      auto now = Clock::now();
      // For "p12 " this drops the "p", and stoi stops at the space, giving 12.
      int piece = std::stoi(delta->text.substr(1));
      // A piece is timed only if its number equals the count of deltas before it. After a lost
      // piece the two no longer agree, so later ones are left out and the printed count falls
      // below 2,000.
      if (piece == index) {
        micros.push_back(std::chrono::duration<double, std::micro>(now - written[piece]).count());
      }
      ++index;
    }
  }
  stream->reset();
  // The thread uses `written`, `listener` and `service` by reference, so it must end before the
  // listener is closed and this function returns.
  server.join();
  ::close(listener);
  std::printf("%s: delivery of %zu deltas, server write to TextDelta: p50 %.1f us, p99 %.1f us\n",
              service.name, micros.size(), percentile(micros, 0.5), percentile(micros, 0.99));
}

template <class Parser>
void throughput(const Service& service) {
  std::string body;
  // The body is built before the clock starts, and ends on a whole event, so it slightly exceeds
  // 10 MiB.
  for (int i = 0; body.size() < 10u * 1024 * 1024; ++i) body += service.delta_line(i);
  body += service.closing;
  const double megabytes = static_cast<double>(body.size()) / (1024.0 * 1024.0);

  auto start = Clock::now();
  providers::http::SseLineReader reader;
  Parser parser;
  std::deque<providers::StreamItem> items;
  std::size_t pieces = 0;
  constexpr std::size_t k_chunk = 16 * 1024;
  for (std::size_t at = 0; at < body.size(); at += k_chunk) {
    // The cuts fall anywhere, also inside an event, so the reader has to keep an unfinished line
    // until the next feed. substr shortens the last piece to what is left.
    reader.feed(std::string_view(body).substr(at, k_chunk));
    while (auto data = reader.next_data()) {
      parser.read(*data, items);
      pieces += items.size();
      // Items are counted and dropped after each read, so the queue is empty when close is called
      // and the final sum adds only what close produced.
      items.clear();
    }
  }
  parser.close(items);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%s parser: %.1f MiB of recorded stream, %zu items, %.1f MB/s\n", service.name,
              megabytes, pieces + items.size(), megabytes / seconds);
}

}  // namespace

int main() {
  for (const auto& service : services()) latency(service);
  // The parser is a template argument, so each entry is paired with its type by hand, in the order
  // of the table.
  throughput<providers::openai::StreamParser>(services()[0]);
  throughput<providers::anthropic::StreamParser>(services()[1]);
  throughput<providers::google::StreamParser>(services()[2]);
  return 0;
}
