#pragma once
// One running instance per user: a user-private Unix socket under
// $XDG_RUNTIME_DIR named after the application identifier, guarded by a lock
// file so two racing starts cannot both become primary. The line protocol is
// the argument then "\n".
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "nimbo/result.hpp"

namespace nimbo::single_instance {

class Listener;

struct Claim {
  bool primary = false;
  // Primary only: the bound socket, ready for serve().
  std::shared_ptr<Listener> listener;
};

// Primary: binds the socket (replacing a stale one) and returns it.
// Secondary: connects, writes `message` and "\n", returns primary=false.
// A failure to write the message is logged
// ("Error sending message to primary instance: {}") and still ends as secondary.
Result<Claim> claim(const std::string& identifier, const std::string& message);

// The socket path for an identifier (for tests and diagnostics).
std::string socket_path(const std::string& identifier);

struct ServeOptions {
  std::size_t max_line = 64 * 1024;
  std::chrono::milliseconds client_timeout{2000};
  std::string log_target = "app::protocol";
};

class Listener {
 public:
  virtual ~Listener() = default;
  // Serves connections one at a time for ever (run it on a thread of its
  // own): reads one line, strips one trailing "\n" when present, and calls
  // on_line. Peers of another uid are refused. Returns only when the
  // listener is closed or on_line returns false.
  virtual void serve(const std::function<bool(const std::string& line)>& on_line,
                     const ServeOptions& options = {}) = 0;
  virtual void close() = 0;
};

}  // namespace nimbo::single_instance
