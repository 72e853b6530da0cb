// The update channel: a release archive (zip) signed with the minisign key
// made at set-up, and the manifest that announces it.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace standin {

using json = nlohmann::json;

struct SemVer {
  long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers
  std::string build;
};
std::optional<SemVer> parse_semver(const std::string& text);
// Semantic Versioning precedence; build metadata is ignored.
int compare_semver(const SemVer& a, const SemVer& b);

// A zip archive of stored (uncompressed) files; an entry marked executable
// gets the Unix mode 0755.
struct ZipEntry {
  std::string name;
  std::string content;
  bool executable = false;
};
std::string make_zip(const std::vector<ZipEntry>& entries);

class Releases {
 public:
  Releases(std::string state_dir, std::string version);

  // Builds and signs the archive of the current release. Empty on success,
  // else why updates cannot be offered.
  std::string prepare();
  // Changes the release on offer (tests): {version?, notes?, pubDate?,
  // tamper?, signer?: "setup" | "other", marker?: absolute path | null}.
  // With a marker the installer appends "MARVEK <version> installed <args>"
  // to that file, so a test can see that it ran. Throws
  // std::invalid_argument.
  json configure(const json& spec);
  json describe() const;

  enum class Check { offer, up_to_date, bad_version, unavailable };
  // The manifest for a client of `current` on target-arch, when newer.
  Check manifest(const std::string& target, const std::string& arch, const std::string& current,
                 const std::string& base_url, json& out) const;
  // The archive's bytes when `version`/`file` names the release on offer.
  std::optional<std::string> archive(const std::string& version, const std::string& file) const;

 private:
  std::string archive_name() const;
  std::string build_and_sign_locked();

  std::string state_dir_;
  mutable std::mutex mutex_;
  std::string version_;
  std::optional<std::string> notes_;
  std::string pub_date_;
  bool tamper_ = false;
  std::string signer_ = "setup";
  std::optional<std::string> marker_;
  std::string bytes_;
  std::string signature_;  // base64 of the .minisig file
  std::string error_;
};

}  // namespace standin
