#include "loopback_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <list>
#include <optional>

#include <fmt/format.h>

#include "nimbo/http.hpp"

namespace nimbo_plugin_auth {
namespace {

using Clock = std::chrono::steady_clock;

struct Connection {
  int fd = -1;
  Clock::time_point accepted;
  Clock::time_point deadline;
  std::string in;
  std::string out;  // the answer, once there is one
  std::size_t sent = 0;
  bool answering() const { return !out.empty(); }
};

struct RequestLine {
  std::string method, target;
};

// The end of the request head, or npos while it is incomplete.
std::size_t head_end(const std::string& in) {
  std::size_t crlf = in.find("\r\n\r\n");
  std::size_t lf = in.find("\n\n");
  if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) return crlf + 4;
  return lf == std::string::npos ? std::string::npos : lf + 2;
}

std::optional<RequestLine> request_line(std::string_view head) {
  std::string_view line = head.substr(0, head.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::size_t first = line.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) return std::nullopt;
  std::string_view method = line.substr(0, first), target = line.substr(first + 1, second - first - 1);
  std::string_view version = line.substr(second + 1);
  if (method.empty() || target.empty() || target.front() != '/' || version.substr(0, 5) != "HTTP/")
    return std::nullopt;
  return RequestLine{std::string(method), std::string(target)};
}

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

std::string serialise_answer(const HttpAnswer& answer, bool head_only) {
  std::string reason(nimbo::http::reason_phrase(answer.status));
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", answer.status, reason);
  for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
  out += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", answer.body.size());
  if (!head_only) out += answer.body;
  return out;
}

LoopbackServer::LoopbackServer(int listen_fd, ServerLimits limits, RequestHandler handler)
    : listen_fd_(listen_fd),
      wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      limits_(limits),
      handler_(std::move(handler)) {
  ::fcntl(listen_fd_, F_SETFL, ::fcntl(listen_fd_, F_GETFL) | O_NONBLOCK);
}

LoopbackServer::~LoopbackServer() {
  close_fd(listen_fd_);
  close_fd(wake_fd_);
}

void LoopbackServer::stop() {
  if (stopping_.exchange(true)) return;
  // A listening socket that is shut down takes no more connections and no
  // longer holds the address against a new bind with SO_REUSEADDR; the
  // serving thread closes it, so its number is not reused under its poll.
  ::shutdown(listen_fd_, SHUT_RDWR);
  if (wake_fd_ >= 0) ::eventfd_write(wake_fd_, 1);
}

void LoopbackServer::run() {
  std::list<Connection> connections;  // oldest first
  auto drop = [&](std::list<Connection>::iterator it) {
    ::close(it->fd);
    return connections.erase(it);
  };
  auto answer = [&](Connection& c, const HttpAnswer& a, bool head_only) {
    c.out = serialise_answer(a, head_only);
    c.deadline = Clock::now() + limits_.answer_deadline;
  };
  // Writes what the socket takes; true once the whole answer is out.
  auto write_some = [](Connection& c) {
    while (c.sent < c.out.size()) {
      ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        c.sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? false : true;  // a peer gone counts as done
    }
    return true;
  };

  // When the first quiet connection may be pushed out by a newer one; never,
  // while every connection is answering (an answer ends by its deadline).
  auto first_evictable = [&] {
    Clock::time_point first = Clock::time_point::max();
    for (const auto& c : connections)
      if (!c.answering()) first = std::min(first, c.accepted + limits_.eviction_grace);
    return first;
  };

  std::vector<pollfd> fds;
  for (;;) {
    const bool stopping = stopping_.load();
    if (stopping) {
      for (auto it = connections.begin(); it != connections.end();) it = it->answering() ? std::next(it) : drop(it);
      if (connections.empty()) return;
    }

    // A full house whose quiet connections are all still in their grace
    // leaves the accept queue alone until the first of them comes out of it
    // (or any connection ends), rather than waking for it at once.
    Clock::time_point next_deadline = Clock::time_point::max();
    bool can_take = !stopping;
    if (can_take && connections.size() >= limits_.max_connections) {
      auto first_out = first_evictable();
      can_take = first_out <= Clock::now();
      next_deadline = first_out;
    }

    fds.clear();
    fds.push_back({wake_fd_, POLLIN, 0});
    const std::size_t listener = can_take ? fds.size() : 0;
    if (can_take) fds.push_back({listen_fd_, POLLIN, 0});
    const std::size_t first_connection = fds.size();
    for (const auto& c : connections) {
      fds.push_back({c.fd, static_cast<short>(c.answering() ? POLLOUT : POLLIN), 0});
      next_deadline = std::min(next_deadline, c.deadline);
    }
    int timeout_ms = -1;
    if (next_deadline != Clock::time_point::max()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_deadline - Clock::now()).count();
      timeout_ms = static_cast<int>(std::clamp<long long>(left + 1, 0, 60000));
    }
    if (::poll(fds.data(), fds.size(), timeout_ms) < 0 && errno != EINTR) return;
    if (fds[0].revents) {
      eventfd_t ignored;
      ::eventfd_read(wake_fd_, &ignored);
    }

    // Connections first, in accept order: those already waiting are served
    // before the accept queue is taken in and may evict them.
    std::size_t index = first_connection;
    const Clock::time_point now = Clock::now();
    for (auto it = connections.begin(); it != connections.end() && index < fds.size(); ++index) {
      Connection& c = *it;
      short revents = fds[index].revents;
      if (c.answering()) {
        if ((revents & (POLLOUT | POLLERR | POLLHUP)) && write_some(c)) {
          it = drop(it);
          continue;
        }
      } else if (revents & (POLLIN | POLLERR | POLLHUP)) {
        char buf[4096];
        ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          it = drop(it);
          continue;
        }
        if (n > 0) c.in.append(buf, static_cast<std::size_t>(n));
        std::size_t end = head_end(c.in);
        if (end != std::string::npos && stopping_.load()) {
          it = drop(it);  // a handler has stopped the listener: nothing more is handled
          continue;
        }
        if (end == std::string::npos && c.in.size() > limits_.max_head) {
          answer(c, {431, {}, ""}, false);
        } else if (end != std::string::npos) {
          auto line = request_line(std::string_view(c.in).substr(0, end));
          if (!line)
            answer(c, {400, {}, ""}, false);
          else
            answer(c, handler_(line->method, line->target), line->method == "HEAD");
        }
        if (c.answering() && write_some(c)) {
          it = drop(it);
          continue;
        }
      }
      if (now >= c.deadline) {
        it = drop(it);
        continue;
      }
      ++it;
    }

    if (!stopping_.load() && listener && fds[listener].revents) {
      // Taken in at once, so the browser's connection never waits in the
      // accept queue behind a crowd of idle ones; but no more than half the
      // cap per round, so each new connection is read at least once before
      // later ones can push it out, and never at the cost of one still in
      // its grace.
      const Clock::time_point taken_at = Clock::now();
      for (std::size_t taken = 0; taken < std::max<std::size_t>(1, limits_.max_connections / 2); ++taken) {
        std::list<Connection>::iterator oldest = connections.end();
        if (connections.size() >= limits_.max_connections) {
          oldest = std::find_if(connections.begin(), connections.end(), [&](const Connection& c) {
            return !c.answering() && c.accepted + limits_.eviction_grace <= taken_at;
          });
          if (oldest == connections.end()) break;  // the rest wait in the accept queue
        }
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          break;  // EAGAIN, or out of descriptors: the next round tries again
        }
        if (oldest != connections.end()) drop(oldest);
        connections.push_back(Connection{fd, taken_at, taken_at + limits_.request_deadline, {}, {}, 0});
      }
    }
  }
}

}  // namespace nimbo_plugin_auth
