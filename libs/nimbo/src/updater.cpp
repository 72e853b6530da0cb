// The framework's updater (see include/nimbo/updater.hpp for the installer
// road on this system): the check and the install, over the host's HTTP
// client with its allow-list.
#include "nimbo/updater.hpp"

#include <stdlib.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "nimbo/http.hpp"
#include "nimbo/log.hpp"
#include "updater_text.hpp"

namespace nimbo::updater {
namespace {

// Asks the configured endpoints for a release and, on a separate call, downloads and starts its
// installer. The check walks the endpoints in order until one gives a decisive answer. The install
// takes that release through download, signature check, unpacking and launch, and each stage must
// succeed before the next begins. Both roads send the same extra headers, keep to the same
// allow-list and tell the host about progress through the event sink.
constexpr const char* kTarget = "nimbo";

using detail::base64_decode;

// A private new folder for one installation.
Result<std::filesystem::path> make_private_dir(const std::filesystem::path& parent) {
  std::error_code ec;
  std::filesystem::path base = parent.empty() ? std::filesystem::temp_directory_path(ec) : parent;
  // ec can be set only by the lookup of the system's temporary folder; a given parent is used as
  // it is.
  if (ec) return fail(fmt::format("no temporary folder: {}", ec.message()));
  std::string pattern = (base / "nimbo-update-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern holds the real folder name afterwards.
  // It makes a new folder with mode 0700 and does not reuse an existing one.
  if (::mkdtemp(pattern.data()) == nullptr)
    return fail(fmt::format("cannot create a folder in {}: {}", base.string(), std::strerror(errno)));
  return std::filesystem::path(pattern);
}

// Errors are dropped, since the callers are already returning a result that matters more than a
// leftover folder.
void remove_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace

Updater::Updater(Settings settings, EventSink events) : settings_(std::move(settings)), events_(std::move(events)) {}

// A header is checked once, when it is added; a refused one is not stored. Stored headers go out
// with both the check and the download, so add them before either call.
Result<void> Updater::add_header(std::string name, std::string value) {
  if (auto checked = http::check_header(name, value); !checked) return checked;
  headers_.emplace_back(std::move(name), std::move(value));
  return {};
}

void Updater::emit(const char* event, nimbo::json payload) const {
  // The sink is optional; without one, events are dropped.
  if (events_) events_(event, payload);
}

// A failed request or a status outside 200 to 299 moves on to the next endpoint. A 204, or a
// manifest that cannot be used, ends the check at once, even when more endpoints remain.
Result<Release> Updater::check() const {
  auto current = parse_version(settings_.current_version);
  if (!current) return fail(fmt::format("The running version is not a semantic version: {}", settings_.current_version));
  http::AllowList allow(settings_.http_allow);
  auto report = [&](const std::string& error) {
    emit(kEventStatus, {{"status", "ERROR"}, {"error", error}});
    return fail(error);
  };

  for (const auto& endpoint : settings_.endpoints) {
    http::Request request;
    // The version is sent in its parsed form, so a setting of "v1.2.0" is asked for as "1.2.0".
    request.url = expand_endpoint(endpoint, settings_.target, settings_.arch, current->text());
    request.headers = headers_;
    request.headers.emplace_back("Accept", "application/json");
    request.headers.emplace_back("User-Agent", "nimbo-updater/" + current->text());
    // The request holds a pointer to allow, which therefore lives outside the loop.
    request.allow = &allow;
    request.ca_file = settings_.ca_file;
    request.max_redirects = 5;
    request.connect_timeout_ms = settings_.connect_timeout_ms;
    request.stall_timeout_ms = settings_.stall_timeout_ms;
    auto response = http::send(request);
    if (!response) {
      log::warn(kTarget, "Update endpoint {} failed: {}", request.url, response.error());
      continue;
    }
    // Has to come before the range test, since 204 lies inside 200 to 299 and has no body to
    // parse.
    if (response->status == 204) return report(kNoUpdates);
    if (response->status < 200 || response->status > 299) {
      log::warn(kTarget, "Update endpoint {} answered {}", request.url, response->status);
      continue;
    }
    auto release = parse_manifest(response->body, settings_.target, settings_.arch, *current);
    if (!release) return report(release.error());
    if (release->available) {
      emit(kEventUpdateAvailable, {{"version", release->version},
                                   {"date", release->pub_date ? nimbo::json(*release->pub_date) : nullptr},
                                   {"body", release->notes ? nimbo::json(*release->notes) : nullptr}});
    } else {
      emit(kEventStatus, {{"status", "UPTODATE"}});
    }
    // Returned whether or not it is newer; the caller tells the two apart by available.
    return release;
  }
  // Reached when no endpoint gave a usable answer, and also when the list of endpoints is empty.
  return report(kNoReleaseJson);
}

// Wraps install() in its opening and closing events. A good run sends PENDING, download progress,
// DOWNLOADED and DONE; a failure at any stage ends with ERROR. DONE is also sent when the archive
// held no installer, because that is an outcome and not an error.
Result<InstallOutcome> Updater::download_and_install(const Release& release) const {
  emit(kEventStatus, {{"status", "PENDING"}});
  auto outcome = install(release);
  if (!outcome) {
    emit(kEventStatus, {{"status", "ERROR"}, {"error", outcome.error()}});
    return outcome;
  }
  emit(kEventStatus, {{"status", "DONE"}});
  return outcome;
}

Result<InstallOutcome> Updater::install(const Release& release) const {
  // Without a usable key nothing can be trusted, so nothing is fetched.
  auto key = decode_public_key(settings_.pubkey);
  if (!key) return fail(fmt::format("The update-signing public key is not usable: {}", key.error()));

  http::AllowList allow(settings_.http_allow);
  http::Request request;
  request.url = release.download_url;
  request.headers = headers_;
  request.headers.emplace_back("Accept", "application/octet-stream");
  request.headers.emplace_back("User-Agent", "nimbo-updater/" + settings_.current_version);
  // The lengths in the progress events are those of the bytes on the wire.
  request.headers.emplace_back("Accept-Encoding", "identity");
  request.allow = &allow;
  request.ca_file = settings_.ca_file;
  request.max_redirects = 5;
  request.connect_timeout_ms = settings_.connect_timeout_ms;
  request.stall_timeout_ms = settings_.stall_timeout_ms;
  // contentLength is null when the total is not known, so a listener cannot count on computing a
  // percentage.
  request.on_body_chunk = [this](std::size_t length, std::optional<std::uint64_t> content_length) {
    emit(kEventDownloadProgress,
         {{"chunkLength", length},
          {"contentLength", content_length ? nimbo::json(*content_length) : nullptr}});
  };
  auto response = http::send(request);
  if (!response) return fail(fmt::format("Download request failed: {}", response.error()));
  if (response->status < 200 || response->status > 299) {
    std::string reason(http::reason_phrase(response->status));
    return fail(fmt::format("Download request failed with status: {}{}{}", response->status,
                            reason.empty() ? "" : " ", reason));
  }
  emit(kEventStatus, {{"status", "DOWNLOADED"}});

  // The refusal reaches the page only as the dialog's general failure, so the
  // log is where a signature problem can be told from a network one.
  auto refuse = [&](const std::string& error) {
    log::warn(kTarget, "Update {} refused: the signature check failed: {}", release.version, error);
    return fail(error);
  };
  auto minisig = base64_decode(release.signature);
  if (!minisig) return refuse("The signature could not be decoded: it is not base64 text");
  // The whole body is verified before the archive reader sees any of it. Moving the unpacking
  // ahead of this step would write unverified content to disk.
  if (auto verified = verify_signature(response->body, *minisig, *key); !verified) return refuse(verified.error());

  if (release.with_elevated_task)
    log::debug(kTarget, "An elevated installation was asked for; this system has no elevated task to run");
  auto dir = make_private_dir(settings_.temp_dir);
  if (!dir) return fail(dir.error());
  if (auto unpacked = unpack_archive(response->body, *dir); !unpacked) {
    // Unpacking can stop partway, so the folder may already hold some entries.
    remove_dir(*dir);
    return fail(fmt::format("The update archive could not be unpacked: {}", unpacked.error()));
  }
  auto installer = find_installer(*dir);
  if (!installer) {
    remove_dir(*dir);
    log::info(kTarget, "The update archive holds no installer for this system");
    return InstallOutcome::no_installer;
  }
  // After a successful start the folder is left in place, because the installer runs from it.
  auto launched = launch_installer(*installer, installer_args(settings_.install_mode));
  if (!launched) {
    remove_dir(*dir);
    return fail(launched.error());
  }
  log::info(kTarget, "Update installer {} started (process {})", installer->filename().string(), *launched);
  return InstallOutcome::launched;
}

}  // namespace nimbo::updater
