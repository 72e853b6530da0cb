// The secrets file: a user-private file in the local-data folder, read and
// replaced only through a folder descriptor that was checked first.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "atomic_file.hpp"
#include "nimbo/json_reader.hpp"
#include "nimbo/log.hpp"
#include "secrets_store.hpp"
#include "nimbo/unique_fd.hpp"

namespace nimbo::secrets {

namespace fs = std::filesystem;

namespace {



constexpr const char* kTarget = "nimbo";
// The file holds allow-listed keys only; anything much larger is not ours.
constexpr off_t kMaxFileBytes = 4 * static_cast<off_t>(kMaxValueBytes);
// A map of keys to texts: one level, with room to spare.
const JsonLimits kFileLimits{.max_depth = 8, .max_bytes = static_cast<std::size_t>(kMaxFileBytes)};
// Temporary files older than this are leftovers of a write that never
// finished (a crash); younger ones may belong to a writer at work.
constexpr std::time_t kStaleTempSeconds = 60;

std::string errno_text(int err) { return std::strerror(err); }

// The folder, opened and checked: owned by the effective user, mode tightened
// to 0700. Null (no error) when it does not exist and create is false.
Result<std::optional<UniqueFd>> open_folder(const fs::path& dir, bool create) {
  if (create) {
    std::error_code ec;
    if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      return fail(fmt::format("cannot create the secrets folder {}: {}", dir.string(), errno_text(errno)));
  }
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT && !create) return std::optional<UniqueFd>{};
    return fail(fmt::format("cannot open the secrets folder {}: {}", dir.string(), errno_text(errno)));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return fail(fmt::format("cannot inspect the secrets folder {}: {}", dir.string(), errno_text(errno)));
  if (st.st_uid != ::geteuid())
    return fail(fmt::format("secrets folder {} is owned by uid {}, not by this user; refused", dir.string(),
                            st.st_uid));
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0)
    return fail(fmt::format("cannot make the secrets folder {} private: {}", dir.string(), errno_text(errno)));
  return std::optional<UniqueFd>(std::move(fd));
}

// The file's map of key to value; null when there is no file. A file that is
// not ours alone is refused before a byte of it is read.
Result<std::optional<json>> read_map(int dirfd, const fs::path& path) {
  UniqueFd fd(::openat(dirfd, kFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::optional<json>{};
    if (errno == ELOOP) return fail(fmt::format("secrets file {} is a symbolic link; refused", path.string()));
    return fail(fmt::format("cannot open the secrets file {}: {}", path.string(), errno_text(errno)));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return fail(fmt::format("cannot inspect the secrets file {}: {}", path.string(), errno_text(errno)));
  if (!S_ISREG(st.st_mode)) return fail(fmt::format("secrets file {} is not a regular file; refused", path.string()));
  if (st.st_uid != ::geteuid())
    return fail(fmt::format("secrets file {} is owned by uid {}, not by this user; refused", path.string(),
                            st.st_uid));
  if ((st.st_mode & 077) != 0)
    return fail(fmt::format("secrets file {} is open to other users (mode {:04o}); refused", path.string(),
                            st.st_mode & 07777));
  if (st.st_size > kMaxFileBytes)
    return fail(fmt::format("secrets file {} is too large ({} bytes); refused", path.string(), st.st_size));

  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fmt::format("cannot read the secrets file {}: {}", path.string(), errno_text(errno)));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > static_cast<std::size_t>(kMaxFileBytes))
      return fail(fmt::format("secrets file {} is too large; refused", path.string()));
  }
  // The parser's own message may quote the file's bytes; only its summary,
  // which never does, goes into the text.
  auto read = read_json(text, kFileLimits);
  if (!read) return fail(fmt::format("secrets file {} is damaged: {}", path.string(), read.error().summary));
  if (!read.value().is_object())
    return fail(fmt::format("secrets file {} is damaged: it is not a JSON object", path.string()));
  return std::optional<json>(std::move(read.value()));
}

void sweep_stale_temps(int dirfd) {
  int dup = ::dup(dirfd);
  if (dup < 0) return;
  DIR* d = ::fdopendir(dup);
  if (!d) {
    ::close(dup);
    return;
  }
  const std::time_t now = std::time(nullptr);
  const std::string prefix = detail::atomic_temp_prefix(kFileName), suffix(detail::kAtomicTempSuffix);
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid == ::geteuid() &&
        now - st.st_mtime > kStaleTempSeconds)
      ::unlinkat(dirfd, name.c_str(), 0);
  }
  ::closedir(d);
}

// Replaces the file as a whole: a reader (another window, another process)
// sees the old map or the new one, never a mix or a truncated file.
Result<void> write_map(int dirfd, const fs::path& path, const json& map) {
  if (map.empty()) {
    if (::unlinkat(dirfd, kFileName, 0) != 0 && errno != ENOENT)
      return fail(fmt::format("cannot delete the secrets file {}: {}", path.string(), errno_text(errno)));
    ::fsync(dirfd);
    return {};
  }
  std::string text;
  try {
    text = map.dump();
  } catch (const std::exception& e) {
    return fail(fmt::format("cannot encode the secrets: {}", e.what()));
  }
  if (auto written = detail::replace_file_at(dirfd, kFileName, text); !written)
    return fail(fmt::format("cannot write the secrets file {}: {}", path.string(), written.error()));
  sweep_stale_temps(dirfd);
  return {};
}

// The map to change in set and remove: a refused or damaged file is not
// read but replaced, so one bad file cannot keep the user from signing in.
json map_to_update(int dirfd, const fs::path& path) {
  auto current = read_map(dirfd, path);
  if (!current) {
    log::warn(kTarget, "secrets: {}; replacing it", current.error());
    return json::object();
  }
  return current.value() ? std::move(*current.value()) : json::object();
}

}  // namespace

FileBackend::FileBackend(fs::path dir) : dir_(std::move(dir)) {}

std::string FileBackend::describe() const { return "the file " + path().string(); }

Result<std::optional<std::string>> FileBackend::get(const std::string& key) {
  auto dir = open_folder(dir_, false);
  if (!dir) return fail(dir.error());
  if (!dir.value()) return std::optional<std::string>{};
  auto map = read_map(dir.value()->get(), path());
  if (!map) return fail(map.error());
  if (!map.value()) return std::optional<std::string>{};
  auto it = map.value()->find(key);
  if (it == map.value()->end()) return std::optional<std::string>{};
  if (!it->is_string())
    return fail(fmt::format("secrets file {} is damaged: the value of \"{}\" is not text", path().string(), key));
  return std::optional<std::string>(it->get<std::string>());
}

Result<void> FileBackend::set(const std::string& key, const std::string& value) {
  auto dir = open_folder(dir_, true);
  if (!dir) return fail(dir.error());
  int dirfd = dir.value()->get();
  json map = map_to_update(dirfd, path());
  map[key] = value;
  return write_map(dirfd, path(), map);
}

Result<void> FileBackend::remove(const std::string& key) {
  auto dir = open_folder(dir_, false);
  if (!dir) return fail(dir.error());
  if (!dir.value()) return {};
  int dirfd = dir.value()->get();
  auto current = read_map(dirfd, path());
  if (!current) {
    // Not ours alone, or damaged: deleting means the file goes.
    log::warn(kTarget, "secrets: {}; deleting it", current.error());
    return write_map(dirfd, path(), json::object());
  }
  if (!current.value() || !current.value()->contains(key)) return {};
  json map = std::move(*current.value());
  map.erase(key);
  return write_map(dirfd, path(), map);
}

}  // namespace nimbo::secrets
