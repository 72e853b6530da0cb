#pragma once
// A small HTTP/1.1 server for the sign-in's loopback listener: one thread,
// one request per connection. Any local process can connect to the listener,
// so no client may hold it: every request has a deadline from the moment it
// is accepted, the number of open connections is capped (the oldest that has
// not yet sent a whole request makes room for a new one, once it has had a
// moment to send it), and the browser's request, which arrives whole at once,
// is answered however many others wait.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbo_plugin_auth {

struct HttpAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct ServerLimits {
  std::size_t max_connections = 64;
  // From accept to a whole request head; a browser sends it at once.
  std::chrono::milliseconds request_deadline{2000};
  // Writing the answer, for a peer that does not read it.
  std::chrono::milliseconds answer_deadline{2000};
  // How long a connection just taken in is safe from being pushed out by
  // newer ones: a browser's request follows its connection within it. While
  // every quiet connection is this young, newer ones wait in the kernel's
  // accept queue.
  std::chrono::milliseconds eviction_grace{20};
  std::size_t max_head = 8192;
};

// method ("GET", "HEAD", ...) and request target ("/auth/login?...").
using RequestHandler = std::function<HttpAnswer(std::string_view method, std::string_view target)>;

class LoopbackServer {
 public:
  // Takes over a bound, listening socket.
  LoopbackServer(int listen_fd, ServerLimits limits, RequestHandler handler);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Serves until stop(), then writes the answers already begun and returns.
  // Runs handlers on this thread, one at a time.
  void run();
  // From any thread, a handler included. The listening socket stops
  // accepting at once, so a new listener can bind the address when this
  // returns; connections without an answer under way are closed.
  void stop();

 private:
  int listen_fd_;
  int wake_fd_;
  ServerLimits limits_;
  RequestHandler handler_;
  std::atomic<bool> stopping_{false};
};

// The whole answer as it goes on the wire, with "Connection: close".
std::string serialise_answer(const HttpAnswer& answer, bool head_only);

}  // namespace nimbo_plugin_auth
