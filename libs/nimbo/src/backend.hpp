#pragma once
// What the application core needs from a windowing backend (GTK 3 +
// WebKitGTK here). No toolkit type crosses this line, so another backend
// can take its place.
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app_core.hpp"
#include "nimbo/result.hpp"

namespace nimbo::detail::backend {

// Starts the toolkit on the calling thread, which becomes the main thread;
// an error when there is no display.
Result<void> init();
bool on_main_thread();
// Queues fn on the main loop; never runs it at once, never waits.
void post(std::function<void()> fn);
// False once the application's loop has ended: nothing posted runs any more.
bool loop_alive(const AppCore& core);

// Runs fn on the main thread and waits for its result: at once on the main
// thread, posted and waited for on any other.
template <class T>
Result<T> call(const AppCore& core, std::function<Result<T>()> fn) {
  if (on_main_thread()) return fn();
  if (!loop_alive(core)) return fail("the application has ended");
  auto done = std::make_shared<std::promise<Result<T>>>();
  auto result = done->get_future();
  post([done, fn = std::move(fn)]() mutable { done->set_value(fn()); });
  return result.get();
}

// The per-application backend: web context, asset scheme, automation.
Result<void> start(const std::shared_ptr<AppCore>& core);
Result<std::shared_ptr<WindowState>> create_window(const std::shared_ptr<AppCore>& core,
                                                   const WindowConfig& config);
Result<void> install_menu(const std::shared_ptr<AppCore>& core, const Menu& menu);
// The event loop; returns when quit() ran.
Result<void> run(AppCore& core);
void quit(AppCore& core);
// Destroys every window (a build that failed half-way).
void shutdown(AppCore& core);

const std::string& label(const WindowState& window);
// Evaluates window.__NIMBO__.dispatch(event, payload_text) in the window's
// page; posted, never waits.
void emit(const std::shared_ptr<WindowState>& window, const std::string& event, const std::string& payload_text);
// The same, then calls `heard` on the main thread with whether a listener of
// the page took the event (false for a page that is gone or not yet
// listening).
void emit_heard(const std::shared_ptr<WindowState>& window, const std::string& event, const std::string& payload_text,
                std::function<void(bool)> heard);

// The framework's own script interfaces: window, app, clipboard, dialog,
// shell, and http (whose dispatcher lives with the HTTP client).
std::vector<Plugin> builtin_plugins();

}  // namespace nimbo::detail::backend
