/*
 * Replaces a file by writing a temporary one beside it and renaming that over the target.
 * replace_file opens the parent folder and passes its descriptor to replace_file_at, which
 * resolves both names against it. The bytes are synced before the rename, so the new name never
 * stands for unwritten data.
 */
#include "atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "nimbo/unique_fd.hpp"

namespace nimbo::detail {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

}  // namespace

std::string atomic_temp_prefix(std::string_view name) { return fmt::format(".{}.", name); }

Result<void> replace_file_at(int dirfd, const std::string& name, std::string_view bytes,
                             std::filesystem::perms mode) {
  const auto bits = static_cast<mode_t>(mode & std::filesystem::perms::mask);
  static std::atomic<unsigned> counter{0};
  // The third call in process 42 for "a.json" uses ".a.json.42.2.tmp": the pid separates
  // processes, the counter threads.
  const std::string temp =
      fmt::format("{}{}.{}{}", atomic_temp_prefix(name), ::getpid(), counter++, kAtomicTempSuffix);
  UniqueFd fd(::openat(dirfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return fail(fmt::format("no temporary file: {}", errno_text(errno)));
  // Callers build the message from errno before this runs, so close and unlinkat cannot overwrite
  // the cause.
  auto failed = [&](const std::string& what) -> Result<void> {
    if (fd.valid()) fd.close();
    ::unlinkat(dirfd, temp.c_str(), 0);
    return fail(what);
  };
  // The umask may have taken bits away, never added any; set the mode anyway
  // so the file has it whatever the process inherited.
  if (::fchmod(fd.get(), bits) != 0) return failed(errno_text(errno));
  if (int err = write_all(fd.get(), bytes); err != 0) return failed(errno_text(err));
  if (::fsync(fd.get()) != 0) return failed(errno_text(errno));
  // Some file systems report a failed write only on close, so this is checked before the rename.
  if (fd.close() != 0) return failed(errno_text(errno));
  if (::renameat(dirfd, temp.c_str(), dirfd, name.c_str()) != 0) return failed(errno_text(errno));
  ::fsync(dirfd);  // the rename itself reaches the disk
  return {};
}

}  // namespace nimbo::detail

namespace nimbo {

Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes, std::filesystem::perms mode) {
  // A bare name such as "a.txt" has no parent and means the current folder.
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
  UniqueFd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dirfd.valid()) return fail(fmt::format("cannot open {}: {}", dir.string(), std::strerror(errno)));
  return detail::replace_file_at(dirfd.get(), path.filename().string(), bytes, mode);
}

}  // namespace nimbo
