#pragma once
// The key-value store behind the "store" plugin: one JSON object in a file,
// read at first use and rewritten whole (temporary file, then rename) on
// every change, readable only by the user.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "nimbo/result.hpp"

namespace nimbo::detail {

inline constexpr const char* kStoreFileName = "store.json";

class KeyValueStore {
 public:
  // file: where the store lives, or why there is no place for it.
  explicit KeyValueStore(Result<std::filesystem::path> file);

  // The value, or null when the key is not set.
  Result<nimbo::json> get(const std::string& key);
  Result<void> set(const std::string& key, nimbo::json value);
  Result<void> remove(const std::string& key);

 private:
  Result<void> load();
  Result<void> save(const nimbo::json& data);

  std::mutex mu_;
  Result<std::filesystem::path> file_;
  std::optional<nimbo::json> data_;
};

// Writes bytes to path atomically: a temporary file in the same folder, made
// 0600, synced, then renamed over path.
Result<void> write_file_atomically(const std::filesystem::path& path, const std::string& bytes);

}  // namespace nimbo::detail
