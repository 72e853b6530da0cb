#pragma once
// app::updater: the update commands. check_for_update asks the cloud
// service whether a newer signed release exists; install_update downloads,
// verifies and launches its installer, after which the process ends with 0.
// Both send the signed-in user's access token as a bearer token. The HTTP
// work, the version comparison, the signature check and the installer launch
// are the framework's updater (nimbo/updater.hpp).
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "nimbo/app.hpp"
#include "nimbo/command.hpp"
#include "nimbo/context.hpp"
#include "nimbo/result.hpp"
#include "nimbo/updater.hpp"

namespace app::updater {

inline constexpr const char* kTarget = "app::updater";
inline constexpr const char* kEndpointPath = "/v1/releases/updater/{{target}}/{{arch}}/{{current_version}}";
inline constexpr const char* kAlreadyInstalling = "Update already installing";

// The update commands' managed state. The lock guards no data: holding it
// marks that an installation runs, so a second one fails at once.
struct State {
  std::mutex install_lock;
};

// The base address without its trailing "/"s, followed by the endpoint
// path; "Failed to parse updater endpoint URL: <parser's error>" when the
// result is no URL.
nimbo::Result<std::string> updater_endpoint(std::string_view base_url, std::string_view path = kEndpointPath);

// The update-signing public key of the build settings: the configured text
// (the base64 form), or else the text of the key file the profile names
// (the local profile's key is made at set-up, never committed). Empty when
// neither gives one: nothing can then be installed.
std::string configured_pubkey(const std::string& pubkey, const std::string& pubkey_file);

// The framework updater's settings from the application context.
nimbo::updater::Settings updater_settings(const nimbo::Context& context);

// {version, body}, in that order.
nimbo::json update_json(const nimbo::updater::Release& release);

// The shared check of both commands: an updater with the bearer header,
// then its check. The error text when the token cannot be a header value
// (no request is made) or the check fails.
nimbo::Result<nimbo::updater::Release> fetch_update(const nimbo::updater::Settings& settings,
                                                    const nimbo::updater::EventSink& events,
                                                    const std::string& access_token);

// check_for_update without the command layer: an Update when newer, null
// when not, or the error text.
nimbo::Result<nimbo::json> run_check_for_update(const nimbo::updater::Settings& settings,
                                                        const nimbo::updater::EventSink& events,
                                                        const std::string& access_token);

// Whether the release a check announced may be installed: it must be newer
// than the running version and the very version the user confirmed.
nimbo::Result<void> installable(const nimbo::updater::Release& release, std::string_view confirmed_version);

// install_update without the command layer: installs only an installable
// release (above). exit_process runs once an installer is launched (the real
// command ends the process with 0 there and never returns). Otherwise null
// when no installer was found, or the error text. The lock is released on
// every road that returns.
nimbo::Result<nimbo::json> run_install_update(State& state, const nimbo::updater::Settings& settings,
                                                      const nimbo::updater::EventSink& events,
                                                      const std::string& access_token,
                                                      std::string_view confirmed_version,
                                                      const std::function<void()>& exit_process);

// The commands, each a task of its own that settles the call.
void check_for_update(nimbo::AppHandle& app, nimbo::Invoke invoke);
void install_update(nimbo::AppHandle& app, nimbo::Invoke invoke);

}  // namespace app::updater
