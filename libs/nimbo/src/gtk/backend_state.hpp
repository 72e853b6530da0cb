#pragma once
// The GTK backend's own state: one Backend per application (web context,
// asset server, loop) and one WindowState per window. Everything marked
// "main thread" is touched on the GTK main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app_core.hpp"
#include "gtk/asset_server.hpp"
#include "glib_ptr.hpp"

namespace nimbo::detail {

struct MainLoopTraits {
  static GMainLoop* ref(GMainLoop* p) { return g_main_loop_ref(p); }
  static void unref(GMainLoop* p) { g_main_loop_unref(p); }
};

struct Backend {
  gtk::Ref<GMainLoop, MainLoopTraits> loop;
  std::atomic<bool> ended{false};
  std::atomic<bool> quit_requested{false};

  gtk::Ref<WebKitWebContext> web_context;
  gtk::Ref<WebKitSettings> settings;
  std::shared_ptr<gtk::AssetServer> assets;
  // Known only to the script injected into the top frame of each page; a
  // message without it did not come from there.
  std::string transport_token;
  std::string transport_script;
  std::optional<std::regex> shell_scope;
  // The window whose view a WebDriver session drives (automation builds).
  std::string automation_label;
};

// A size or position change waiting for the window manager's answer.
struct GeometryWaiter {
  enum class Kind { Size, Position };
  unsigned id = 0;
  Kind kind = Kind::Size;
  int a = 0, b = 0;  // width/height or x/y, logical
  std::function<void()> done;
  gtk::SourceId timeout;
};

// A drag from outside the view that carries file URIs.
struct DropState {
  GdkDragContext* context = nullptr;  // not owned; only compared
  bool data_requested = false;
  bool have_paths = false;
  bool dropping = false;
  std::vector<std::string> paths;
  int x = 0, y = 0;
  gtk::SourceId leave;
};

struct WindowState : std::enable_shared_from_this<WindowState> {
  WindowState(WindowConfig config, std::weak_ptr<AppCore> app);
  ~WindowState();
  WindowState(const WindowState&) = delete;
  WindowState& operator=(const WindowState&) = delete;

  const std::string label;
  const WindowConfig config;
  const std::weak_ptr<AppCore> app;

  // Main thread.
  gtk::Ref<GtkWidget> window;
  gtk::Ref<WebKitWebView> view;
  gtk::Ref<GtkWidget> menu;
  std::atomic<bool> alive{false};  // from creation until "destroy"
  bool configured = false;
  int x = 0, y = 0, width = 0, height = 0;  // last configure, logical
  std::optional<LogicalSize> min_size, max_size;
  std::list<GeometryWaiter> waiters;
  unsigned next_waiter = 1;
  struct Press {
    guint button = 0;
    double root_x = 0, root_y = 0;
    guint32 time = 0;
  } press;
  DropState drop;
};

// Helpers shared by the backend's files (main thread).
std::shared_ptr<AppCore> app_of(const WindowState& w);
// The calling window of an Invoke, or null when it is gone.
std::shared_ptr<WindowState> window_of(const std::shared_ptr<AppCore>& core, const std::string& label);

// Window geometry requests (main thread): `done` runs once the window manager
// applied the change, or after a short time-out.
void request_size(WindowState& w, int width, int height, std::function<void()> done);
void request_position(WindowState& w, int x, int y, std::function<void()> done);
void apply_size_hints(WindowState& w);

// The web view of a window, set up with transport, scheme and policies.
Result<gtk::Ref<WebKitWebView>> create_view(const std::shared_ptr<AppCore>& core, const std::shared_ptr<WindowState>& w);
// Native file drops on the view.
void connect_file_drop(const std::shared_ptr<WindowState>& w);
// Opens a URL with the desktop's opener when the shell-open scope allows it.
Result<void> shell_open(const Backend& backend, const std::string& url);
// Gives focus to a window (present with the current server time).
void present(WindowState& w);

}  // namespace nimbo::detail
