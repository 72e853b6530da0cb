#pragma once
// Links of the application's URI scheme: registration for the current user
// (a freedesktop desktop entry and the default handler for
// x-scheme-handler/brelo), the link listener and the link handler.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nimbo/app.hpp"
#include "nimbo/single_instance.hpp"

namespace app::protocol {

inline constexpr const char* kScheme = "brelo";

// Launch links (those carrying "access_token") that reach the host while
// the side panel's page cannot take them in: before it has loaded, while it
// restores the session, or while nobody is signed in. The page opens the
// inbox when it can handle a launch and takes what was kept, each link once;
// while the inbox is open, links go to the page as events at once.
class LinkInbox {
 public:
  // True when the link is to be sent now; false when it has been kept.
  bool offer(const std::string& link);
  // Opens the inbox and hands over (and forgets) the links kept so far.
  std::vector<std::string> open();
  void close();

 private:
  std::mutex mu_;
  bool open_ = false;
  std::vector<std::string> kept_;
};

// What handle_deep_link needs of the application, so it can be driven by
// fakes in tests.
struct LinkTarget {
  struct Window {
    std::function<nimbo::Result<bool>()> is_visible;
    std::function<nimbo::Result<void>()> set_focus;
  };
  std::function<std::vector<Window>()> windows;
  std::function<nimbo::Result<void>(const std::string& event, const std::string& payload)> emit;
  // Without an inbox every launch link is sent at once.
  std::shared_ptr<LinkInbox> inbox;
};
LinkTarget link_target(const nimbo::AppHandle& app);

// One received link: log, focus the visible windows, "deeplink:received",
// and "auth:success" when the text contains "access_token" and the inbox is
// open (otherwise the link is kept there).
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
// start-up link as "deeplink:received" and keeps it in the inbox (managed
// state) when it is a launch; start-up fails only when that emission fails.
nimbo::Result<void> register_deep_link(nimbo::AppHandle& app,
                                       std::shared_ptr<nimbo::single_instance::Listener> listener);

// Commands of the side panel's page: "open_link_inbox" answers the kept
// links (a list of texts), "close_link_inbox" null. A call from any other
// window changes nothing and gets an empty list (or null): the splash page
// is gone seconds later and would take the links with it.
void open_link_inbox(const nimbo::AppHandle& app, const nimbo::Invoke& invoke);
void close_link_inbox(const nimbo::AppHandle& app, const nimbo::Invoke& invoke);

}  // namespace app::protocol
