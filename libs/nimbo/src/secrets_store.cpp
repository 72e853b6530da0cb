// The protected secret store: a user-private file and the Secret Service.
#include "secrets_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "nimbo/json_reader.hpp"
#include "nimbo/log.hpp"
#include "plugin_command.hpp"

#ifdef NIMBO_HAVE_LIBSECRET
#include <gio/gio.h>
#include <libsecret/secret.h>
#endif

namespace nimbo::secrets {

namespace fs = std::filesystem;

bool key_allowed(std::string_view key) { return key == kTokenKey; }

namespace {

constexpr const char* kTarget = "nimbo";
// The file holds allow-listed keys only; anything much larger is not ours.
constexpr off_t kMaxFileBytes = 4 * static_cast<off_t>(kMaxValueBytes);
// A map of keys to texts: one level, with room to spare.
const JsonLimits kFileLimits{.max_depth = 8, .max_bytes = static_cast<std::size_t>(kMaxFileBytes)};
constexpr const char* kTempPrefix = ".secrets.json.";
constexpr const char* kTempSuffix = ".tmp";
// Temporary files older than this are leftovers of a write that never
// finished (a crash); younger ones may belong to a writer at work.
constexpr std::time_t kStaleTempSeconds = 60;

std::string errno_text(int err) { return std::strerror(err); }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports what close says (a late write error shows here).
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

// The folder, opened and checked: owned by the effective user, mode tightened
// to 0700. Null (no error) when it does not exist and create is false.
Result<std::optional<Fd>> open_folder(const fs::path& dir, bool create) {
  if (create) {
    std::error_code ec;
    if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      return fail(fmt::format("cannot create the secrets folder {}: {}", dir.string(), errno_text(errno)));
  }
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT && !create) return std::optional<Fd>{};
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
  return std::optional<Fd>(std::move(fd));
}

// The file's map of key to value; null when there is no file. A file that is
// not ours alone is refused before a byte of it is read.
Result<std::optional<json>> read_map(int dirfd, const fs::path& path) {
  Fd fd(::openat(dirfd, kFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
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

Result<void> write_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    off += static_cast<std::size_t>(n);
  }
  return {};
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
  const std::string prefix = kTempPrefix, suffix = kTempSuffix;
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

  static std::atomic<unsigned> counter{0};
  const std::string temp = fmt::format("{}{}.{}{}", kTempPrefix, ::getpid(), counter++, kTempSuffix);
  Fd fd(::openat(dirfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid())
    return fail(fmt::format("cannot create a file in {}: {}", path.parent_path().string(), errno_text(errno)));
  auto failed = [&](const std::string& what) -> Result<void> {
    if (fd.valid()) fd.close();
    ::unlinkat(dirfd, temp.c_str(), 0);
    return fail(fmt::format("cannot write the secrets file {}: {}", path.string(), what));
  };
  // The umask may have taken bits away, never added any; set the mode anyway
  // so the file is 0600 whatever the process inherited.
  if (::fchmod(fd.get(), 0600) != 0) return failed(errno_text(errno));
  if (auto w = write_all(fd.get(), text); !w) return failed(w.error());
  if (::fsync(fd.get()) != 0) return failed(errno_text(errno));
  if (fd.close() != 0) return failed(errno_text(errno));
  if (::renameat(dirfd, temp.c_str(), dirfd, kFileName) != 0) return failed(errno_text(errno));
  ::fsync(dirfd);  // the rename itself reaches the disk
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

#ifdef NIMBO_HAVE_LIBSECRET

namespace {

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
struct GObjectFree {
  void operator()(gpointer o) const { g_object_unref(o); }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, GObjectFree>;
struct VariantFree {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantFree>;
struct PasswordFree {
  void operator()(gchar* p) const { secret_password_free(p); }  // wipes it
};
using PasswordPtr = std::unique_ptr<gchar, PasswordFree>;

std::string take_message(GError* raw) {
  ErrorPtr e(raw);
  return e ? std::string(e->message) : std::string("unknown error");
}

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema v{};
    v.name = "nimbo.Secret";
    v.flags = SECRET_SCHEMA_NONE;
    v.attributes[0].name = "application";
    v.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    v.attributes[1].name = "key";
    v.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return v;
  }();
  return &s;
}

constexpr int kProbeTimeoutMs = 5000;

// Whether a Secret Service answers with an unlocked default collection. A
// locked or missing one would make every store ask for a password prompt,
// which a headless session can never answer.
bool secret_service_answers(std::string* why) {
  GError* raw = nullptr;
  ConnectionPtr bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  if (!bus) {
    *why = "no session bus: " + take_message(raw);
    return false;
  }
  VariantPtr alias(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                               "org.freedesktop.Secret.Service", "ReadAlias",
                                               g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"),
                                               G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs, nullptr, &raw));
  if (!alias) {
    *why = "the Secret Service does not answer: " + take_message(raw);
    return false;
  }
  const gchar* collection = nullptr;
  g_variant_get(alias.get(), "(&o)", &collection);
  if (!collection || std::string_view(collection) == "/") {
    *why = "the Secret Service has no default collection";
    return false;
  }
  VariantPtr locked(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.secrets", collection, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs, nullptr, &raw));
  if (!locked) {
    *why = "the Secret Service's default collection does not answer: " + take_message(raw);
    return false;
  }
  GVariant* inner = nullptr;
  g_variant_get(locked.get(), "(v)", &inner);
  VariantPtr value(inner);
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(value.get())) {
    *why = "the Secret Service's default collection is locked";
    return false;
  }
  return true;
}

class SecretServiceBackend final : public Backend {
 public:
  explicit SecretServiceBackend(std::string application) : application_(std::move(application)) {}

  Result<std::optional<std::string>> get(const std::string& key) override {
    GError* raw = nullptr;
    PasswordPtr value(secret_password_lookup_sync(schema(), nullptr, &raw, "application", application_.c_str(),
                                                  "key", key.c_str(), nullptr));
    if (raw) return fail("Secret Service lookup failed: " + take_message(raw));
    if (!value) return std::optional<std::string>{};
    return std::optional<std::string>(std::string(value.get()));
  }

  Result<void> set(const std::string& key, const std::string& value) override {
    GError* raw = nullptr;
    const std::string label = application_ + " " + key;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                             nullptr, &raw, "application", application_.c_str(), "key",
                                             key.c_str(), nullptr);
    if (!ok) return fail("Secret Service store failed: " + take_message(raw));
    return {};
  }

  Result<void> remove(const std::string& key) override {
    GError* raw = nullptr;
    // False without an error means there was nothing to delete.
    secret_password_clear_sync(schema(), nullptr, &raw, "application", application_.c_str(), "key", key.c_str(),
                               nullptr);
    if (raw) return fail("Secret Service delete failed: " + take_message(raw));
    return {};
  }

  std::string describe() const override { return "the Secret Service"; }

 private:
  std::string application_;
};

}  // namespace

bool secret_service_compiled() { return true; }

std::unique_ptr<Backend> open_secret_service(const std::string& application, std::string* why) {
  std::string reason;
  if (!secret_service_answers(&reason)) {
    if (why) *why = reason;
    return nullptr;
  }
  return std::make_unique<SecretServiceBackend>(application);
}

#else

bool secret_service_compiled() { return false; }

std::unique_ptr<Backend> open_secret_service(const std::string&, std::string* why) {
  if (why) *why = "built without libsecret";
  return nullptr;
}

#endif

namespace {

Result<void> check_key(const std::string& key) {
  if (!key_allowed(key)) return fail(fmt::format("secret key not allowed: \"{}\"", key));
  return {};
}

}  // namespace

SecretStore::SecretStore(std::unique_ptr<Backend> primary, std::unique_ptr<Backend> legacy)
    : primary_(std::move(primary)), legacy_(std::move(legacy)) {}

std::string SecretStore::describe() const { return primary_->describe(); }

Result<std::optional<std::string>> SecretStore::get(const std::string& key) {
  if (auto k = check_key(key); !k) return fail(k.error());
  std::lock_guard lock(mu_);
  auto found = primary_->get(key);
  // The page hears of a refused store only in its console, and then shows
  // the login screen; the log is where the user's support looks.
  if (!found) log::warn(kTarget, "secrets: {}", found.error());
  if (!found || found.value() || !legacy_) return found;

  auto old = legacy_->get(key);
  if (!old) {
    log::warn(kTarget, "secrets: {}", old.error());
    return std::optional<std::string>{};
  }
  if (!old.value()) return old;
  // Move it: the record then lives only in the better store.
  if (auto moved = primary_->set(key, *old.value()); !moved) {
    log::warn(kTarget, "secrets: cannot move \"{}\" into {}: {}", key, primary_->describe(), moved.error());
  } else if (auto gone = legacy_->remove(key); !gone) {
    log::warn(kTarget, "secrets: {}", gone.error());
  }
  return old;
}

Result<void> SecretStore::set(const std::string& key, const std::string& value) {
  if (auto k = check_key(key); !k) return k;
  if (value.size() > kMaxValueBytes)
    return fail(fmt::format("secret value too large: {} bytes, at most {}", value.size(), kMaxValueBytes));
  std::lock_guard lock(mu_);
  auto stored = primary_->set(key, value);
  if (stored && legacy_) {
    // An older copy must not outlive the record that replaced it.
    if (auto gone = legacy_->remove(key); !gone) log::warn(kTarget, "secrets: {}", gone.error());
  }
  return stored;
}

Result<void> SecretStore::remove(const std::string& key) {
  if (auto k = check_key(key); !k) return k;
  std::lock_guard lock(mu_);
  auto removed = primary_->remove(key);
  if (legacy_) {
    auto gone = legacy_->remove(key);
    if (removed && !gone) return gone;
  }
  return removed;
}

std::unique_ptr<SecretStore> open_store(const fs::path& data_dir, const std::string& application) {
  std::string why;
  if (auto service = open_secret_service(application, &why)) {
    log::info(kTarget, "secrets: kept in the Secret Service");
    return std::make_unique<SecretStore>(std::move(service), std::make_unique<FileBackend>(data_dir));
  }
  auto file = std::make_unique<FileBackend>(data_dir);
  log::info(kTarget, "secrets: {}; kept in {}", why, file->describe());
  return std::make_unique<SecretStore>(std::move(file));
}

void handle_command(SecretStore& store, const Invoke& call) {
  try {
    const std::string cmd = detail::plugin_command(call.command(), "secrets");
    Args args(cmd, call.args());
    if (cmd != "get" && cmd != "set" && cmd != "delete") {
      call.reject(detail::plugin_command_not_found(call.command(), "secrets"));
      return;
    }
    auto key = args.string("key");
    if (!key) {
      call.reject(key.error());
      return;
    }
    if (cmd == "get") {
      auto value = store.get(key.value());
      if (!value) return call.reject(value.error());
      call.resolve(value.value() ? json(*value.value()) : json(nullptr));
    } else if (cmd == "set") {
      auto value = args.string("value");
      if (!value) return call.reject(value.error());
      auto done = store.set(key.value(), value.value());
      if (!done) return call.reject(done.error());
      call.resolve(nullptr);
    } else {
      auto done = store.remove(key.value());
      if (!done) return call.reject(done.error());
      call.resolve(nullptr);
    }
  } catch (const std::exception& e) {
    // A page call must always settle.
    call.reject(std::string("secrets: ") + e.what());
  }
}

}  // namespace nimbo::secrets
