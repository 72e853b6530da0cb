#pragma once
// The application builder, the application handle and plugins.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "nimbo/command.hpp"
#include "nimbo/context.hpp"
#include "nimbo/menu.hpp"
#include "nimbo/json.hpp"
#include "nimbo/result.hpp"
#include "nimbo/user_files.hpp"
#include "nimbo/window.hpp"

namespace nimbo {

class AppHandle;

using Dispatcher = std::function<void(AppHandle&, Invoke)>;
using SetupHook = std::function<Result<void>(AppHandle&)>;
using MenuEventHook = std::function<void(AppHandle&, const std::string& id)>;
using WindowEventHook = std::function<void(AppHandle&, Window&, const WindowEvent&)>;

// The menu's Quit or its key: the hook may keep the application running
// (to ask the page first) by setting `prevent`.
struct ExitRequest {
  bool prevent = false;
};
using ExitRequestedHook = std::function<void(AppHandle&, ExitRequest&)>;

// A plugin: its commands arrive as "plugin:<name>|<cmd>".
struct Plugin {
  std::string name;
  Dispatcher dispatch;
  SetupHook setup;  // may be empty
};

// Per-type managed state, shared by the whole process.
class StateMap {
 public:
  // False (and the new value dropped) when a value of that type is managed.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mu_);
    return map_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value))).second;
  }
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mu_);
    auto it = map_.find(std::type_index(typeid(T)));
    return it == map_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> map_;
};

namespace detail {
struct AppCore;
std::shared_ptr<AppCore> core_of(const AppHandle& app);
}  // namespace detail

// A cheap, copyable handle to the running application; valid on every thread.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<detail::AppCore> core);

  std::optional<Window> get_window(const std::string& label) const;
  std::vector<Window> windows() const;

  // Events: the payload is JSON; to every window, or to one.
  Result<void> emit(const std::string& event, const nimbo::json& payload) const;
  Result<void> emit_to(const std::string& label, const std::string& event, const nimbo::json& payload) const;

  template <class T>
  bool manage(std::shared_ptr<T> value) const {
    return states().manage<T>(std::move(value));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return states().get<T>();
  }

  const Context& context() const;
  const std::vector<std::string>& args() const;  // command line, program name first
  // Files the user dropped on a window in this run.
  std::shared_ptr<const UserFiles> user_files() const;

  Result<std::filesystem::path> local_data_dir() const;
  Result<std::filesystem::path> log_dir() const;

  // Posts fn to the event loop; never waits.
  void run_on_main(std::function<void()> fn) const;
  // Ends the event loop.
  void quit() const;
  // The menu's Quit: asks the exit-requested hook, then ends the event loop
  // unless the hook kept the application running.
  void request_exit() const;
  // Flushes the log and ends the process with code, at once.
  [[noreturn]] void exit(int code) const;

 private:
  friend std::shared_ptr<detail::AppCore> detail::core_of(const AppHandle& app);
  StateMap& states() const;
  std::shared_ptr<detail::AppCore> core_;
};

class App {
 public:
  explicit App(std::shared_ptr<detail::AppCore> core);
  AppHandle handle() const;
  // Runs the event loop until it ends; an error when it cannot run.
  Result<void> run();

 private:
  std::shared_ptr<detail::AppCore> core_;
};

class Builder {
 public:
  Builder();
  Builder& plugin(Plugin plugin);
  Builder& setup(SetupHook hook);
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    pending_state_.push_back([value](AppHandle& h) { h.manage<T>(value); });
    return *this;
  }
  Builder& menu(Menu menu);
  Builder& on_menu_event(MenuEventHook hook);
  Builder& on_window_event(WindowEventHook hook);
  Builder& on_exit_requested(ExitRequestedHook hook);
  Builder& invoke_handler(Dispatcher dispatcher);
  // Initialises the plugins, creates the windows (hidden as configured) and
  // runs the setup hook.
  Result<App> build(Context context);

 private:
  std::vector<Plugin> plugins_;
  SetupHook setup_;
  std::vector<std::function<void(AppHandle&)>> pending_state_;
  std::optional<Menu> menu_;
  MenuEventHook menu_hook_;
  WindowEventHook window_hook_;
  ExitRequestedHook exit_hook_;
  Dispatcher dispatcher_;
};

// A handle over an application without windows or a toolkit, holding only
// the context: for tests of commands that never touch a window.
AppHandle headless_app(Context context);

// Resolution of the application's folders: the local-data folder is
// $XDG_DATA_HOME/<identifier> (~/.local/share/<identifier>), the log folder
// "logs" inside it.
Result<std::filesystem::path> resolve_local_data_dir(const std::string& identifier);
Result<std::filesystem::path> resolve_log_dir(const std::string& identifier);

}  // namespace nimbo
