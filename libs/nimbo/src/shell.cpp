#include "nimbo/shell.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "nimbo/runtime.hpp"

extern char** environ;

namespace nimbo {

Result<void> open_in_system_browser(const std::string& url) {
  char program[] = "xdg-open";
  std::string address = url;
  char* argv[] = {program, address.data(), nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
  if (rc != 0) return fail(std::string("Failed to open the browser: ") + std::strerror(rc));
  // xdg-open may stay until the browser ends; reap it off the caller's way.
  runtime::spawn_blocking([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
  return {};
}

}  // namespace nimbo
