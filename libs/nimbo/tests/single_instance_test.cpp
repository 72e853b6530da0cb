/*
 * Exercises claiming a per-user socket as the primary instance, handing a message to the instance
 * that holds it, and the line protocol of serve(). The fixture moves the runtime folder into a
 * temporary one, and Served runs the listener's loop on its own thread and collects what arrives.
 * Further claims, raw sockets and child processes act as clients. Lines cross from the serving
 * thread to the test under a mutex, so a test waits for a number of lines instead of sleeping.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "nimbo/single_instance.hpp"
#include "test_util.hpp"

extern char** environ;

namespace nimbo {
namespace {

// When the test binary is started as a second instance by a test below, it
// claims, hands over its message and ends here, before any test runs.
const bool g_second_instance = [] {
  const char* id = std::getenv("NIMBO_SECOND_INSTANCE_ID");
  if (!id) return false;
  const char* msg = std::getenv("NIMBO_SECOND_INSTANCE_MESSAGE");
  // The exit code tells the parent what happened: 0 when the message was handed over, 3 when this
  // process became the primary itself, 4 when the claim failed.
  auto claim = single_instance::claim(id, msg ? msg : "");
  ::_exit(!claim ? 4 : claim->primary ? 3 : 0);
}();

// Collects the lines a listener delivers, served on a thread of its own.
class Served {
 public:
  Served(std::shared_ptr<single_instance::Listener> listener, single_instance::ServeOptions options = {},
         std::size_t stop_after = 0)
      : listener_(std::move(listener)) {
    // Started in the constructor body, when the mutex, the condition variable and the list already
    // exist, because the loop may use them at once.
    thread_ = std::thread([this, options, stop_after] {
      listener_->serve(
          [this, stop_after](const std::string& line) {
            std::lock_guard lock(mu_);
            lines_.push_back(line);
            cv_.notify_all();
            // Returning false tells serve() to stop. With stop_after at 1 the first line makes the
            // size 1, and 1 < 1 is false; 0 means no limit.
            return stop_after == 0 || lines_.size() < stop_after;
          },
          options);
      returned_ = true;
    });
  }
  ~Served() {
    // Closing comes before joining: it is what makes serve() return, and without it the join could
    // wait forever.
    listener_->close();
    thread_.join();
  }
  // Waits for n lines (a hang only ends at the limit) and returns them.
  std::vector<std::string> wait_for(std::size_t n) {
    std::unique_lock lock(mu_);
    // On a timeout the lines received so far are still returned, so the caller's comparison fails
    // and shows them.
    cv_.wait_for(lock, std::chrono::seconds(60), [&] { return lines_.size() >= n; });
    return lines_;
  }
  bool returned() const { return returned_; }

 private:
  std::shared_ptr<single_instance::Listener> listener_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::atomic<bool> returned_{false};
  std::thread thread_;
};

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(dir_.path().c_str(), 0700);
    // Set before the test body runs, so that socket paths fall inside the temporary folder and
    // cannot meet those of an application running for the same user.
    env_.emplace("XDG_RUNTIME_DIR", dir_.path().string());
  }

  // Must come before other claims on the same identifier. It reports with EXPECT because a fatal
  // gtest assertion needs a function that returns void.
  single_instance::Claim primary() {
    auto c = single_instance::claim(id_, "");
    EXPECT_TRUE(c) << c.error();
    EXPECT_TRUE(c->primary);
    return c.value();
  }

  // A raw client: connects and writes bytes; half-closes when asked.
  int connect_raw() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = single_instance::socket_path(id_);
    // The extra byte copies the terminating zero. The path with that zero must fit into sun_path,
    // which holds 108 bytes on Linux.
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    return fd;
  }
  // Without half_close the bytes should contain a line end; otherwise the listener has neither a
  // line nor an end of stream to act on, and this call blocks until the listener gives up on the
  // client.
  void send_raw(const std::string& bytes, bool half_close) {
    int fd = connect_raw();
    if (!bytes.empty()) {
      ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    if (half_close) ::shutdown(fd, SHUT_WR);
    // Wait until the listener has closed its end before closing ours, so the
    // listener never sees a reset instead of the end of the stream.
    char c;
    while (::recv(fd, &c, 1, 0) > 0) {
    }
    ::close(fd);
  }

  test::TempDir dir_;
  // Optional, because the value depends on dir_ and is set in SetUp, and because one test has to
  // drop it early. Declared after dir_, it is destroyed before the folder is removed.
  std::optional<test::ScopedEnv> env_;
  std::string id_ = "ai.marvek.brelo";
};

TEST_F(SingleInstance, TheSocketIsUserPrivateUnderTheRuntimeFolder) {
  auto c = primary();
  const std::string path = single_instance::socket_path(id_);
  EXPECT_EQ(path, (dir_.path() / "ai.marvek.brelo.sock").string());
  struct stat st{};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SingleInstance, ASecondStartHandsItsArgumentToThePrimary) {
  auto c = primary();
  Served served(c.listener);
  // The empty message matters: a plain second start has nothing to say, yet it still has to arrive
  // as a line of its own.
  const std::vector<std::string> messages = {"brelo://launch?access_token=abc&patientId=7", "", "ends-with-a"};
  for (const auto& m : messages) {
    auto second = single_instance::claim(id_, m);
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(second->primary);
    EXPECT_EQ(second->listener, nullptr);
  }
  // The claims ran one after another, so comparing the whole list checks their order as well.
  EXPECT_EQ(served.wait_for(messages.size()), messages);
}

TEST_F(SingleInstance, AStaleSocketIsReplaced) {
  // What a crashed primary leaves: a bound socket nobody listens on.
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = single_instance::socket_path(id_);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Closing the descriptor does not remove the name from the file system, so the path stays
    // behind and a connection to it is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  auto c = primary();
  Served served(c.listener);
  auto second = single_instance::claim(id_, "after a crash");
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->primary);
  EXPECT_EQ(served.wait_for(1), std::vector<std::string>{"after a crash"});
}

TEST_F(SingleInstance, ClosingTheListenerFreesTheNameForANewPrimary) {
  {
    auto c = primary();
    c.listener->close();
    // Checked while the claim is still in scope, so it is close() that removed the name and not
    // the end of the claim's life.
    EXPECT_FALSE(std::filesystem::exists(single_instance::socket_path(id_)));
  }
  auto again = single_instance::claim(id_, "");
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->primary);
}

TEST_F(SingleInstance, OfRacingStartsExactlyOneBecomesPrimary) {
  constexpr int kStarts = 8;
  std::vector<Result<single_instance::Claim>> claims;
  claims.reserve(kStarts);
  // All slots exist before the threads start, so each thread assigns only to its own element and
  // the vector never moves under them.
  for (int i = 0; i < kStarts; ++i) claims.emplace_back(fail("not run"));
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kStarts; ++i) {
    // The threads spin until the flag is set, so that their claims fall as close together as
    // possible and not in the order of creation.
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      claims[i] = single_instance::claim(id_, "start " + std::to_string(i));
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  int primaries = 0;
  // No loop is serving yet, although the other seven claims have already succeeded. Their messages
  // wait in the listening socket and are delivered once Served starts: eight starts, one primary,
  // seven lines.
  std::shared_ptr<single_instance::Listener> listener;
  for (auto& c : claims) {
    ASSERT_TRUE(c) << c.error();
    if (c->primary) {
      ++primaries;
      listener = c->listener;
    }
  }
  ASSERT_EQ(primaries, 1);
  Served served(listener);
  EXPECT_EQ(served.wait_for(kStarts - 1).size(), static_cast<std::size_t>(kStarts - 1));
}

TEST_F(SingleInstance, AnotherUsersConnectionIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  test::LogCapture records;
  auto c = primary();
  // Open the way for the other user so that only the peer check stands.
  ::chmod(dir_.path().c_str(), 0711);
  ::chmod(single_instance::socket_path(id_).c_str(), 0666);
  Served served(c.listener);
  const std::string path = single_instance::socket_path(id_);
  // The serving thread is already running, so the child keeps to system calls and memcpy and
  // leaves through _exit. A lock held by another thread at the fork would stay locked in the
  // child.
  pid_t child = ::fork();
  if (child == 0) {
    // The group goes first, because after giving up root the process may no longer change it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
    // The listener may already have dropped us; only the connection matters.
    const char line[] = "from another user\n";
    (void)::send(fd, line, sizeof line - 1, MSG_NOSIGNAL);
    char b;
    // Reads until the listener drops the connection, so the child does not exit before the
    // listener has dealt with it.
    while (::read(fd, &b, 1) > 0) {
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user's client could not connect";
  // Sent after the refused client has finished. As "mine" is the first and only line, the other
  // user's text was not delivered, and the listener survived the refusal.
  send_raw("mine\n", false);
  EXPECT_EQ(served.wait_for(1), std::vector<std::string>{"mine"});
  EXPECT_NE(records.text().find("[app::protocol][\x1b[31mERROR\x1b[0m] Incoming connection failed: peer runs as uid 65534"),
            std::string::npos)
      << records.text();
}

TEST_F(SingleInstance, TheFallbackFolderMustBelongToTheUserAlone) {
  env_.reset();
  test::ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
  // Without a runtime folder the socket goes to a folder under /tmp named after the identifier and
  // the user id. The process id in the identifier keeps parallel test runs apart in that shared
  // place.
  const std::string id = "ai.marvek.brelo.test" + std::to_string(::getpid());
  const std::string folder = "/tmp/" + id + "-" + std::to_string(::geteuid());
  EXPECT_EQ(single_instance::socket_path(id), folder + "/" + id + ".sock");
  {
    auto c = single_instance::claim(id, "");
    ASSERT_TRUE(c) << c.error();
    EXPECT_TRUE(c->primary);
    struct stat st{};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    c->listener->close();
  }
  // A folder others may enter is not trusted.
  ::chmod(folder.c_str(), 0755);
  // The first listener is closed by now, so this claim fails because of the folder's mode 0755 and
  // not because the name is taken.
  auto refused = single_instance::claim(id, "");
  EXPECT_FALSE(refused);
  std::filesystem::remove_all(folder);
}

TEST_F(SingleInstance, ARealSecondProcessWithoutADisplayHandsOverAndExitsZero) {
  auto c = primary();
  Served served(c.listener);
  const std::string link = "brelo://launch?access_token=abc";
  // This is the child's whole environment, and it holds neither DISPLAY nor WAYLAND_DISPLAY. The
  // identifier variable is what turns the new process into a second instance.
  std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + dir_.path().string(), "NIMBO_SECOND_INSTANCE_ID=" + id_,
                                  "NIMBO_SECOND_INSTANCE_MESSAGE=" + link, "PATH=/usr/bin:/bin"};
  // The pointers refer into the strings of env, which must not change until the spawn is done.
  // posix_spawn finds the end of the list by its null pointer.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  char* argv[] = {self.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(served.wait_for(1), std::vector<std::string>{link});
}

// serve(): the line protocol, with raw clients.
struct LineCase {
  const char* name;
  std::string sent;
  bool half_close;  // the client ends its stream instead of waiting
  std::string delivered;
};

TEST_F(SingleInstance, ServeReadsOneLineAndStripsOnlyItsLineEnd) {
  auto c = primary();
  const LineCase cases[] = {
      {"with line end", "brelo://a\n", false, "brelo://a"},
      {"without line end", "brelo://a", true, "brelo://a"},
      {"empty line", "\n", false, ""},
      {"nothing at all", "", true, ""},
      {"only the first line", "one\ntwo\n", false, "one"},
      {"carriage return kept", "dos\r\n", false, "dos\r"},
      {"exactly the limit", std::string(16, 'z') + "\n", false, std::string(16, 'z')},
  };
  single_instance::ServeOptions options;
  // The limit does not count the line end: 16 characters plus a line end are still delivered, and
  // the next test shows 17 being dropped.
  options.max_line = 16;
  Served served(c.listener, options);
  std::vector<std::string> expected;
  for (const auto& lc : cases) {
    send_raw(lc.sent, lc.half_close);
    expected.push_back(lc.delivered);
    // Waits after each client and compares everything so far, so a surplus line, such as "two"
    // from the client that sends two, would break the next row's comparison.
    ASSERT_EQ(served.wait_for(expected.size()), expected) << lc.name;
  }
}

TEST_F(SingleInstance, AnOversizeLineIsDroppedAndTheNextClientServed) {
  test::LogCapture records;
  auto c = primary();
  single_instance::ServeOptions options;
  options.max_line = 16;
  Served served(c.listener, options);
  // Two ways to be too long: 17 characters with a line end, and 40 characters cut off by the end
  // of the stream. Neither may be delivered, not even shortened.
  send_raw(std::string(17, 'x') + "\n", false);
  send_raw(std::string(40, 'x'), true);
  send_raw("ok\n", false);
  EXPECT_EQ(served.wait_for(1), std::vector<std::string>{"ok"});
  const std::string text = records.text();
  // The second search starts one character after the first match, so it succeeds only if both
  // clients left a record.
  std::size_t first = text.find("Error reading incoming connection: line longer than 16 bytes");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find("Error reading incoming connection: line longer than 16 bytes", first + 1), std::string::npos);
}

TEST_F(SingleInstance, ASilentClientIsDroppedAndLaterClientsServed) {
  test::LogCapture records;
  auto c = primary();
  single_instance::ServeOptions options;
  options.client_timeout = std::chrono::milliseconds(200);
  options.log_target = "test::listener";
  Served served(c.listener, options);
  int stalled = connect_raw();
  // Seven bytes without a line end on a connection that stays open: only the timeout of 200 ms can
  // free the listener from this client.
  ASSERT_EQ(::send(stalled, "partial", 7, MSG_NOSIGNAL), 7);
  send_raw("good\n", false);
  EXPECT_EQ(served.wait_for(1), std::vector<std::string>{"good"});
  // The stalled client was closed by the listener.
  char b;
  // A result of 0 means the listener closed the connection in an orderly way; a reset would give
  // -1.
  EXPECT_EQ(::recv(stalled, &b, 1, 0), 0);
  ::close(stalled);
  EXPECT_NE(records.text().find("[test::listener][\x1b[31mERROR\x1b[0m] Error reading incoming connection: no line within 200 ms"),
            std::string::npos)
      << records.text();
}

TEST_F(SingleInstance, ServeEndsWhenTheHandlerSaysSo) {
  auto c = primary();
  Served served(c.listener, {}, 1);
  send_raw("last\n", false);
  EXPECT_EQ(served.wait_for(1), std::vector<std::string>{"last"});
  // Nothing has called close() yet, so serve() returned because of the handler's answer. The line
  // is visible slightly before that return, hence the polling.
  EXPECT_TRUE(test::eventually([&] { return served.returned(); }));
}

TEST_F(SingleInstance, ASecondaryCannotClaimAnInvalidIdentifier) {
  for (const char* id : {"", "..", "a/b"}) EXPECT_FALSE(single_instance::claim(id, "")) << id;
}

}  // namespace
}  // namespace nimbo
