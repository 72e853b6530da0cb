// What a second process writes to the single-instance socket: one line, read
// by the primary's real listener and handed to the link handler.
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>

#include "fuzz_check.hpp"
#include "log_internal.hpp"
#include "nimbo/single_instance.hpp"
#include "protocol.hpp"

namespace {

constexpr const char* kIdentifier = "ai.marvek.fuzz";

struct Primary {
  std::mutex mu;
  std::condition_variable cv;
  std::uint64_t handled = 0;
  std::vector<std::pair<std::string, std::string>> emitted;
  app::protocol::LinkTarget target;
  std::shared_ptr<nimbo::single_instance::Listener> listener;

  Primary() {
    // A line per input in the log would drown the fuzzer's own output.
    nimbo::log::detail::reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    static char dir[] = "/tmp/nimbo-fuzz-XXXXXX";
    FUZZ_CHECK(::mkdtemp(dir) != nullptr);
    ::setenv("XDG_RUNTIME_DIR", dir, 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    auto claim = nimbo::single_instance::claim(kIdentifier, "");
    FUZZ_CHECK(claim.ok() && claim->primary);
    listener = claim->listener;
    target.windows = [] { return std::vector<app::protocol::LinkTarget::Window>{}; };
    target.emit = [this](const std::string& event, const std::string& payload) -> nimbo::Result<void> {
      emitted.emplace_back(event, payload);  // under mu: on_line holds it
      return {};
    };
    std::thread([this] {
      nimbo::single_instance::ServeOptions options;
      options.max_line = 1 << 20;  // above any input the fuzzer makes
      listener->serve([this](const std::string& line) {
        std::lock_guard lock(mu);
        (void)app::protocol::handle_deep_link(target, line);
        ++handled;
        cv.notify_all();
        return true;
      }, options);
    }).detach();
  }
};

Primary& primary() {
  static Primary* p = new Primary();  // lives as long as its serving thread
  return *p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Primary& p = primary();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::uint64_t before;
  {
    std::lock_guard lock(p.mu);
    before = p.handled;
    p.emitted.clear();
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  FUZZ_CHECK(fd >= 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = nimbo::single_instance::socket_path(kIdentifier);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  FUZZ_CHECK(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
  for (std::size_t off = 0; off < bytes.size();) {
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;  // the primary may stop reading after the line end
    off += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);

  std::unique_lock lock(p.mu);
  // Every line is answered, and only with the sender's text up to its end.
  FUZZ_CHECK(p.cv.wait_for(lock, std::chrono::seconds(10), [&] { return p.handled > before; }));
  ::close(fd);
  const std::string line(bytes.substr(0, bytes.find('\n')));
  FUZZ_CHECK(!p.emitted.empty());
  FUZZ_CHECK(p.emitted[0].first == "deeplink:received" && p.emitted[0].second == line);
  FUZZ_CHECK(p.emitted.size() == (line.find("access_token") != std::string::npos ? 2u : 1u));
  return 0;
}
