// The application builder, the running application and its handle, and the
// routing of the pages' calls to plugins and to the application.
#include "nimbo/app.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>

#include "app_core.hpp"
#include "backend.hpp"
#include "nimbo/log.hpp"

namespace nimbo {
namespace detail {

// The returned pointer shares ownership, so the state stays valid for the caller even if
// remove_window drops it from the table right after the lock is released. An unknown label gives
// null.
std::shared_ptr<WindowState> AppCore::find_window(const std::string& label) const {
  std::lock_guard lock(windows_mu_);
  for (const auto& w : windows_)
    if (backend::label(*w) == label) return w;
  return nullptr;
}

// Hands out a copy made under the lock, so callers can loop over the windows and call the backend
// without holding windows_mu_. The mutex is not recursive, and a call that came back into the
// table while it was held would deadlock.
std::vector<std::shared_ptr<WindowState>> AppCore::all_windows() const {
  std::lock_guard lock(windows_mu_);
  return windows_;
}

// Labels are not compared here. Builder::build looks for a duplicate before it creates a window,
// and find_window would return the older of two equal labels.
void AppCore::add_window(std::shared_ptr<WindowState> window) {
  std::lock_guard lock(windows_mu_);
  windows_.push_back(std::move(window));
}

// Matches by address, not by label. Whether the table is empty is read under the same lock as the
// removal, so no add_window can slip in between. A pointer that is not in the table removes
// nothing, and the answer still tells whether the table is empty.
bool AppCore::remove_window(const WindowState* window) {
  std::lock_guard lock(windows_mu_);
  std::erase_if(windows_, [&](const auto& w) { return w.get() == window; });
  return windows_.empty();
}

// The kernel separates the arguments with NUL bytes: "app\0--automation\0x\0" becomes {"app", "x"}
// with the flag seen. An empty argument between two NULs is kept as an empty string.
std::vector<std::string> command_line(bool* automation) {
  std::vector<std::string> args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    // The last argument may lack its NUL; it then runs to the end of the text.
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  // The test driver starts the host with this flag; it is never a link the
  // application should see, and a build without automation ignores it.
  bool flagged = false;
  // The search starts after the program name, which is therefore never removed. The check also
  // keeps std::next valid when the file could not be read and args is empty.
  if (!args.empty()) {
    auto first = std::next(args.begin());
    auto last = std::remove(first, args.end(), std::string("--automation"));
    // std::remove only moves the kept arguments forward and returns their new end, so this differs
    // from args.end() exactly when a flag was found. It has to be read before the erase.
    flagged = last != args.end();
    args.erase(last, args.end());
  }
#ifdef NIMBO_AUTOMATION
  if (automation) *automation = flagged;
#else
  if (automation) *automation = false;
#endif
  return args;
}

namespace {

// Turns an exception into a rejection, so the page still gets an answer. If the dispatcher had
// already settled the call before it threw, the reject does nothing, because an Invoke settles
// only once. `what` appears in the log only.
void dispatch_guarded(const char* what, const Dispatcher& dispatcher, AppHandle& handle, const Invoke& invoke) {
  // A dispatcher runs inside a toolkit callback: nothing may escape it.
  try {
    dispatcher(handle, invoke);
  } catch (const std::exception& e) {
    log::error("nimbo", "{} failed on {}: {}", what, invoke.command(), e.what());
    invoke.reject(std::string(e.what()));
  } catch (...) {
    log::error("nimbo", "{} failed on {}", what, invoke.command());
    invoke.reject(std::string("command failed: ") + invoke.command());
  }
}

}  // namespace

// For "plugin:window|show" the prefix takes 7 characters and the bar is at 13, so the plugin
// looked up is the 6 characters "window". The invoke is passed on unchanged: the plugin's
// dispatcher sees the full command name, prefix included.
void route(const std::shared_ptr<AppCore>& core, Invoke invoke) {
  static constexpr std::string_view kPrefix = "plugin:";
  const std::string& cmd = invoke.command();
  AppHandle handle(core);
  // compare clamps its range, so a name shorter than the prefix is simply unequal and goes to the
  // application's dispatcher.
  if (cmd.compare(0, kPrefix.size(), kPrefix) == 0) {
    std::size_t bar = cmd.find('|', kPrefix.size());
    if (bar == std::string::npos) {
      invoke.reject(command_not_found(cmd));
      return;
    }
    auto it = core->plugins.find(cmd.substr(kPrefix.size(), bar - kPrefix.size()));
    // A plugin may be registered without a dispatcher, for its setup alone; the page then gets the
    // same answer as for an unknown plugin.
    if (it == core->plugins.end() || !it->second.dispatch) {
      invoke.reject(command_not_found(cmd));
      return;
    }
    dispatch_guarded("plugin", it->second.dispatch, handle, invoke);
    return;
  }
  if (!core->dispatcher) {
    invoke.reject(command_not_found(cmd));
    return;
  }
  dispatch_guarded("command dispatcher", core->dispatcher, handle, invoke);
}

}  // namespace detail

// ---------------------------------------------------------------- AppHandle

AppHandle::AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

std::shared_ptr<detail::AppCore> detail::core_of(const AppHandle& app) { return app.core_; }

// Builds a core without initialising the toolkit: it has a context but no backend, plugins or
// windows. get_window then finds nothing and emit succeeds without reaching anyone.
AppHandle headless_app(Context context) {
  auto core = std::make_shared<detail::AppCore>();
  core->context = std::move(context);
  return AppHandle(std::move(core));
}

std::optional<Window> AppHandle::get_window(const std::string& label) const {
  auto w = core_->find_window(label);
  if (!w) return std::nullopt;
  return Window(std::move(w));
}

std::vector<Window> AppHandle::windows() const {
  std::vector<Window> out;
  for (auto& w : core_->all_windows()) out.emplace_back(w);
  return out;
}

namespace {
// An indent of -1 keeps the text on one line, and bytes that are not UTF-8 become the replacement
// character.
std::string payload_text(const nimbo::json& payload) {
  // Invalid UTF-8 in a payload must not throw on an emitting thread.
  return payload.dump(-1, ' ', false, nimbo::json::error_handler_t::replace);
}
}  // namespace

// The payload is serialised once for all windows. The windows are those of the moment of the call:
// one added later misses the event, and having none at all still counts as success.
Result<void> AppHandle::emit(const std::string& event, const nimbo::json& payload) const {
  std::string text = payload_text(payload);
  for (auto& w : core_->all_windows()) detail::backend::emit(w, event, text);
  return {};
}

// Unlike emit, an unknown label is an error here. Success means the event was handed to the
// backend, not that a listener took it.
Result<void> AppHandle::emit_to(const std::string& label, const std::string& event,
                                const nimbo::json& payload) const {
  auto w = core_->find_window(label);
  if (!w) return fail("window " + label + " not found");
  detail::backend::emit(w, event, payload_text(payload));
  return {};
}

const Context& AppHandle::context() const { return core_->context; }
const std::vector<std::string>& AppHandle::args() const { return core_->args; }
std::shared_ptr<const UserFiles> AppHandle::user_files() const { return core_->user_files; }

Result<std::filesystem::path> AppHandle::local_data_dir() const {
  return resolve_local_data_dir(core_->context.package.identifier);
}
Result<std::filesystem::path> AppHandle::log_dir() const { return resolve_log_dir(core_->context.package.identifier); }

// Always queued, even when called on the main thread, so fn must not be expected to have run when
// this returns.
void AppHandle::run_on_main(std::function<void()> fn) const { detail::backend::post(std::move(fn)); }

void AppHandle::quit() const { detail::backend::quit(*core_); }

// The hook runs on the calling thread and can keep the application alive through request.prevent.
// Without a hook the loop is told to quit right away.
void AppHandle::request_exit() const {
  ExitRequest request;
  if (core_->exit_hook) {
    AppHandle self(core_);
    try {
      core_->exit_hook(self, request);
    } catch (const std::exception& e) {
      log::error("nimbo", "the exit-requested hook failed: {}", e.what());
      // The hook may have set prevent before it threw; clearing it means a failing hook cannot
      // block the exit.
      request.prevent = false;
    } catch (...) {
      log::error("nimbo", "the exit-requested hook failed");
      request.prevent = false;
    }
  }
  if (!request.prevent) detail::backend::quit(*core_);
}

void AppHandle::exit(int code) const {
  // Worker threads may still hold locks or run tasks: end at once, without
  // static destructors, once what was written is out.
  log::flush();
  // _exit skips the stdio clean-up, so buffered output of every open stream has to be written
  // here.
  std::fflush(nullptr);
  ::_exit(code);
}

StateMap& AppHandle::states() const { return core_->states; }

// ---------------------------------------------------------------------- App

App::App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
AppHandle App::handle() const { return AppHandle(core_); }
Result<void> App::run() { return detail::backend::run(*core_); }

// ------------------------------------------------------------------ Builder

Builder::Builder() = default;

// Plugins accumulate, and names are checked only in build().
Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}
// This setter and the ones below overwrite: a second call replaces the earlier value.
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::menu(Menu menu) {
  menu_ = std::move(menu);
  return *this;
}
Builder& Builder::on_menu_event(MenuEventHook hook) {
  menu_hook_ = std::move(hook);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHook hook) {
  window_hook_ = std::move(hook);
  return *this;
}
Builder& Builder::on_exit_requested(ExitRequestedHook hook) {
  exit_hook_ = std::move(hook);
  return *this;
}
Builder& Builder::invoke_handler(Dispatcher dispatcher) {
  dispatcher_ = std::move(dispatcher);
  return *this;
}

