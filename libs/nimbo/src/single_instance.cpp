// Single instance over a user-private Unix socket. The primary holds an
// flock on "<identifier>.lock" beside the socket for its whole life, so of
// two racing starts exactly one binds; the other connects and hands over its
// argument as one line. Both ends check that the peer runs as the same user.
#include "nimbo/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "identifier.hpp"
#include "nimbo/log.hpp"
#include "single_instance_internal.hpp"
#include "nimbo/unique_fd.hpp"

namespace nimbo::single_instance {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<long long> g_connect_window_ms{3000};

using Fd = nimbo::UniqueFd;

std::string errno_text(int err) { return std::strerror(err); }

// $XDG_RUNTIME_DIR when set (absolute); else a folder of our own in /tmp.
struct RuntimeDir {
  std::string path;
  bool fallback = false;
};

RuntimeDir runtime_dir(const std::string& identifier) {
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && dir[0] == '/') return {dir, false};
  return {fmt::format("/tmp/{}-{}", identifier, ::geteuid()), true};
}

// The folder must be ours; the shared /tmp fallback must also be closed to
// everybody else, since another user could have made it first.
Result<void> check_dir(const RuntimeDir& dir) {
  if (dir.fallback && ::mkdir(dir.path.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(fmt::format("cannot create {}: {}", dir.path, errno_text(errno)));
  struct stat st{};
  if (::lstat(dir.path.c_str(), &st) != 0) return fail(fmt::format("cannot use {}: {}", dir.path, errno_text(errno)));
  if (!S_ISDIR(st.st_mode)) return fail(fmt::format("{} is not a folder", dir.path));
  if (st.st_uid != ::geteuid()) return fail(fmt::format("{} belongs to another user", dir.path));
  if (dir.fallback && (st.st_mode & 0077) != 0)
    return fail(fmt::format("{} is open to other users (mode {:o})", dir.path, st.st_mode & 0777));
  return {};
}

Result<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return fail(fmt::format("socket path too long: {}", path));
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// The uid of the process at the other end of a connected Unix socket.
Result<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return fail(fmt::format("cannot read the peer's credentials: {}", errno_text(errno)));
  return cred.uid;
}

Result<void> send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

class UnixListener final : public Listener {
 public:
  UnixListener(Fd sock, Fd lock, Fd wake, std::string path, dev_t dev, ino_t ino)
      : sock_(std::move(sock)), lock_(std::move(lock)), wake_(std::move(wake)), path_(std::move(path)), dev_(dev),
        ino_(ino) {}

  ~UnixListener() override { close(); }

  void serve(const std::function<bool(const std::string& line)>& on_line, const ServeOptions& options) override {
    while (!closed_.load()) {
      pollfd fds[2] = {{sock_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        log::error(options.log_target, "Incoming connection failed: {}", errno_text(errno));
        return;
      }
      if (fds[1].revents || closed_.load()) return;
      Fd client(::accept4(sock_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) {
        int err = errno;
        if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK) continue;
        if (closed_.load()) return;
        log::error(options.log_target, "Incoming connection failed: {}", errno_text(err));
        // Out of descriptors or memory: give the system a moment instead of spinning.
        if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM)
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      auto uid = peer_uid(client.get());
      if (!uid) {
        log::error(options.log_target, "Incoming connection failed: {}", uid.error());
        continue;
      }
      if (uid.value() != ::geteuid()) {
        log::error(options.log_target, "Incoming connection failed: peer runs as uid {}, not as this user",
                   uid.value());
        continue;
      }
      std::string line;
      switch (read_line(client.get(), options, line)) {
        case ReadEnd::Line: break;
        case ReadEnd::Dropped: continue;
        case ReadEnd::Closed: return;
      }
      client.reset();
      if (!on_line(line)) return;
    }
  }

  void close() override {
    std::lock_guard lock(mu_);
    if (closed_.exchange(true)) return;
    // Remove the socket while the lock is still held, so that a new primary
    // never sees its own socket deleted; and only when it is still ours.
    struct stat st{};
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) ::unlink(path_.c_str());
    ::shutdown(sock_.get(), SHUT_RDWR);
    lock_.reset();
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
  }

 private:
  enum class ReadEnd { Line, Dropped, Closed };

  // Reads up to the first "\n" (dropped with it), or to the end of the
  // stream; an oversize line or a client silent past the time-out is dropped.
  ReadEnd read_line(int fd, const ServeOptions& options, std::string& line) {
    const auto deadline = Clock::now() + options.client_timeout;
    std::string buf;
    char chunk[8192];
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        log::error(options.log_target, "Error reading incoming connection: no line within {} ms",
                   options.client_timeout.count());
        return ReadEnd::Dropped;
      }
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      int ready = ::poll(fds, 2, static_cast<int>(left));
      if (ready < 0) {
        if (errno == EINTR) continue;
        log::error(options.log_target, "Error reading incoming connection: {}", errno_text(errno));
        return ReadEnd::Dropped;
      }
      if (fds[1].revents) return ReadEnd::Closed;
      if (ready == 0) continue;  // the deadline check above reports it
      std::size_t want = std::min(sizeof chunk, options.max_line + 1 - buf.size());
      ssize_t n = ::read(fd, chunk, want);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        // What arrived before the failure is still the sender's text.
        log::error(options.log_target, "Error reading incoming connection: {}", errno_text(errno));
        line = std::move(buf);
        return ReadEnd::Line;
      }
      if (n == 0) {
        line = std::move(buf);
        return ReadEnd::Line;
      }
      std::size_t old = buf.size();
      buf.append(chunk, static_cast<std::size_t>(n));
      if (auto nl = buf.find('\n', old); nl != std::string::npos) {
        if (nl > options.max_line) break;
        buf.resize(nl);
        line = std::move(buf);
        return ReadEnd::Line;
      }
      if (buf.size() > options.max_line) break;
    }
    log::error(options.log_target, "Error reading incoming connection: line longer than {} bytes", options.max_line);
    return ReadEnd::Dropped;
  }

  std::mutex mu_;
  std::atomic<bool> closed_{false};
  Fd sock_;
  Fd lock_;
  Fd wake_;
  std::string path_;
  dev_t dev_;
  ino_t ino_;
};

