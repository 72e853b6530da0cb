// The installer started detached from an argument list, never a shell.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

#include "nimbo/updater.hpp"

// Starts an update's installer as a separate process that can outlive the host. installer_args
// turns the install mode into switches, and launch_installer makes the file executable, prepares a
// clean process setup and returns the process id or the reason for failure. It does not wait for
// the installer to finish.
extern char** environ;

namespace nimbo::updater {

// A mode other than these two adds no switch.
std::vector<std::string> installer_args(std::string_view install_mode) {
  if (install_mode == "passive") return {"/P"};
  if (install_mode == "quiet") return {"/S"};
  return {};
}

// The path should be absolute, because the child changes folder before the program is looked up.
Result<int> launch_installer(const std::filesystem::path& installer, const std::vector<std::string>& args) {
  std::error_code ec;
  std::filesystem::permissions(installer, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                               ec);
  // Unpacked files carry mode 0600, so without this change the spawn would be refused.
  if (ec) return fail(ec.message());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd < 3; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // Nothing of the host (sockets, the display, a test's pipes) goes along.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  const std::string folder = installer.parent_path().string();
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Blocked and ignored signals are inherited across a spawn, so both are reset.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // A session of its own: it outlives the host, which ends right after.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string path = installer.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself and does not report through errno.
  if (rc != 0) return fail(std::strerror(rc));
  return static_cast<int>(pid);
}

}  // namespace nimbo::updater
