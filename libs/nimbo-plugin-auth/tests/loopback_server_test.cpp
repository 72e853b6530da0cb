// The listener's cap on open connections against a crowd that keeps coming,
// over real sockets on the loopback interface.
#include "loopback_server.hpp"

#include "support.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace nimbo_plugin_auth {
namespace {

using namespace std::chrono_literals;

using auth_test::connect_loopback;

// Sends the request on a connection already open and reads the answer.
std::string request_on(int fd) {
  return auth_test::exchange_on(fd, "GET /auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

class Listener {
 public:
  explicit Listener(ServerLimits limits) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), size) != 0 || ::listen(fd, 128) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
      ADD_FAILURE() << "no listening socket";
    port_ = ntohs(addr.sin_port);
    server_ = std::make_unique<LoopbackServer>(fd, limits, [](std::string_view, std::string_view) {
      return HttpAnswer{200, {}, "signed in"};
    });
    thread_ = std::thread([this] { server_->run(); });
  }
  ~Listener() {
    server_->stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  int port_ = 0;
  std::unique_ptr<LoopbackServer> server_;
  std::thread thread_;
};

TEST(LoopbackServer, AConnectionJustTakenInIsNotPushedOutBeforeItCouldSendItsRequest) {
  ServerLimits limits;
  limits.max_connections = 4;
  limits.request_deadline = 20s;  // only the cap frees a slot here
  limits.eviction_grace = 1s;
  Listener listener(limits);

  // The browser's connection is in first and its request follows a moment
  // later, while a crowd larger than the cap comes in behind it.
  int browser = connect_loopback(listener.port());
  ASSERT_GE(browser, 0);
  std::vector<int> crowd;
  for (int i = 0; i < 6; ++i) crowd.push_back(connect_loopback(listener.port()));
  std::this_thread::sleep_for(100ms);
  EXPECT_THAT(request_on(browser), ::testing::StartsWith("HTTP/1.1 200 "));

  // The crowd still holds its connections: once out of their grace they make
  // room, and a later browser is answered.
  std::this_thread::sleep_for(1100ms);
  int later = connect_loopback(listener.port());
  ASSERT_GE(later, 0);
  EXPECT_THAT(request_on(later), ::testing::StartsWith("HTTP/1.1 200 "));
  for (int fd : crowd)
    if (fd >= 0) ::close(fd);
}

}  // namespace
}  // namespace nimbo_plugin_auth
