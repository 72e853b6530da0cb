#pragma once
// The shared state behind App, AppHandle and Window: the context, the
// plugins, the hooks and the window table. Toolkit-free; the backend keeps
// its own part behind `backend`.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nimbo/app.hpp"
#include "nimbo/user_files.hpp"

namespace nimbo::detail {

struct WindowState;  // defined by the backend
struct Backend;      // defined by the backend

struct AppCore {
  Context context;
  std::vector<std::string> args;  // program name first, "--automation" taken out
  bool automation = false;        // started with "--automation" in a build that allows it
  StateMap states;
  // Kept by name and initialised in the map's order.
  std::map<std::string, Plugin> plugins;
  Dispatcher dispatcher;
  MenuEventHook menu_hook;
  WindowEventHook window_hook;
  ExitRequestedHook exit_hook;
  std::optional<Menu> menu;
  std::shared_ptr<UserFiles> user_files = std::make_shared<UserFiles>();

  std::shared_ptr<Backend> backend;

  // Windows by label, in the order they were created.
  std::shared_ptr<WindowState> find_window(const std::string& label) const;
  std::vector<std::shared_ptr<WindowState>> all_windows() const;
  void add_window(std::shared_ptr<WindowState> window);
  // Returns true when no window is left.
  bool remove_window(const WindowState* window);

 private:
  mutable std::mutex windows_mu_;
  std::vector<std::shared_ptr<WindowState>> windows_;
};

// core_of(app) (declared with AppHandle): the core behind a handle.

// One call of a page, on the main thread: "plugin:<name>|<cmd>" goes to that
// plugin, every other name to the application's dispatcher.
void route(const std::shared_ptr<AppCore>& core, Invoke invoke);

// The command line of this process, "--automation" taken out; `automation`
// tells whether it was there.
std::vector<std::string> command_line(bool* automation);

}  // namespace nimbo::detail
