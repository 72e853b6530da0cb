// Windows: creation from WindowConfig, their events, geometry, and the
// Window handle whose operations run on the main thread.
#include <gdk/gdkx.h>

#include <cmath>
#include <exception>

#include "backend.hpp"
#include "gtk/backend_state.hpp"
#include "nimbo/log.hpp"

namespace nimbo::detail {
namespace {

// Ties a GTK toplevel and its web view to a shared WindowState. create_window builds the widgets,
// connects the signals and registers the state with the core; the signal handlers then find the
// state through a weak pointer and report to the application's hook. Widget operations on a Window
// go through on_window, or change_geometry where a result from the window manager is awaited, and
// both check on the main thread that the window still exists. An awaited change leaves a waiter in
// the state, finished by a matching configure event, the timeout or the window's destruction.
// on_destroy marks the state dead and releases its widgets.
constexpr guint kGeometryTimeoutMs = 500;

// Rounds to the nearest whole pixel, halves away from zero: 799.6 gives 800 and 2.5 gives 3.
int logical(double v) { return static_cast<int>(std::lround(v)); }

std::weak_ptr<WindowState>* weak_of(gpointer data) { return static_cast<std::weak_ptr<WindowState>*>(data); }

// Runs on behalf of GTK signal handlers, so no exception may leave it: it would unwind through
// GTK's C frames. Without a core or a hook the event is dropped.
void call_hook(WindowState& w, const WindowEvent& event) {
  auto core = app_of(w);
  if (!core || !core->window_hook) return;
  // The hook gets an owning handle, so the state is looked up by label. The pointer comparison
  // keeps an event of one window from being reported for another one registered under the same
  // label.
  auto self = core->find_window(w.label);
  if (!self || self.get() != &w) return;
  Window window(self);
  AppHandle app(core);
  try {
    core->window_hook(app, window, event);
  } catch (const std::exception& e) {
    log::error("nimbo", "the window-event hook failed: {}", e.what());
  } catch (...) {
    log::error("nimbo", "the window-event hook failed");
  }
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto w = weak_of(data)->lock();
  if (!w) return FALSE;
  // The flag is shared with the hook, which vetoes the close by setting it to true. TRUE then
  // stops GTK's default handling, which would destroy the widget.
  WindowEvent event{WindowEventKind::CloseRequested, std::make_shared<bool>(false)};
  call_hook(*w, event);
  return *event.prevent_close ? TRUE : FALSE;
}

void finish_waiters(WindowState& w) {
  // The list is emptied before any callback runs, so a callback that touches w.waiters cannot
  // disturb this loop. Each timeout is cancelled first, as its waiter is finished here.
  auto waiters = std::move(w.waiters);
  w.waiters.clear();
  for (auto& waiter : waiters) {
    waiter.timeout.cancel();
    if (waiter.done) waiter.done();
  }
}

void on_destroy(GtkWidget*, gpointer data) {
  auto w = weak_of(data)->lock();
  // The alive flag makes the teardown run once, even if the signal is emitted again.
  if (!w || !w->alive) return;
  // The hook sees the window while its label is still known.
  call_hook(*w, WindowEvent{WindowEventKind::Destroyed, nullptr});
  w->alive = false;
  // Threads blocked in change_geometry are released here; no configure event will come for this
  // window any more.
  finish_waiters(*w);
  w->drop.leave.cancel();
  auto core = app_of(*w);
  // The local w keeps the state valid after the core has let go of it. The answer tells whether
  // this was the last window, and is acted on only once the widgets are released.
  bool none_left = core ? core->remove_window(w.get()) : false;
  if (w->menu) gtk_widget_destroy(w->menu.get());
  w->menu.reset();
  w->view.reset();
  w->window.reset();
  // With no window left nothing can end the loop any more.
  if (none_left && core) backend::quit(*core);
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  if (auto w = weak_of(data)->lock()) call_hook(*w, WindowEvent{WindowEventKind::Focused, nullptr});
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  if (auto w = weak_of(data)->lock()) call_hook(*w, WindowEvent{WindowEventKind::Blurred, nullptr});
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto w = weak_of(data)->lock();
  if (!w || !w->alive) return FALSE;
  // The first event has nothing to be compared with, so it counts as both a move and a resize.
  bool moved = !w->configured || event->x != w->x || event->y != w->y;
  bool resized = !w->configured || event->width != w->width || event->height != w->height;
  w->configured = true;
  w->x = event->x;
  w->y = event->y;
  w->width = event->width;
  w->height = event->height;
  int fx = 0, fy = 0;
  // The event and GTK may give different origins for a decorated window: asked for y = 100 under a
  // 30 pixel title bar, the event can say 130 while GTK still says 100. A position waiter accepts
  // either pair, but x and y must come from the same one.
  gtk_window_get_position(GTK_WINDOW(w->window.get()), &fx, &fy);
  for (auto it = w->waiters.begin(); it != w->waiters.end();) {
    bool match = it->kind == GeometryWaiter::Kind::Size
                     ? (event->width == it->a && event->height == it->b)
                     : ((event->x == it->a && event->y == it->b) || (fx == it->a && fy == it->b));
    if (!match) {
      ++it;
      continue;
    }
    // The callback is taken out and the waiter erased before it is called, so it never runs twice.
    // The loop goes on, since one event can satisfy several waiters.
    auto done = std::move(it->done);
    it = w->waiters.erase(it);
    if (done) done();
  }
  if (moved) call_hook(*w, WindowEvent{WindowEventKind::Moved, nullptr});
  if (resized) call_hook(*w, WindowEvent{WindowEventKind::Resized, nullptr});
  return FALSE;
}

// What a timeout carries instead of a pointer to its waiter: the waiter may be finished and
// erased, or the window gone, before the timeout fires. The id then simply finds nothing.
struct WaiterKey {
  std::weak_ptr<WindowState> window;
  unsigned id;
};

// Registers a callback that runs once: on a configure event that matches a and b, after
// kGeometryTimeoutMs, or when the window is destroyed. The window manager may refuse or adjust a
// request, so without the timeout the callback could wait for good.
void wait_for_configure(WindowState& w, GeometryWaiter::Kind kind, int a, int b, std::function<void()> done) {
  GeometryWaiter& waiter = w.waiters.emplace_back();
  waiter.id = w.next_waiter++;
  waiter.kind = kind;
  waiter.a = a;
  waiter.b = b;
  waiter.done = std::move(done);
  auto key = new WaiterKey{w.weak_from_this(), waiter.id};
  // GLib calls the last argument whichever way the source ends, so the key is freed both after
  // firing and after a cancel.
  waiter.timeout = gtk::SourceId(g_timeout_add_full(
      G_PRIORITY_DEFAULT, kGeometryTimeoutMs,
      [](gpointer p) -> gboolean {
        auto* k = static_cast<WaiterKey*>(p);
        if (auto w = k->window.lock()) {
          for (auto it = w->waiters.begin(); it != w->waiters.end(); ++it) {
            if (it->id != k->id) continue;
            // Returning G_SOURCE_REMOVE already ends this source, so the handle gives up its id
            // before the waiter is erased.
            it->timeout.forget();
            auto done = std::move(it->done);
            w->waiters.erase(it);
            if (done) done();
            break;
          }
        }
        return G_SOURCE_REMOVE;
      },
      key, [](gpointer p) { delete static_cast<WaiterKey*>(p); }));
}

GtkWindow* gtk_window_of(const WindowState& w) { return GTK_WINDOW(w.window.get()); }
GdkWindow* gdk_window_of(const WindowState& w) { return gtk_widget_get_window(w.window.get()); }

double scale_of(const WindowState& w) { return gtk_widget_get_scale_factor(w.window.get()); }

template <class T>
Result<T> on_window(const std::shared_ptr<WindowState>& state, std::function<Result<T>(WindowState&)> fn) {
  // Checked up front because without a core there is no main loop to run fn on.
  auto core = app_of(*state);
  if (!core) return fail("the application has ended");
  return backend::call<T>(*core, [state, fn = std::move(fn)]() -> Result<T> {
    // Checked inside the call, on the main thread: the window can be destroyed between the request
    // and its turn. The captured state keeps the label readable for the message.
    if (!state->alive || !state->window) return fail("window " + state->label + " is gone");
    return fn(*state);
  });
}

// A geometry change requested on the main thread, waited for from any other
// thread until the window manager applied it. On the main thread it is only
// requested: waiting there would stop the loop that delivers the answer.
Result<void> change_geometry(const std::shared_ptr<WindowState>& state,
                             std::function<void(WindowState&, std::function<void()>)> request) {
  auto core = app_of(*state);
  if (!core) return fail("the application has ended");
  if (backend::on_main_thread()) {
    if (!state->alive || !state->window) return fail("window " + state->label + " is gone");
    request(*state, {});
    return {};
  }
  // With the loop gone a posted request would not run, and the get() below would block forever.
  if (!backend::loop_alive(*core)) return fail("the application has ended");
  // Shared because std::function needs a copyable closure and a promise can only be moved.
  auto done = std::make_shared<std::promise<Result<void>>>();
  auto result = done->get_future();
  backend::post([state, done, request = std::move(request)] {
    // The window may have gone while the request was queued. The promise must be answered on this
    // path too, or the caller keeps waiting.
    if (!state->alive || !state->window) {
      done->set_value(fail("window " + state->label + " is gone"));
      return;
    }
    // A timeout or the window's destruction calls this as well, so success means the request was
    // made and the wait is over, not that the window has exactly the asked geometry.
    request(*state, [done] { done->set_value({}); });
  });
  return result.get();
}

}  // namespace

// Members are initialised in declaration order, so label has to stand before config in
// WindowState: it copies c.label, which the move into config then takes away. The core is held
// weakly, so a window does not keep the application alive.
WindowState::WindowState(WindowConfig c, std::weak_ptr<AppCore> a)
    : label(c.label), config(std::move(c)), app(std::move(a)) {}

WindowState::~WindowState() {
  // GTK objects are let go on the main thread only.
  if (!backend::on_main_thread() && (window || view || menu)) {
    // The references move into the posted closure, leaving nothing for this thread to release. The
    // view goes before the window that contains it.
    backend::post([window = std::move(window), view = std::move(view), menu = std::move(menu)]() mutable {
      menu.reset();
      view.reset();
      window.reset();
    });
  }
}

std::shared_ptr<AppCore> app_of(const WindowState& w) { return w.app.lock(); }

// Gives null for a missing core, an unknown label and a window whose destruction has begun.
std::shared_ptr<WindowState> window_of(const std::shared_ptr<AppCore>& core, const std::string& label) {
  auto w = core ? core->find_window(label) : nullptr;
  return w && w->alive ? w : nullptr;
}

// Resizes and calls done, if given, exactly once: at once when no answer is to be expected,
// otherwise through a waiter. A mapped 800x600 window asked for 800x600 finishes immediately.
void request_size(WindowState& w, int width, int height, std::function<void()> done) {
  GtkWindow* win = gtk_window_of(w);
  int cw = 0, ch = 0;
  // Read before the resize, so the comparison below is with the old size.
  gtk_window_get_size(win, &cw, &ch);
  gtk_window_resize(win, std::max(width, 1), std::max(height, 1));
  // Hidden, or already that size: the window manager will not answer.
  if (!gtk_widget_get_mapped(w.window.get()) || (cw == width && ch == height)) {
    if (done) done();
    return;
  }
  if (done) wait_for_configure(w, GeometryWaiter::Kind::Size, width, height, std::move(done));
}

// Follows the same path as request_size, but compares positions as gtk_window_get_position reports
// them.
void request_position(WindowState& w, int x, int y, std::function<void()> done) {
  GtkWindow* win = gtk_window_of(w);
  int cx = 0, cy = 0;
  gtk_window_get_position(win, &cx, &cy);
  gtk_window_move(win, x, y);
  if (!gtk_widget_get_mapped(w.window.get()) || (cx == x && cy == y)) {
    if (done) done();
    return;
  }
  if (done) wait_for_configure(w, GeometryWaiter::Kind::Position, x, y, std::move(done));
}

// Sends both limits together, because each call replaces the window's earlier hints. A limit that
// is not set stays out of the mask, so clearing min_size and calling this again lifts it.
void apply_size_hints(WindowState& w) {
  GdkGeometry geometry{};
  int mask = 0;
  if (auto min = w.min_size) {
    geometry.min_width = logical(min->width);
    geometry.min_height = logical(min->height);
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (auto max = w.max_size) {
    geometry.max_width = logical(max->width);
    geometry.max_height = logical(max->height);
    mask |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(gtk_window_of(w), nullptr, &geometry, static_cast<GdkWindowHints>(mask));
}

void present(WindowState& w) {
  GdkWindow* gdk = gdk_window_of(w);
  // Window managers may refuse focus to a request without a real timestamp, so on X11 the server
  // is asked for its current time. Elsewhere, or before the window is realised, GDK_CURRENT_TIME
  // has to do.
  guint32 time = gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
  gtk_window_present_with_time(gtk_window_of(w), time);
}

namespace backend {

// Must run on the main thread, as it calls GTK directly. The order matters: visual before
// realising, signals and registration before anything can raise an event, native hints after
// realising.
Result<std::shared_ptr<WindowState>> create_window(const std::shared_ptr<AppCore>& core, const WindowConfig& config) {
  if (config.label.empty()) return fail("a window needs a label");
  auto w = std::make_shared<WindowState>(config, core);
  w->min_size = config.min_size;
  w->max_size = config.max_size;

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // GTK keeps its own reference to a toplevel, so dropping this one does not close the window;
  // gtk_widget_destroy does.
  w->window = gtk::Ref<GtkWidget>::retain(widget);
  GtkWindow* win = GTK_WINDOW(widget);
  gtk_window_set_title(win, config.title.c_str());
  gtk_window_set_default_size(win, logical(config.size.width), logical(config.size.height));
  gtk_window_set_resizable(win, config.resizable);
  gtk_window_set_decorated(win, config.decorations);
  gtk_window_set_deletable(win, config.closable);
  gtk_window_set_keep_above(win, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(win, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(win, config.skip_taskbar);
  gtk_window_set_focus_on_map(win, config.focus);
  if (config.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  if (!config.resizable) {
    // A window that cannot be resized still opens at its configured size.
    gtk_widget_set_size_request(widget, logical(config.size.width), logical(config.size.height));
  }
  if (config.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(widget);
    // The visual can only be chosen before the widget is realised. A screen without an RGBA visual
    // leaves the default in place; app_paintable keeps the theme from painting a background.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(widget, rgba);
    gtk_widget_set_app_paintable(widget, TRUE);
  }
  apply_size_hints(*w);

  auto view = create_view(core, w);
  if (!view) {
    // The destroy handler is not connected yet, so a failed creation raises no Destroyed event and
    // does not touch the core.
    gtk_widget_destroy(widget);
    return fail(view.error());
  }
  w->view = std::move(view.value());
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(w->view.get()));
  gtk_widget_show(GTK_WIDGET(w->view.get()));
  if (config.file_drop_enabled) connect_file_drop(w);

  // Handlers that owned the state would form a cycle: the state holds the widget, and the widget
  // its handlers.
  std::weak_ptr<WindowState> weak = w;
  gtk::connect(widget, "delete-event", G_CALLBACK(on_delete), weak);
  gtk::connect(widget, "destroy", G_CALLBACK(on_destroy), weak);
  gtk::connect(widget, "focus-in-event", G_CALLBACK(on_focus_in), weak);
  gtk::connect(widget, "focus-out-event", G_CALLBACK(on_focus_out), weak);
  gtk::connect(widget, "configure-event", G_CALLBACK(on_configure), weak);

  // Set before realising and showing, since on_configure ignores a window that is not alive and
  // call_hook only reports one the core can find.
  w->alive = true;
  core->add_window(w);
  // Realised at once, so the native handle exists while the window is hidden.
  gtk_widget_realize(widget);
  if (!config.maximizable || !config.minimizable) {
    // GDK_FUNC_ALL with other bits: every function but those.
    int functions = GDK_FUNC_ALL;
    // With GDK_FUNC_ALL set, each further bit takes a function away: ALL | MAXIMIZE leaves
    // everything except maximising. The call replaces the whole set, so close and resize are
    // repeated although they were configured above.
    if (!config.maximizable) functions |= GDK_FUNC_MAXIMIZE;
    if (!config.minimizable) functions |= GDK_FUNC_MINIMIZE;
    if (!config.closable) functions |= GDK_FUNC_CLOSE;
    if (!config.resizable) functions |= GDK_FUNC_RESIZE;
    gdk_window_set_functions(gtk_widget_get_window(widget), static_cast<GdkWMFunction>(functions));
  }
  // The path is made to begin with a slash: an empty route becomes "/", "settings" becomes
  // "/settings", and "/settings" stays as it is.
  std::string uri = std::string(kFrameworkOrigin) + (config.route.empty() || config.route[0] != '/' ? "/" : "") +
                    config.route;
  webkit_web_view_load_uri(w->view.get(), uri.c_str());
  // Asked for before the window is shown, so it opens in that state; a hidden window takes it on
  // when first shown.
  if (config.maximized) gtk_window_maximize(win);
  if (config.fullscreen) gtk_window_fullscreen(win);
  if (config.visible) {
    gtk_widget_show(widget);
    if (config.focus) present(*w);
  }
  return w;
}

}  // namespace backend
}  // namespace nimbo::detail

// ------------------------------------------------------------------ Window

namespace nimbo {

using namespace detail;

// The handle shares the state and can outlive the window; operations then fail with "is gone"
// instead of touching a released widget.
Window::Window(std::shared_ptr<detail::WindowState> state) : state_(std::move(state)) {}

const std::string& Window::label() const { return state_->label; }

Result<void> Window::show() {
  return on_window<void>(state_, [](WindowState& w) -> Result<void> {
    gtk_widget_show(w.window.get());
    if (w.config.focus) present(w);
    return {};
  });
}

Result<void> Window::hide() {
  return on_window<void>(state_, [](WindowState& w) -> Result<void> {
    gtk_widget_hide(w.window.get());
    return {};
  });
}

// Takes the same route as the user's close button: a delete event, which the hook can veto. GTK
// sends it later from the loop, so success here does not mean the window has closed.
Result<void> Window::close() {
  return on_window<void>(state_, [](WindowState& w) -> Result<void> {
    gtk_window_close(gtk_window_of(w));
    return {};
  });
}

// Skips the delete event, so the hook cannot veto it. on_destroy runs within this call, and for
// the last window it also ends the loop.
Result<void> Window::destroy() {
  return on_window<void>(state_, [](WindowState& w) -> Result<void> {
    gtk_widget_destroy(w.window.get());
    return {};
  });
}

// Presenting also shows a hidden window and restores a minimised one.
Result<void> Window::set_focus() {
  return on_window<void>(state_, [](WindowState& w) -> Result<void> {
    present(w);
    return {};
  });
}

Result<void> Window::minimize() {
  return on_window<void>(state_, [](WindowState& w) -> Result<void> {
    gtk_window_iconify(gtk_window_of(w));
    return {};
  });
}

Result<void> Window::start_dragging() {
  return on_window<void>(state_, [](WindowState& w) -> Result<void> {
    if (!gtk_widget_get_visible(w.window.get())) return fail("window " + w.label + " is not visible");
    // The window manager takes over a drag from a button press, so the recorded press supplies
    // button, position and time. Button 0 means none is recorded; the drag then starts with button
    // 1 at the pointer's present position.
    guint button = w.press.button ? w.press.button : 1;
    int x = static_cast<int>(w.press.root_x), y = static_cast<int>(w.press.root_y);
    guint32 time = w.press.time;
    if (!w.press.button) {
      GdkDisplay* display = gtk_widget_get_display(w.window.get());
      GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
      gdk_device_get_position(pointer, nullptr, &x, &y);
      time = GDK_CURRENT_TIME;
    }
    gtk_window_begin_move_drag(gtk_window_of(w), static_cast<gint>(button), x, y, time);
    return {};
  });
}

Result<bool> Window::is_visible() {
  // This is GTK's visible flag, not whether the window can be seen: a minimised window still
  // answers true.
  return on_window<bool>(state_, [](WindowState& w) -> Result<bool> { return gtk_widget_get_visible(w.window.get()) != 0; });
}

Result<double> Window::scale_factor() {
  return on_window<double>(state_, [](WindowState& w) -> Result<double> { return scale_of(w); });
}

// The origin of the content, without the frame. GDK works in logical pixels, so the result is
// multiplied by the scale: (100, 50) at scale 2 gives (200, 100).
Result<PhysicalPosition> Window::inner_position() {
  return on_window<PhysicalPosition>(state_, [](WindowState& w) -> Result<PhysicalPosition> {
    int x = 0, y = 0;
    GdkWindow* gdk = gdk_window_of(w);
    if (gdk && gtk_widget_get_mapped(w.window.get()))
      gdk_window_get_origin(gdk, &x, &y);
    else
      gtk_window_get_position(gtk_window_of(w), &x, &y);
    double s = scale_of(w);
    return PhysicalPosition{x * s, y * s};
  });
}

// The top left corner of the frame, decorations included. Until the window is mapped there is no
// frame to measure, and GTK's own idea of the position is used.
Result<PhysicalPosition> Window::outer_position() {
  return on_window<PhysicalPosition>(state_, [](WindowState& w) -> Result<PhysicalPosition> {
    double s = scale_of(w);
    GdkWindow* gdk = gdk_window_of(w);
    if (gdk && gtk_widget_get_mapped(w.window.get())) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      return PhysicalPosition{frame.x * s, frame.y * s};
    }
    int x = 0, y = 0;
    gtk_window_get_position(gtk_window_of(w), &x, &y);
    return PhysicalPosition{x * s, y * s};
  });
}

Result<PhysicalSize> Window::inner_size() {
  return on_window<PhysicalSize>(state_, [](WindowState& w) -> Result<PhysicalSize> {
    int width = 0, height = 0;
    gtk_window_get_size(gtk_window_of(w), &width, &height);
    double s = scale_of(w);
    return PhysicalSize{width * s, height * s};
  });
}

Result<PhysicalSize> Window::outer_size() {
  return on_window<PhysicalSize>(state_, [](WindowState& w) -> Result<PhysicalSize> {
    double s = scale_of(w);
    GdkWindow* gdk = gdk_window_of(w);
    if (gdk && gtk_widget_get_mapped(w.window.get())) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      return PhysicalSize{frame.width * s, frame.height * s};
    }
    // Without a mapped frame the size leaves the decorations out and equals inner_size.
    int width = 0, height = 0;
    gtk_window_get_size(gtk_window_of(w), &width, &height);
    return PhysicalSize{width * s, height * s};
  });
}

Result<std::optional<Monitor>> Window::current_monitor() {
  return on_window<std::optional<Monitor>>(state_, [](WindowState& w) -> Result<std::optional<Monitor>> {
    GdkDisplay* display = gtk_widget_get_display(w.window.get());
    GdkWindow* gdk = gdk_window_of(w);
    // Before the window is realised it belongs to no monitor, so the primary one stands in.
    // Finding none is a success with an empty value, not a failure.
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
    if (!monitor) return std::optional<Monitor>{};
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    // The monitor's own scale is used, not the window's: an area of 1920x1080 at scale 2 is
    // reported as 3840x2160.
    double s = gdk_monitor_get_scale_factor(monitor);
    Monitor m;
    const char* model = gdk_monitor_get_model(monitor);
    m.name = model ? model : "";
    m.position = {area.x * s, area.y * s};
    m.size = {area.width * s, area.height * s};
    m.scale_factor = s;
    return std::optional<Monitor>(std::move(m));
  });
}

Result<void> Window::set_size(LogicalSize size) {
  return change_geometry(state_, [size](WindowState& w, std::function<void()> done) {
    request_size(w, logical(size.width), logical(size.height), std::move(done));
  });
}

Result<void> Window::set_position(double x, double y) {
  return change_geometry(state_, [x, y](WindowState& w, std::function<void()> done) {
    request_position(w, logical(x), logical(y), std::move(done));
  });
}

// An empty size removes the minimum. The hints are updated before any growth, so the resize is
// already judged by the new limit.
Result<void> Window::set_min_size(std::optional<LogicalSize> size) {
  return change_geometry(state_, [size](WindowState& w, std::function<void()> done) {
    w.min_size = size;
    apply_size_hints(w);
    int width = 0, height = 0;
    gtk_window_get_size(gtk_window_of(w), &width, &height);
    // A window smaller than its new minimum grows to it.
    if (size && (width < logical(size->width) || height < logical(size->height))) {
      // Only the side that falls short grows: 800x600 with a new minimum of 1000x500 becomes
      // 1000x600.
      request_size(w, std::max(width, logical(size->width)), std::max(height, logical(size->height)),
                   std::move(done));
      return;
    }
    // Nothing to wait for, but the callback still has to run, or the calling thread would stay
    // blocked in change_geometry.
    if (done) done();
  });
}

Result<NativeHandle> Window::native_handle() {
  return on_window<NativeHandle>(state_, [](WindowState& w) -> Result<NativeHandle> {
    GdkWindow* gdk = gdk_window_of(w);
    // Fails on other display servers such as Wayland, where a window has no X11 id.
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return fail("window " + w.label + " has no X11 window");
    return NativeHandle{"x11", static_cast<std::uint64_t>(gdk_x11_window_get_xid(gdk))};
  });
}

Result<void> Window::emit(const std::string& event, const nimbo::json& payload) {
  if (!state_->alive) return fail("window " + state_->label + " is gone");
  // The replacing error handler puts U+FFFD in the place of invalid UTF-8, where the default
  // handler would throw.
  backend::emit(state_, event, payload.dump(-1, ' ', false, nimbo::json::error_handler_t::replace));
  return {};
}

Result<void> Window::emit_heard(const std::string& event, const nimbo::json& payload,
                                std::function<void(bool heard)> heard) {
  // On this failure heard is not called; the returned error is the only answer.
  if (!state_->alive) return fail("window " + state_->label + " is gone");
  backend::emit_heard(state_, event, payload.dump(-1, ' ', false, nimbo::json::error_handler_t::replace),
                      std::move(heard));
  return {};
}

}  // namespace nimbo