// The order matters: toolkit, core, plugin setup, pending state, backend, windows, menu, and last
// the application's own setup. The first error ends the build.
Result<App> Builder::build(Context context) {
  if (auto r = detail::backend::init(); !r) return fail(r.error());

  auto core = std::make_shared<detail::AppCore>();
  core->context = std::move(context);
  core->args = detail::command_line(&core->automation);
  // Hooks are copied in before any window exists that could trigger them.
  core->dispatcher = dispatcher_;
  core->menu_hook = menu_hook_;
  core->window_hook = window_hook_;
  core->exit_hook = exit_hook_;
  core->menu = menu_;

  // Built-in plugins go in first, so an application plugin that reuses one of their names is the
  // one refused as a duplicate.
  std::vector<Plugin> all = detail::backend::builtin_plugins();
  all.insert(all.end(), plugins_.begin(), plugins_.end());
  for (auto& p : all) {
    std::string name = p.name;
    // route cuts the name at the first bar, so a plugin called "a|b" could never be reached.
    if (name.empty() || name.find('|') != std::string::npos) return fail("invalid plugin name `" + name + "`");
    if (!core->plugins.emplace(name, std::move(p)).second) return fail("plugin `" + name + "` is registered twice");
  }

  AppHandle handle(core);
  // Runs in name order, not in the order of registration, and before any configured window is
  // created.
  for (auto& [name, p] : core->plugins) {
    if (!p.setup) continue;
    auto r = p.setup(handle);
    if (!r) return fail("plugin " + name + " failed to initialise: " + r.error());
  }
  for (auto& apply : pending_state_) apply(handle);

  // From here on the backend may hold windows, so errors go through this to destroy them. The
  // earlier errors return directly.
  auto failed = [&](const std::string& message) -> Result<App> {
    detail::backend::shutdown(*core);
    return fail(message);
  };
  if (auto r = detail::backend::start(core); !r) return failed(r.error());
  for (const auto& config : core->context.windows) {
    // find_window stops at the first match, so a second window with this label could never be
    // looked up.
    if (core->find_window(config.label)) return failed("a window labelled " + config.label + " already exists");
    auto w = detail::backend::create_window(core, config);
    if (!w) return failed(w.error());
  }
  if (core->menu) {
    if (auto r = detail::backend::install_menu(core, *core->menu); !r) return failed(r.error());
  }
  // Runs last so that the hook can already find the configured windows by label.
  if (setup_) {
    auto r = setup_(handle);
    if (!r) return failed(r.error());
  }
  return App(core);
}

}  // namespace nimbo