// With the lock held: replace whatever socket a dead primary left and bind.
Result<Claim> become_primary(Fd lock, const std::string& path, const sockaddr_un& addr) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return fail(fmt::format("cannot remove the stale socket {}: {}", path, errno_text(errno)));
  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) return fail(fmt::format("cannot create a socket: {}", errno_text(errno)));
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return fail(fmt::format("cannot bind {}: {}", path, errno_text(errno)));
  struct stat st{};
  if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &st) != 0)
    return fail(fmt::format("cannot restrict {}: {}", path, errno_text(errno)));
  if (::listen(sock.get(), 16) != 0) return fail(fmt::format("cannot listen on {}: {}", path, errno_text(errno)));
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return fail(fmt::format("cannot create an event descriptor: {}", errno_text(errno)));
  Claim claim;
  claim.primary = true;
  claim.listener =
      std::make_shared<UnixListener>(std::move(sock), std::move(lock), std::move(wake), path, st.st_dev, st.st_ino);
  return claim;
}

// Connected to the primary: check it is ours, hand over the line.
Result<Claim> hand_over(Fd sock, const std::string& message) {
  auto uid = peer_uid(sock.get());
  if (!uid) return fail(uid.error());
  // Never give a link (it may carry a token) to another user's process.
  if (uid.value() != ::geteuid())
    return fail(fmt::format("the instance socket is served by uid {}, not by this user", uid.value()));
  if (auto sent = send_all(sock.get(), message); !sent) {
    log::error("nimbo", "Error sending message to primary instance: {}", sent.error());
  } else {
    (void)send_all(sock.get(), "\n");  // the primary takes what it got either way
  }
  return Claim{};
}

}  // namespace

namespace detail {
void set_connect_window(std::chrono::milliseconds window) { g_connect_window_ms.store(window.count()); }
}  // namespace detail

std::string socket_path(const std::string& identifier) {
  return runtime_dir(identifier).path + "/" + identifier + ".sock";
}

Result<Claim> claim(const std::string& identifier, const std::string& message) {
  if (!nimbo::detail::valid_identifier(identifier))
    return fail(fmt::format("invalid application identifier \"{}\"", identifier));
  RuntimeDir dir = runtime_dir(identifier);
  if (auto ok = check_dir(dir); !ok) return fail(ok.error());
  const std::string path = dir.path + "/" + identifier + ".sock";
  const std::string lock_path = dir.path + "/" + identifier + ".lock";
  auto addr = socket_address(path);
  if (!addr) return fail(addr.error());

  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return fail(fmt::format("cannot open {}: {}", lock_path, errno_text(errno)));

  const auto deadline = Clock::now() + std::chrono::milliseconds(g_connect_window_ms.load());
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) return become_primary(std::move(lock), path, addr.value());
    if (errno != EWOULDBLOCK && errno != EINTR)
      return fail(fmt::format("cannot lock {}: {}", lock_path, errno_text(errno)));

    Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock) return fail(fmt::format("cannot create a socket: {}", errno_text(errno)));
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr.value()), sizeof addr.value()) == 0)
      return hand_over(std::move(sock), message);
    int err = errno;
    // The lock's holder may not have bound yet, or may be ending: try again.
    if (err != ENOENT && err != ECONNREFUSED && err != EAGAIN && err != EINTR)
      return fail(fmt::format("cannot connect to {}: {}", path, errno_text(err)));
    if (Clock::now() >= deadline)
      return fail(fmt::format("the primary instance holds {} but does not answer on {}", lock_path, path));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace nimbo::single_instance
