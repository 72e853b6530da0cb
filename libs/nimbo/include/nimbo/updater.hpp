#pragma once
// The framework's updater: asks the release endpoint whether a newer version
// exists, downloads its archive (with progress and status events), verifies
// the archive's minisign signature against the configured public key, and
// launches the installer inside it.
//
// The installer on Linux. The product's releases carry an NSIS setup program
// or an MSI; neither exists here. A release archive for this system is the
// same zip with, at its top level, a setup program for this system: a file
// whose name ends in ".exe" (the name the release pipeline gives the setup
// program on every system, so one archive layout serves both). After the
// signature verified, the archive is unpacked into a new private temporary
// folder (no entry may leave it), the first such file in name order is made
// executable and started directly from an argument list, never through a
// shell, detached in a session of its own, with the install mode's switch
// ("/P" for passive, "/S" for quiet), its working folder the unpacked folder
// and its standard streams on /dev/null. The caller then ends the process
// with exit code 0. An ".msi" has no Windows Installer to go to here and is
// left alone, so an archive with only an MSI holds no installer. Nothing is
// unpacked or started unless the signature verified.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nimbo/json.hpp"
#include "nimbo/result.hpp"

namespace nimbo::updater {

// ---- Semantic versions ------------------------------------------------------

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build metadata identifiers
  // "1.4.0-rc.1+7"
  std::string text() const;
};

// A semantic version ("1.4.0", "1.4.0-rc.1+build.7"); one leading "v" is
// accepted. nullopt when the text is not one.
std::optional<Version> parse_version(std::string_view text);

// Semantic Versioning precedence (major, minor, patch, pre-release), then
// the build metadata as a further tie-break (none ranks below any, then
// identifier by identifier as for pre-releases). -1, 0 or 1.
int compare(const Version& a, const Version& b);

// ---- minisign ---------------------------------------------------------------

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// The configured public key: the base64 text that wraps a minisign public
// key file (a comment line and the key line), the file's text itself, or the
// bare key line.
Result<PublicKey> decode_public_key(std::string_view text);

// Verifies data against the text of a .minisig file: the algorithm ("Ed" on
// the data itself, "ED" on its BLAKE2b-512 hash), the key id, the signature,
// and the global signature over the signature and the trusted comment.
Result<void> verify_signature(std::string_view data, std::string_view minisig_text, const PublicKey& key);

// ---- Updater ----------------------------------------------------------------

// This system's names in the endpoint and in the manifest's platform keys.
std::string_view build_target();  // "linux", "windows", "darwin"
std::string_view build_arch();    // "x86_64", "aarch64", …

struct Settings {
  // Endpoint templates with {{target}}, {{arch}} and {{current_version}}.
  std::vector<std::string> endpoints;
  // The base64 text of the minisign public key file.
  std::string pubkey;
  // "passive" (progress only), "quiet" (nothing shown) or "basicUi".
  std::string install_mode = "passive";
  std::string current_version;
  std::string target{build_target()};
  std::string arch{build_arch()};
  // The host's HTTP allow-list: every request and redirect hop must pass.
  std::vector<std::string> http_allow;
  std::string ca_file;
  // Where archives are unpacked; the system's temporary folder when empty.
  std::filesystem::path temp_dir;
  long connect_timeout_ms = 15000;
  long stall_timeout_ms = 60000;
};

// The endpoint template with its three placeholders filled in.
std::string expand_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                            std::string_view current_version);

// The answer of a check.
struct Release {
  bool available = false;  // newer than the running version
  std::string version;     // as parsed and rendered again
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string download_url;
  std::string signature;  // base64 of the .minisig file
  bool with_elevated_task = false;
};

// Reads a release manifest for "<target>-<arch>" (the platform entry wins
// over top-level url/signature).
Result<Release> parse_manifest(std::string_view body, std::string_view target, std::string_view arch,
                               const Version& current);

// Events to the page; the payloads are the updater's own.
inline constexpr const char* kEventUpdateAvailable = "nimbo://update-available";  // {version, date, body}
inline constexpr const char* kEventStatus = "nimbo://update-status";              // {status, error?}
inline constexpr const char* kEventDownloadProgress = "nimbo://update-download-progress";  // {chunkLength, contentLength}
using EventSink = std::function<void(const std::string& event, const nimbo::json& payload)>;

// Error texts the callers rely on.
inline constexpr const char* kNoUpdates = "No updates available";
inline constexpr const char* kNoReleaseJson = "Could not fetch a valid release JSON from the remote";

enum class InstallOutcome {
  launched,      // an installer runs: the caller ends the process with 0
  no_installer,  // the archive held none; nothing was started
};

// The archive unpacked into dir (zip, or any format the archive library
// reads); entries that would leave dir, links and devices are refused.
Result<void> unpack_archive(std::string_view bytes, const std::filesystem::path& dir);
// The installer of an unpacked archive (see the top of this file).
std::optional<std::filesystem::path> find_installer(const std::filesystem::path& dir);
// The installer's arguments for an install mode.
std::vector<std::string> installer_args(std::string_view install_mode);
// Starts the installer detached (see the top of this file); its process id,
// or the system's error text.
Result<int> launch_installer(const std::filesystem::path& installer, const std::vector<std::string>& args);

class Updater {
 public:
  explicit Updater(Settings settings, EventSink events = {});

  // An extra header for every request; refused (with the reason) when the
  // name or value cannot be sent.
  Result<void> add_header(std::string name, std::string value);

  // Asks the endpoints in turn: 204 ends with kNoUpdates; a success status
  // carries the manifest; a transport failure or any other status tries the
  // next endpoint, and after the last gives kNoReleaseJson.
  Result<Release> check() const;

  // Downloads the release's archive, verifies it and launches its
  // installer. The version is not compared again.
  Result<InstallOutcome> download_and_install(const Release& release) const;

 private:
  void emit(const char* event, nimbo::json payload) const;
  Result<InstallOutcome> install(const Release& release) const;

  Settings settings_;
  EventSink events_;
  std::vector<std::pair<std::string, std::string>> headers_;
};

}  // namespace nimbo::updater
