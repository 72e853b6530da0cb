/*
 * Gives tests local peers that answer, stay silent, refuse or record, plus a scratch folder.
 * TestServer wraps a cpp-httplib server, so handlers are registered through * or -> before start()
 * and the port is known once start() returns. RawServer reads the socket itself, so a test can see
 * what a client sent: its thread parses a request, stores it and sends the current answer, sharing
 * both with the test under one mutex. Destructors stop the threads and release sockets and files,
 * so an object must outlive the client calls made against it.
 */
#pragma once
// Real HTTP(S) servers on 127.0.0.1 for tests, on a free port each.
// cpp-httplib sets SO_REUSEPORT on Linux by default, which would let two
// servers share a port; we set plain SO_REUSEADDR instead. Its stop() is lost
// when it comes before listen() has started, so stop() waits for that first.
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace nimbo::test {

class TestServer {
 public:
  // A caller can hand in a TLS server here, but must then pass "https" as the scheme to url(),
  // which doesn't look at the server's type.
  explicit TestServer(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
      : server_(std::move(server)) {
    server_->set_socket_options([](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;
  ~TestServer() { stop(); }

  httplib::Server& operator*() { return *server_; }
  httplib::Server* operator->() { return server_.get(); }

  // Binds 127.0.0.1 on a free port and serves on a thread of its own.
  int start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return port_;
    thread_ = std::thread([this] {
      server_->listen_after_bind();
      // Reached when listening ends for whatever reason, so the wait in stop() also finishes if
      // the server never got to run.
      done_ = true;
    });
    return port_;
  }

  void stop() {
    // True when start() was never called, when its bind failed or when stop() has already run,
    // which makes the destructor's call harmless after an explicit stop().
    if (!thread_.joinable()) return;
    while (!server_->is_running() && !done_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server_->stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string url(const std::string& path = "/", const std::string& host = "127.0.0.1",
                  const std::string& scheme = "http") const {
    return scheme + "://" + host + ":" + std::to_string(port_) + path;
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  int port_ = -1;
};

// A listening socket that never accepts: the kernel completes connections,
// nobody ever answers.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname() below reads the choice back.
    addr.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port on 127.0.0.1 where nothing listens (taken and given back).
inline int refused_port() {
  // Bound but never put into listening state, so a connect to this port is refused. The number
  // isn't reserved after the close, so use it soon.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A folder of its own under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    // mkdtemp() overwrites the six X characters in place, so it needs a writable string rather
    // than a literal.
    std::string tmpl = (std::filesystem::temp_directory_path() / "nimbo-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // With an error code, a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// One request as it came over the wire.
struct RawRequest {
  std::string method, target;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower case, values as sent
  std::string body;                                          // empty unless kept
  std::uint64_t body_size = 0;
  // Gives the first match only. Stored names are lower case and the comparison is exact, so ask
  // for "content-length", not "Content-Length".
  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return v;
    return std::nullopt;
  }
  // Repeated headers stay separate entries, so a result of 2 shows that a client sent the same one
  // twice.
  std::size_t count(const std::string& name) const {
    std::size_t n = 0;
    for (const auto& h : headers) n += h.first == name;
    return n;
  }
};

// A plain HTTP/1.1 server that records each request byte for byte and gives
// the answer set last to every request. One connection at a time.
class RawServer {
 public:
  struct Answer {
    int status = 200;
    std::string reason = "OK";
    std::string body;
    std::string content_type = "application/json";
  };

  explicit RawServer(bool keep_body = true) : keep_body_(keep_body) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, when the socket is listening and the members declared after thread_ have been
    // constructed, since serve() uses them at once.
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() {
    ::shutdown(fd_, SHUT_RDWR);
    // The shutdown above makes the blocked accept() fail, which ends serve(). The descriptor is
    // closed only after the join, so the thread can't touch a number that has been reused.
    thread_.join();
    ::close(fd_);
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Takes effect for requests whose headers are complete after this call; one already past that
  // point keeps its earlier copy.
  void answer(Answer a) {
    std::lock_guard lock(mu_);
    answer_ = std::move(a);
  }
  std::vector<RawRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  // Appends whatever one recv() delivers. A closed connection, an error and a timeout all come
  // back as false.
  static bool read_some(int fd, std::string& into) {
    char buf[65536];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    into.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  void serve() {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      // Ten seconds without data end a read, so a stalled client can't hold up later connections
      // or the destructor's join forever.
      timeval tv{10, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      handle(c);
      ::close(c);
    }
  }

  void handle(int c) {
    std::string data;
    std::size_t end;
    // A client that leaves before the blank line is neither recorded nor answered.
    while ((end = data.find("\r\n\r\n")) == std::string::npos)
      if (!read_some(c, data)) return;
    RawRequest req;
    std::string head = data.substr(0, end);
    // The last read may have gone past the headers, so these bytes already belong to the body.
    std::string rest = data.substr(end + 4);
    std::size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    req.method = first.substr(0, first.find(' '));
    // For "POST /v1/x HTTP/1.1" the spaces are at 4 and 10, so this takes 5 characters from
    // position 5: "/v1/x".
    req.target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
    std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
    while (at < head.size()) {
      std::size_t next = head.find("\r\n", at);
      if (next == std::string::npos) next = head.size();
      std::string line = head.substr(at, next - at);
      at = next + 2;
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon), value = line.substr(colon + 1);
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      // Drops just the one customary space after the colon; further spaces remain visible to the
      // test.
      if (!value.empty() && value.front() == ' ') value.erase(0, 1);
      req.headers.emplace_back(name, value);
    }
    Answer a;
    {
      // Copied so that the lock isn't held during the slow socket work below.
      std::lock_guard lock(mu_);
      a = answer_;
    }
    std::uint64_t length = std::stoull(req.header("content-length").value_or("0"));
    // An early refusal (as a service does for a body too large) skips the body.
    bool early = a.status >= 400 && req.header("expect") == "100-continue";
    // On an early refusal body_size stays 0. A 413 answer without the Expect header still reads
    // the whole body first.
    if (!early) {
      // A client that sent Expect may hold its body back until this interim reply arrives.
      if (req.header("expect") == "100-continue") {
        const char* cont = "HTTP/1.1 100 Continue\r\n\r\n";
        ::send(c, cont, std::strlen(cont), MSG_NOSIGNAL);
      }
      std::uint64_t got = 0;
      // Counts bytes even when they aren't kept, so large uploads can be measured without filling
      // memory.
      auto take = [&](const std::string& chunk) {
        got += chunk.size();
        if (keep_body_) req.body += chunk;
      };
      take(rest);
      // With a length of 10 and 4 bytes already in rest, this reads until the other 6 arrive. If
      // the client stops early, body_size tells what came, not what was declared.
      while (got < length) {
        std::string chunk;
        if (!read_some(c, chunk)) break;
        take(chunk);
      }
      req.body_size = got;
    }
    {
      std::lock_guard lock(mu_);
      // Stored before the answer goes out, so a client that has its response will find its request
      // in requests().
      requests_.push_back(req);
    }
    std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + a.reason + "\r\nContent-Type: " +
                      a.content_type + "\r\nContent-Length: " + std::to_string(a.body.size()) +
                      "\r\nConnection: close\r\n\r\n" + a.body;
    ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
  }

  bool keep_body_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  Answer answer_;
  std::vector<RawRequest> requests_;
};

}  // namespace nimbo::test
