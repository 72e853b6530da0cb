// The protected secret store: its key checks, the move out of the legacy
// file and the page's commands; the back ends are secrets_file.cpp and
// secret_service.cpp.
#include "secrets_store.hpp"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "nimbo/log.hpp"
#include "plugin_command.hpp"

namespace nimbo::secrets {

namespace fs = std::filesystem;

bool key_allowed(std::string_view key) { return key == kTokenKey; }

namespace {

constexpr const char* kTarget = "nimbo";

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
      call.reject(command_not_found(call.command()));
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
