// The GTK main thread: start-up, the event loop, posting work to it, and the
// delivery of events to pages.
#include <exception>
#include <thread>

#include "backend.hpp"
#include "gtk/backend_state.hpp"
#include "gtk/paint_mode.hpp"
#include "nimbo/log.hpp"

namespace nimbo::detail {
namespace {

struct Toolkit {
  bool started = false;
  std::thread::id main_thread;
};

// GTK is started once per process, on one thread.
Toolkit& toolkit() {
  static Toolkit t;
  return t;
}

gboolean run_posted(gpointer data) {
  auto& fn = *static_cast<std::function<void()>*>(data);
  try {
    fn();
  } catch (const std::exception& e) {
    log::error("nimbo", "a task on the main thread failed: {}", e.what());
  } catch (...) {
    log::error("nimbo", "a task on the main thread failed");
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

namespace backend {

Result<void> init() {
  Toolkit& t = toolkit();
  if (t.started) {
    if (std::this_thread::get_id() != t.main_thread) return fail("the application must be built on the main thread");
    return {};
  }
  // Before GTK starts any thread, and before any web process inherits the environment.
  choose_paint_mode();
  // Windows are placed by position, which only X11 allows.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the X11 display (is DISPLAY set?)");
  t.started = true;
  t.main_thread = std::this_thread::get_id();
  return {};
}

bool on_main_thread() {
  const Toolkit& t = toolkit();
  return t.started && std::this_thread::get_id() == t.main_thread;
}

void post(std::function<void()> fn) {
  GSource* source = g_idle_source_new();
  // Above redraws and idle work, so calls from workers are not starved.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, new std::function<void()>(std::move(fn)),
                        [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

bool loop_alive(const AppCore& core) { return !core.backend || !core.backend->ended.load(); }

Result<void> run(AppCore& core) {
  if (!on_main_thread()) return fail("the event loop must run on the thread that built the application");
  if (!core.backend || !core.backend->loop) return fail("the application was not built");
  Backend& b = *core.backend;
  if (!b.quit_requested.load()) g_main_loop_run(b.loop.get());
  b.ended = true;
  return {};
}

void quit(AppCore& core) {
  if (!core.backend) return;
  core.backend->quit_requested = true;
  auto loop = core.backend->loop;
  post([loop] { g_main_loop_quit(loop.get()); });
}

void shutdown(AppCore& core) {
  for (auto& w : core.all_windows())
    if (w->alive && w->window) gtk_widget_destroy(w->window.get());
}

const std::string& label(const WindowState& window) { return window.label; }

namespace {

std::string dispatch_script(const std::string& event, const std::string& payload_text) {
  // Both go in as JSON string literals, so no text of theirs can end the call.
  auto literal = [](const std::string& s) {
    return nimbo::json(s).dump(-1, ' ', false, nimbo::json::error_handler_t::replace);
  };
  return "window.__NIMBO__?window.__NIMBO__.dispatch(" + literal(event) + "," + literal(payload_text) + "):0";
}

void on_dispatched(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::function<void(bool)>> heard(static_cast<std::function<void(bool)>*>(data));
  gtk::ErrorSlot error;
  auto value = gtk::Ref<JSCValue>::adopt(
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
  // A page that is gone, still loading or that threw counts as not heard.
  bool listened = value && jsc_value_is_number(value.get()) && jsc_value_to_int32(value.get()) > 0;
  (*heard)(listened);
}

}  // namespace

void emit(const std::shared_ptr<WindowState>& window, const std::string& event, const std::string& payload_text) {
  std::weak_ptr<WindowState> weak = window;
  post([weak, script = dispatch_script(event, payload_text)] {
    auto w = weak.lock();
    if (!w || !w->alive || !w->view) return;
    webkit_web_view_evaluate_javascript(w->view.get(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
}

void emit_heard(const std::shared_ptr<WindowState>& window, const std::string& event, const std::string& payload_text,
                std::function<void(bool)> heard) {
  std::weak_ptr<WindowState> weak = window;
  post([weak, script = dispatch_script(event, payload_text), heard = std::move(heard)]() mutable {
    auto w = weak.lock();
    if (!w || !w->alive || !w->view) return heard(false);
    webkit_web_view_evaluate_javascript(w->view.get(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, on_dispatched,
                                        new std::function<void(bool)>(std::move(heard)));
  });
}

}  // namespace backend
}  // namespace nimbo::detail
