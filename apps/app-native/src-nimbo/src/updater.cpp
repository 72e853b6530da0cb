/*
 * Checks for updates and installs them on behalf of the page. Both commands pass through
 * spawn_command, which runs them on a task, reads the access token and settles the call with the
 * result or the error text. They then build the updater settings from the application context and
 * a fresh updater carrying the token. A check answers null or the new version with its notes; an
 * install takes the lock, checks again, compares the offer with the version the user confirmed,
 * and only then downloads. configured_pubkey supplies the context's key when build_context runs.
 */
#include "updater.hpp"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <utility>

#include "nimbo/http.hpp"
#include "nimbo/log.hpp"
#include "nimbo/runtime.hpp"

namespace app::updater {

// Trailing slashes of the base are dropped so that a path with one leading slash joins cleanly:
// base// and /path give base/path. No slash is added, so the path must bring its own. Parsing only
// validates; the joined text itself is returned.
nimbo::Result<std::string> updater_endpoint(std::string_view base_url, std::string_view path) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  std::string url = std::string(base_url) + std::string(path);
  auto parsed = nimbo::http::parse_url(url);
  if (!parsed) return nimbo::fail("Failed to parse updater endpoint URL: " + parsed.error());
  return url;
}

// The inline key wins over the file. With neither, the result is empty without a log line, while a
// file that cannot be opened is logged as a warning. The file's bytes are returned as they are,
// including a trailing newline.
std::string configured_pubkey(const std::string& pubkey, const std::string& pubkey_file) {
  if (!pubkey.empty()) return pubkey;
  if (pubkey_file.empty()) return {};
  std::ifstream in(pubkey_file, std::ios::binary);
  if (!in) {
    nimbo::log::warn(kTarget, "No update-signing public key at {}: updates cannot be installed", pubkey_file);
    return {};
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

nimbo::updater::Settings updater_settings(const nimbo::Context& context) {
  nimbo::updater::Settings s;
  s.endpoints = context.updater.endpoints;
  s.pubkey = context.updater.pubkey;
  s.install_mode = context.updater.install_mode;
  s.current_version = context.package.version;
  s.http_allow = context.http_allow;
  s.ca_file = context.http_ca_file;
  return s;
}

nimbo::json update_json(const nimbo::updater::Release& release) {
  nimbo::json out = nimbo::json::object();
  out["version"] = release.version;
  // Without notes the key is still present in the object, with null as its value.
  out["body"] = release.notes ? nimbo::json(*release.notes) : nimbo::json(nullptr);
  return out;
}

namespace {

nimbo::Result<nimbo::updater::Updater> make_updater(const nimbo::updater::Settings& settings,
                                                    const nimbo::updater::EventSink& events,
                                                    const std::string& access_token) {
  nimbo::updater::Updater updater(settings, events);
  if (auto header = updater.add_header("Authorization", "Bearer " + access_token); !header)
    return nimbo::fail(header.error());
  return updater;
}

}  // namespace

nimbo::Result<nimbo::updater::Release> fetch_update(const nimbo::updater::Settings& settings,
                                                    const nimbo::updater::EventSink& events,
                                                    const std::string& access_token) {
  auto updater = make_updater(settings, events, access_token);
  if (!updater) return nimbo::fail(updater.error());
  return updater->check();
}

nimbo::Result<nimbo::json> run_check_for_update(const nimbo::updater::Settings& settings,
                                                        const nimbo::updater::EventSink& events,
                                                        const std::string& access_token) {
  auto release = fetch_update(settings, events, access_token);
  if (!release) return nimbo::fail(release.error());
  // null tells the page that there is nothing to install; a failed check has already returned as
  // an error.
  if (!release->available) return nimbo::json(nullptr);
  return update_json(*release);
}

nimbo::Result<void> installable(const nimbo::updater::Release& release, std::string_view confirmed_version) {
  // The service could answer differently between the check the user saw and
  // this one: an older build must never replace the running one, and nothing
  // the user did not agree to is installed.
  if (!release.available)
    return nimbo::fail(fmt::format("Version {} is not newer than the running version {}; nothing was installed",
                                   release.version, release.current_version));
  auto offered = nimbo::updater::parse_version(release.version);
  auto confirmed = nimbo::updater::parse_version(confirmed_version);
  // Versions are compared after parsing, not as text, and one that does not parse on either side
  // counts as a mismatch.
  if (!offered || !confirmed || nimbo::updater::compare(*offered, *confirmed) != 0)
    return nimbo::fail(fmt::format("Version {} is offered, not the confirmed version {}; nothing was installed",
                                   release.version, confirmed_version));
  return {};
}

nimbo::Result<nimbo::json> run_install_update(State& state, const nimbo::updater::Settings& settings,
                                                      const nimbo::updater::EventSink& events,
                                                      const std::string& access_token,
                                                      std::string_view confirmed_version,
                                                      const std::function<void()>& exit_process) {
  // The lock is tried, not awaited: a second install fails at once instead of queueing behind the
  // first. It is held until this function returns, so it covers the check, the download and the
  // launch.
  std::unique_lock lock(state.install_lock, std::try_to_lock);
  if (!lock.owns_lock()) return nimbo::fail(kAlreadyInstalling);
  auto updater = make_updater(settings, events, access_token);
  if (!updater) return nimbo::fail(updater.error());
  // A new check is made because the release the user saw is not kept between commands; the release
  // checked here is the same object that is installed below.
  auto release = updater->check();
  if (!release) return nimbo::fail(release.error());
  if (auto ok = installable(*release, confirmed_version); !ok) {
    nimbo::log::warn(kTarget, "{}", ok.error());
    return nimbo::fail(ok.error());
  }
  auto outcome = updater->download_and_install(*release);
  if (!outcome) return nimbo::fail(outcome.error());
  // Any other outcome answers null and leaves the process running.
  if (*outcome == nimbo::updater::InstallOutcome::launched) {
    nimbo::log::info(kTarget, "Installer of version {} launched; exiting", release->version);
    exit_process();
  }
  return nimbo::json(nullptr);
}

namespace {

// The command layer: the token argument, then the command on a task of its
// own; the result or the error text settles the call.
template <class Run>
void spawn_command(const char* name, nimbo::Invoke invoke, Run run) {
  // The task can outlive this call, so it owns invoke and run; name is only a pointer and must
  // stay valid, as the string literals passed below do.
  nimbo::runtime::spawn([name, invoke = std::move(invoke), run = std::move(run)]() mutable {
    nimbo::Args args(name, invoke.args());
    auto token = args.string("accessToken");
    if (!token) {
      invoke.reject(nimbo::json(token.error()));
      return;
    }
    auto result = run(*token, args);
    if (result) {
      invoke.resolve(std::move(result.value()));
    } else {
      invoke.reject(nimbo::json(result.error()));
    }
  });
}

nimbo::updater::EventSink page_events(const nimbo::AppHandle& app) {
  // An emission that fails is ignored and does not interrupt the check or the installation.
  return [app](const std::string& event, const nimbo::json& payload) { (void)app.emit(event, payload); };
}

}  // namespace

void check_for_update(nimbo::AppHandle& app, nimbo::Invoke invoke) {
  spawn_command("check_for_update", std::move(invoke), [app](const std::string& token, nimbo::Args&) {
    return run_check_for_update(updater_settings(app.context()), page_events(app), token);
  });
}

void install_update(nimbo::AppHandle& app, nimbo::Invoke invoke) {
  spawn_command("install_update", std::move(invoke),
                [app](const std::string& token, nimbo::Args& args) -> nimbo::Result<nimbo::json> {
    // The version the user confirmed in the dialog.
    auto version = args.string("version");
    if (!version) return nimbo::fail(version.error());
    // The state holds the install lock and must be the managed one, so that concurrent calls
    // contend for the same lock.
    auto state = app.state<State>();
    if (!state) return nimbo::fail("The update state is not managed");
    // A launched installer ends the process here; the call never settles.
    return run_install_update(*state, updater_settings(app.context()), page_events(app), token, *version,
                              [app] { app.exit(0); });
  });
}

}  // namespace app::updater
