#pragma once
// The window menu and the handler of its own items.
#include <functional>
#include <string>
#include <vector>

#include "nimbo/app.hpp"
#include "nimbo/menu.hpp"

namespace app::menu {

nimbo::Menu build_menu();
void handle_menu_event(nimbo::AppHandle& app, const std::string& id);
// The native Quit and Ctrl+Q: like the title bar's Quit, they ask the page
// first rather than end a recording in progress.
void handle_exit_requested(nimbo::AppHandle& app, nimbo::ExitRequest& request);

// The page a Help item opens, or empty for any other id.
std::string help_page(const std::string& id);
// Opens an address in the system browser from an argument list (no shell).
using BrowserOpener = std::function<void(const std::string& url)>;
void set_browser_opener(BrowserOpener opener);
void open_in_browser(const std::string& url);

}  // namespace app::menu
