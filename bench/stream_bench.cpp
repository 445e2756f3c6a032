// How quickly a streamed answer reaches its consumer, and how fast its lines are parsed.
//
// 1. A loopback server writes 2,000 text deltas of an OpenAI stream at spaced instants and
//    records when it wrote each; the program measures from that write to the delivery of the
//    piece's TextDelta to the consumer and prints p50 and p99 (target: p50 under 1 ms).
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "providers/http/sse.hpp"
#include "providers/openai/openai_provider.hpp"
#include "providers/openai/stream_parser.hpp"

using namespace zept;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int k_deltas = 2000;

std::string delta_line(int index) {
  return "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"p" + std::to_string(index) +
         " \"},\"finish_reason\":null}],\"usage\":null}\n\n";
}

void send_chunk(int socket, const std::string& bytes) {
  std::ostringstream frame;
  frame << std::hex << bytes.size() << "\r\n" << bytes << "\r\n";
  std::string text = frame.str();
  ::send(socket, text.data(), text.size(), MSG_NOSIGNAL);
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * (values.size() - 1))];
}

void latency() {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), length);
  ::listen(listener, 4);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  int port = ntohs(address.sin_port);

  std::vector<Clock::time_point> written(k_deltas);
  std::thread server([&] {
    int socket = ::accept(listener, nullptr, nullptr);
    int yes = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    std::string request;
    char block[8192];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(socket, block, sizeof block, 0);
      if (n <= 0) return;
      request.append(block, static_cast<std::size_t>(n));
    }
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
    ::send(socket, head.data(), head.size(), MSG_NOSIGNAL);
    for (int i = 0; i < k_deltas; ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      written[i] = Clock::now();
      send_chunk(socket, delta_line(i));
    }
    send_chunk(socket, "data: [DONE]\n\n");
    ::send(socket, "0\r\n\r\n", 5, MSG_NOSIGNAL);
    ::recv(socket, block, sizeof block, 0);
    ::close(socket);
  });

  providers::openai::OpenAiProvider client("bench", "http://127.0.0.1:" + std::to_string(port));
  providers::ChatRequest request;
  request.model = "bench";
  auto stream = client.stream(request);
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
      auto now = Clock::now();
      int piece = std::stoi(delta->text.substr(1));
      if (piece == index) {
        micros.push_back(std::chrono::duration<double, std::micro>(now - written[piece]).count());
      }
      ++index;
    }
  }
  stream->reset();
  server.join();
  ::close(listener);
  std::printf("delivery of %zu deltas, server write to TextDelta: p50 %.1f us, p99 %.1f us\n",
              micros.size(), percentile(micros, 0.5), percentile(micros, 0.99));
}

void throughput() {
  std::string body;
  for (int i = 0; body.size() < 10u * 1024 * 1024; ++i) body += delta_line(i);
  body += "data: [DONE]\n\n";
  const double megabytes = static_cast<double>(body.size()) / (1024.0 * 1024.0);

  auto start = Clock::now();
  providers::http::SseLineReader reader;
  providers::openai::StreamParser parser;
  std::deque<providers::StreamItem> items;
  std::size_t pieces = 0;
  constexpr std::size_t k_chunk = 16 * 1024;
  for (std::size_t at = 0; at < body.size(); at += k_chunk) {
    reader.feed(std::string_view(body).substr(at, k_chunk));
    while (auto data = reader.next_data()) {
      parser.read(*data, items);
      pieces += items.size();
      items.clear();
    }
  }
  parser.close(items);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("parser: %.1f MiB of recorded stream, %zu items, %.1f MB/s\n", megabytes,
              pieces + items.size(), megabytes / seconds);
}

}  // namespace

int main() {
  latency();
  throughput();
  return 0;
}
