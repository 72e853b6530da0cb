#pragma once
// The protected store behind the "secrets" plugin: the Secret Service when one
// answers, otherwise a file in the local-data folder that only the user can
// read. Both sit behind Backend so another platform's store can take their
// place. Only allow-listed keys and bounded values get through SecretStore.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "nimbo/command.hpp"
#include "nimbo/result.hpp"

namespace nimbo::secrets {

// The one key the application keeps here: the session's token record.
inline constexpr std::string_view kTokenKey = "auth:token";
// A token record is a few KiB; anything far larger is not one.
inline constexpr std::size_t kMaxValueBytes = 64 * 1024;
inline constexpr const char* kFileName = "secrets.json";

bool key_allowed(std::string_view key);

class Backend {
 public:
  virtual ~Backend() = default;
  virtual Result<std::optional<std::string>> get(const std::string& key) = 0;
  virtual Result<void> set(const std::string& key, const std::string& value) = 0;
  virtual Result<void> remove(const std::string& key) = 0;
  // For log lines: which store is in use.
  virtual std::string describe() const = 0;
};

// "secrets.json" in dir, mode 0600 in a folder of mode 0700, both owned by
// the effective user. Written atomically (temporary file, fsync, rename). A
// file or folder owned by someone else, a file that others may read, or a
// symbolic link in the file's place is refused and never read; set and
// remove replace such a file instead of merging with it.
class FileBackend final : public Backend {
 public:
  explicit FileBackend(std::filesystem::path dir);
  Result<std::optional<std::string>> get(const std::string& key) override;
  Result<void> set(const std::string& key, const std::string& value) override;
  Result<void> remove(const std::string& key) override;
  std::string describe() const override;
  std::filesystem::path path() const { return dir_ / kFileName; }

 private:
  std::filesystem::path dir_;
};

// True when this build carries the libsecret backend.
bool secret_service_compiled();

// The Secret Service backend when a service answers on the session bus with
// an unlocked default collection; otherwise null, with the reason in why.
// Items carry the attributes "application" (the application identifier) and
// "key".
std::unique_ptr<Backend> open_secret_service(const std::string& application, std::string* why = nullptr);

// Checks keys and value sizes and serialises every operation with one mutex,
// so writes from the two windows never interleave. With a legacy backend
// (the file, when the Secret Service is primary), a record found only there
// is moved into the primary store on its first read, and remove clears both.
class SecretStore {
 public:
  explicit SecretStore(std::unique_ptr<Backend> primary, std::unique_ptr<Backend> legacy = nullptr);
  Result<std::optional<std::string>> get(const std::string& key);
  Result<void> set(const std::string& key, const std::string& value);
  Result<void> remove(const std::string& key);
  std::string describe() const;

 private:
  std::mutex mu_;
  std::unique_ptr<Backend> primary_;
  std::unique_ptr<Backend> legacy_;
};

// The store the plugin uses: the Secret Service when it answers, with the
// file in data_dir as legacy source; else the file alone.
std::unique_ptr<SecretStore> open_store(const std::filesystem::path& data_dir, const std::string& application);

// Runs one page call (get {key}, set {key, value}, delete {key}) against the
// store and settles it. Blocking: call from a task.
void handle_command(SecretStore& store, const Invoke& call);

}  // namespace nimbo::secrets
