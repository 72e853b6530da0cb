/*
 * Builds the window menu and carries out the items that have a custom id. An id passes from
 * handle_menu_event through help_page, which looks up its address in the settings, to a detached
 * thread that calls open_in_browser. That call uses the opener installed through
 * set_browser_opener, or the system browser when none is installed. Exit requests take their own
 * path: while the main window exists they are refused and its page is asked instead.
 */
#include "menu.hpp"

#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "app.hpp"
#include "nimbo/shell.hpp"
#include "settings.hpp"

namespace app::menu {

namespace {
// Guards opener, which open_in_browser reads on the detached thread started by handle_menu_event.
std::mutex opener_mutex;
BrowserOpener opener;
}  // namespace

nimbo::Menu build_menu() {
  using nimbo::MenuItem;
  using nimbo::NativeItem;
  nimbo::Menu m;
  m.submenus = {
      MenuItem::submenu("About", {MenuItem::native_item(NativeItem::About, "MARVEK"), MenuItem::separator(),
                                  MenuItem::native_item(NativeItem::Quit)}),
      MenuItem::submenu("File", {MenuItem::custom("new_consultation", "New Consultation")}),
      MenuItem::submenu("Edit", {MenuItem::native_item(NativeItem::Undo), MenuItem::native_item(NativeItem::Redo),
                                 MenuItem::separator(), MenuItem::native_item(NativeItem::Cut),
                                 MenuItem::native_item(NativeItem::Copy), MenuItem::native_item(NativeItem::Paste),
                                 MenuItem::separator(), MenuItem::native_item(NativeItem::SelectAll),
                                 MenuItem::separator(), MenuItem::native_item(NativeItem::Hide),
                                 MenuItem::native_item(NativeItem::HideOthers)}),
      MenuItem::submenu("Help", {MenuItem::custom("report_issue", "Report an Issue"),
                                 MenuItem::custom("feedback", "Give Feedback"), MenuItem::custom("faqs", "FAQs")}),
  };
  return m;
}

std::string help_page(const std::string& id) {
  const auto& fe = settings().at("frontend");
  if (id == "faqs") return fe.at("faq_url");
  if (id == "feedback" || id == "report_issue") return fe.at("feedback_url");
  return {};
}

void set_browser_opener(BrowserOpener o) {
  std::lock_guard lock(opener_mutex);
  opener = std::move(o);
}

void open_in_browser(const std::string& url) {
  {
    // The lock stays held while opener runs, so set_browser_opener waits for a call in progress.
    // An opener must not call back into either function, because the mutex is not recursive.
    std::lock_guard lock(opener_mutex);
    if (opener) {
      opener(url);
      return;
    }
  }
  (void)nimbo::open_in_system_browser(url);
}

void handle_exit_requested(nimbo::AppHandle& app, nimbo::ExitRequest& request) {
  auto main = app.get_window("main");
  if (!main) return;  // nothing left to ask: the loop ends
  request.prevent = true;
  ask_page_to_quit(*main);
}

void handle_menu_event(nimbo::AppHandle&, const std::string& id) {
  const std::string page = help_page(id);
  if (page.empty()) {
    std::printf("Unhandled menu event: %s\n", id.c_str());
    std::fflush(stdout);
    return;
  }
  try {
    // The thread takes its own copy of page, since this function returns without waiting for it.
    std::thread([page] { open_in_browser(page); }).detach();
  } catch (const std::system_error&) {
    // No thread for the page: the page does not open and the app goes on.
  }
}

}  // namespace app::menu
