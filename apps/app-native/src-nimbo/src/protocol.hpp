#pragma once
// Links of the application's URI scheme: registration for the current user
// (a freedesktop desktop entry and the default handler for
// x-scheme-handler/brelo), the link listener and the link handler.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nimbo/app.hpp"
#include "nimbo/single_instance.hpp"

namespace app::protocol {

inline constexpr const char* kScheme = "brelo";

// What handle_deep_link needs of the application, so it can be driven by
// fakes in tests.
struct LinkTarget {
  struct Window {
    std::function<nimbo::Result<bool>()> is_visible;
    std::function<nimbo::Result<void>()> set_focus;
  };
  std::function<std::vector<Window>()> windows;
  std::function<nimbo::Result<void>(const std::string& event, const std::string& payload)> emit;
};
LinkTarget link_target(const nimbo::AppHandle& app);

// One received link: log, focus the visible windows, "deeplink:received",
// and "auth:success" when the text contains "access_token".
nimbo::Result<void> handle_deep_link(const LinkTarget& target, const std::string& link);

// Quotes one Exec argument by the desktop-entry rules (quoting, then the
// string escapes, then "%%").
std::string desktop_exec_quote(const std::string& argument);
// Writes <data home>/applications/<identifier>.desktop and makes it the
// default handler of x-scheme-handler/<scheme> in that folder's mimeapps.list.
nimbo::Result<void> register_scheme(const std::filesystem::path& data_home, const std::string& identifier,
                                    const std::string& scheme, const std::filesystem::path& executable);
// $XDG_DATA_HOME or ~/.local/share.
nimbo::Result<std::filesystem::path> data_home();

// Registers the scheme with the listener thread as its handler, then emits a
// start-up link; start-up fails only when that emission fails.
nimbo::Result<void> register_deep_link(nimbo::AppHandle& app,
                                       std::shared_ptr<nimbo::single_instance::Listener> listener);

}  // namespace app::protocol
