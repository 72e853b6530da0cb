// The "store" plugin: get {key}, set {key, value}, delete {key}, kept in
// "store.json" in the local-data folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "atomic_file.hpp"
#include "nimbo/json_reader.hpp"
#include "nimbo/log.hpp"
#include "nimbo/plugins.hpp"
#include "nimbo/runtime.hpp"
#include "plugin_command.hpp"
#include "store_internal.hpp"
#include "nimbo/unique_fd.hpp"

namespace nimbo {
namespace detail {
namespace {

// The file holds what the page stored; its calls are bounded the same way.
const JsonLimits kFileLimits{.max_depth = 64, .max_bytes = 64 * 1024 * 1024};

// Reads errno, so it has to run before another library call can change it.
std::string errno_text() { return std::strerror(errno); }

}  // namespace

// Creates the folder when it is missing, then leaves the swap itself to replace_file. A folder
// that already exists keeps its mode.
Result<void> write_file_atomically(const std::filesystem::path& path, const std::string& bytes) {
  const std::filesystem::path dir = path.parent_path();
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) {
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(fmt::format("cannot create {}: {}", dir.string(), ec.message()));
    ::chmod(dir.c_str(), 0700);
  }
  if (auto written = replace_file(path, bytes); !written)
    return fail(fmt::format("cannot write {}: {}", path.string(), written.error()));
  return {};
}

// A missing location is not refused here; load() returns its error when a key is first touched.
KeyValueStore::KeyValueStore(Result<std::filesystem::path> file) : file_(std::move(file)) {}

// Fills data_ at first use; the caller holds mu_. A failed load leaves data_ empty, so the next
// call tries the file again. Once data_ is filled the file is not read again, so edits made to it
// from outside go unseen.
Result<void> KeyValueStore::load() {
  if (data_) return {};
  if (!file_) return fail(file_.error());
  const std::filesystem::path& path = file_.value();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno != ENOENT) return fail(fmt::format("cannot read {}: {}", path.string(), errno_text()));
    // A file that does not exist is an empty store, and nothing is created on disk until the first
    // set.
    data_ = nimbo::json::object();
    return {};
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Taken before the path is formatted, since that work could change errno.
      std::string why = errno_text();
      return fail(fmt::format("cannot read {}: {}", path.string(), why));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  fd.reset();
  auto read = read_json(text, kFileLimits);
  // A failed read becomes null, so the one check below catches both broken JSON and valid JSON of
  // another kind, such as [1, 2].
  nimbo::json parsed = read ? nimbo::json(read.value()) : nimbo::json();
  if (!parsed.is_object()) {
    // Keep the unreadable file for whoever looks into it, and start afresh.
    std::filesystem::path aside = path;
    aside += ".corrupt";
    std::error_code ec;
    std::filesystem::rename(path, aside, ec);
    log::error("nimbo", "Store file {} is not a JSON object; moved to {}", path.string(), aside.string());
    // Returning here leaves data_ unset, so no save can write over a file that could not be moved.
    if (ec) return fail(fmt::format("cannot move the unreadable {} aside: {}", path.string(), ec.message()));
    parsed = nimbo::json::object();
  }
  data_ = std::move(parsed);
  return {};
}

// Needs an earlier load() that succeeded, which proves that file_ holds a path. A failed write
// leaves data_ as it was, still matching the last good save.
Result<void> KeyValueStore::save(const nimbo::json& data) {
  if (auto ok = write_file_atomically(file_.value(), data.dump()); !ok) return ok;
  data_ = data;
  return {};
}

Result<nimbo::json> KeyValueStore::get(const std::string& key) {
  std::lock_guard lock(mu_);
  if (auto ok = load(); !ok) return fail(ok.error());
  auto it = data_->find(key);
  // A key that is absent and a key stored as null give the same answer.
  if (it == data_->end()) return nimbo::json(nullptr);
  return *it;
}

Result<void> KeyValueStore::set(const std::string& key, nimbo::json value) {
  std::lock_guard lock(mu_);
  if (auto ok = load(); !ok) return ok;
  // Memory changes only once the file holds the change.
  nimbo::json next = *data_;
  next[key] = std::move(value);
  return save(next);
}

Result<void> KeyValueStore::remove(const std::string& key) {
  std::lock_guard lock(mu_);
  if (auto ok = load(); !ok) return ok;
  // Removing an absent key succeeds without rewriting the file.
  if (!data_->contains(key)) return {};
  nimbo::json next = *data_;
  next.erase(key);
  return save(next);
}

}  // namespace detail

namespace plugins {

Plugin store() {
  // Copies of the dispatch function share this one slot and its mutex, so they all reach the same
  // store and its lock.
  auto held = std::make_shared<std::shared_ptr<detail::KeyValueStore>>();
  auto mu = std::make_shared<std::mutex>();
  Plugin plugin;
  plugin.name = "store";
  plugin.dispatch = [held, mu](AppHandle& app, Invoke invoke) {
    std::shared_ptr<detail::KeyValueStore> kv;
    {
      std::lock_guard lock(*mu);
      if (!*held) {
        // An error from here is kept inside the store, so later commands fail with the same reason
        // and the folder is not asked for again.
        auto dir = app.local_data_dir();
        *held = std::make_shared<detail::KeyValueStore>(
            dir ? Result<std::filesystem::path>(dir.value() / detail::kStoreFileName)
                : Result<std::filesystem::path>(fail(dir.error())));
      }
      kv = *held;
    }
    const std::string cmd = detail::plugin_command(invoke.command(), "store");
    if (cmd != "get" && cmd != "set" && cmd != "delete")
      return invoke.reject(command_not_found(invoke.command()));
    // The file work runs in a spawned task; the captured kv keeps the store alive until it ends.
    runtime::spawn([invoke, cmd, kv] {
      Args args(cmd, invoke.args());
      auto key = args.string("key");
      if (!key) return invoke.reject(key.error());
      if (cmd == "get") {
        auto value = kv->get(key.value());
        if (!value) return invoke.reject(value.error());
        return invoke.resolve(std::move(value.value()));
      }
      Result<void> done;
      if (cmd == "set") {
        auto value = args.any("value");
        if (!value) return invoke.reject(value.error());
        done = kv->set(key.value(), std::move(value.value()));
      } else {
        done = kv->remove(key.value());
      }
      if (!done) return invoke.reject(done.error());
      invoke.resolve(nullptr);
    });
  };
  return plugin;
}

}  // namespace plugins
}  // namespace nimbo
