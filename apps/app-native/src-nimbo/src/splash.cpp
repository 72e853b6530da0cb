#include "splash.hpp"

#include <system_error>
#include <thread>

#include "nimbo/log.hpp"

namespace app::splash {

nimbo::Result<void> setup_splash(nimbo::AppHandle& app) {
  auto main = app.get_window("main");
  if (!main) return nimbo::fail("Missing main window");
  auto splash = app.get_window("splash");
  if (!splash) return nimbo::fail("Missing splash window");
  if (!splash->show().ok()) return nimbo::fail("Failed to show splash window");
  // The frameless side panel gets its shadow from the window manager here;
  // all that needs checking is that it is a native window at all.
  auto handle = main->native_handle();
  if (!handle.ok() || handle->kind != "x11") return nimbo::fail("Unsupported platform!");
  try {
    std::thread(finish_splash, *splash, *main, kDelay).detach();
  } catch (const std::system_error&) {
    return nimbo::fail("failed to spawn thread");
  }
  return {};
}

void finish_splash(nimbo::Window splash, nimbo::Window main, std::chrono::nanoseconds delay) {
  std::this_thread::sleep_for(delay);
  if (!main.show().ok()) {
    nimbo::log::error("app", "Failed to show main window");
    return;
  }
  if (!splash.close().ok()) nimbo::log::error("app", "Failed to close splash window");
}

}  // namespace app::splash
