// The framework's own script interfaces: "window", "app", "clipboard",
// "dialog" and "shell" (and "http", whose dispatcher lives with the HTTP
// client). They do short GTK work, so they run on the main
// thread where routing calls them, and settle from there; size and
// position changes settle when the window manager has applied them.
#include <fmt/format.h>
#include <sys/utsname.h>

#include <cctype>

#include "backend.hpp"
#include "gtk/backend_state.hpp"
#include "nimbo/http_plugin.hpp"
#include "plugin_command.hpp"

namespace nimbo::detail {
namespace {

using nimbo::json;

json position_json(const PhysicalPosition& p) { return {{"x", p.x}, {"y", p.y}}; }
json size_json(const PhysicalSize& s) { return {{"width", s.width}, {"height", s.height}}; }

// Answers the call once, with the value put through to_json or with the error text. Results that
// json takes as they are, such as a bool or a double, are answered in place by the dispatcher
// instead.
template <class T>
void settle(const Invoke& invoke, Result<T> r, json (*to_json)(const T&)) {
  if (r)
    invoke.resolve(to_json(r.value()));
  else
    invoke.reject(r.error());
}

void settle_void(const Invoke& invoke, const Result<void>& r) {
  if (r)
    invoke.resolve(nullptr);
  else
    invoke.reject(r.error());
}

// Acts on the calling window only, found by the label in the Invoke. Every branch returns after it
// has answered or has passed the answer on to a later callback; a branch that fell through would
// reach the rejection at the end and answer the same call again.
void window_dispatch(AppHandle& app, Invoke invoke) {
  const std::string op = plugin_command(invoke.command(), "window");
  auto w = window_of(detail::core_of(app), invoke.window_label());
  if (!w) {
    invoke.reject("window " + invoke.window_label() + " not found");
    return;
  }
  Window window(w);
  // Holds its own copy of the call, because request_size() and request_position() may run it after
  // this function has returned.
  auto done = [invoke] { invoke.resolve(nullptr); };

  if (op == "show") return settle_void(invoke, window.show());
  if (op == "hide") return settle_void(invoke, window.hide());
  if (op == "set_focus") return settle_void(invoke, window.set_focus());
  if (op == "minimize") return settle_void(invoke, window.minimize());
  if (op == "start_dragging") return settle_void(invoke, window.start_dragging());
  if (op == "close" || op == "destroy") {
    // The calling page is answered first; its window goes after this call.
    invoke.resolve(nullptr);
    // The closure copies window and op, as the locals are gone when it runs. The results are
    // dropped because the call has already been answered.
    backend::post([window, op]() mutable {
      if (op == "close")
        (void)window.close();
      else
        (void)window.destroy();
    });
    return;
  }
  if (op == "is_visible") {
    auto r = window.is_visible();
    if (r)
      invoke.resolve(r.value());
    else
      invoke.reject(r.error());
    return;
  }
  if (op == "scale_factor") {
    auto r = window.scale_factor();
    if (r)
      invoke.resolve(r.value());
    else
      invoke.reject(r.error());
    return;
  }
  if (op == "inner_position") return settle<PhysicalPosition>(invoke, window.inner_position(), position_json);
  if (op == "outer_position") return settle<PhysicalPosition>(invoke, window.outer_position(), position_json);
  if (op == "inner_size") return settle<PhysicalSize>(invoke, window.inner_size(), size_json);
  if (op == "outer_size") return settle<PhysicalSize>(invoke, window.outer_size(), size_json);
  if (op == "current_monitor") {
    auto r = window.current_monitor();
    if (!r) return invoke.reject(r.error());
    // Having no monitor is not an error: the page gets null, and only a failed query is rejected.
    if (!r.value()) return invoke.resolve(nullptr);
    const Monitor& m = *r.value();
    invoke.resolve({{"name", m.name},
                    {"position", position_json(m.position)},
                    {"size", size_json(m.size)},
                    {"scaleFactor", m.scale_factor}});
    return;
  }
  // Both operations take two numbers and differ only in the argument names and the request made.
  // Both numbers are decoded before anything changes, so a bad height leaves the width alone too.
  if (op == "set_size" || op == "set_position") {
    const bool size = op == "set_size";
    Args decoder(invoke.command(), invoke.args());
    auto a = decoder.f64(size ? "width" : "x");
    if (!a) return invoke.reject(a.error());
    auto b = decoder.f64(size ? "height" : "y");
    if (!b) return invoke.reject(b.error());
    // Rounds to the nearest whole unit, with halves away from zero: 799.5 becomes 800 and -0.5
    // becomes -1.
    int ia = static_cast<int>(std::lround(a.value())), ib = static_cast<int>(std::lround(b.value()));
    if (size)
      request_size(*w, ia, ib, done);
    else
      request_position(*w, ia, ib, done);
    return;
  }
  if (op == "set_min_size") {
    const json& args = invoke.args();
    std::optional<LogicalSize> min;
    // Null or an empty object removes the minimum. One of the two keys is enough to enter this
    // branch, and then both must decode, so a minimum for a single side is not accepted. Anything
    // else, such as a list or an object with other keys only, is rejected below.
    if (args.is_object() && (args.contains("width") || args.contains("height"))) {
      Args decoder(invoke.command(), invoke.args());
      auto width = decoder.f64("width");
      if (!width) return invoke.reject(width.error());
      auto height = decoder.f64("height");
      if (!height) return invoke.reject(height.error());
      min = LogicalSize{width.value(), height.value()};
    } else if (!args.is_null() && !(args.is_object() && args.empty())) {
      return invoke.reject(
          fmt::format("invalid args for command `{}`: {}", invoke.command(), decode_error(args, "a size or null")));
    }
    // The new minimum has to be stored first, since apply_size_hints() is given nothing but the
    // window's state.
    w->min_size = min;
    apply_size_hints(*w);
    int cw = 0, ch = 0;
    gtk_window_get_size(GTK_WINDOW(w->window.get()), &cw, &ch);
    int mw = min ? static_cast<int>(std::lround(min->width)) : 0;
    int mh = min ? static_cast<int>(std::lround(min->height)) : 0;
    // A window below the new minimum is enlarged, each side on its own: 300 by 900 with a minimum
    // of 400 by 600 becomes 400 by 900. The call then settles through done; when the window is
    // large enough already, it settles at once.
    if (min && (cw < mw || ch < mh)) return request_size(*w, std::max(cw, mw), std::max(ch, mh), done);
    return invoke.resolve(nullptr);
  }
  invoke.reject(command_not_found(invoke.command()));
}

// The running system as the kernel reports it: {arch, platform: {name,
// version, type}, family}, the shape telemetry groups sessions by.
json os_json() {
  struct utsname u {};
  // On failure the page gets null as the value of "os", not a rejection.
  if (::uname(&u) != 0) return nullptr;
  std::string name = u.sysname;
  std::string lower;
  // tolower() is undefined for negative values, which a plain char can hold, hence the cast.
  // "Linux" ends up as name "linux" and type "Linux".
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return {{"arch", u.machine},
          {"platform", {{"name", lower}, {"version", u.release}, {"type", name}}},
          {"family", "unix"}};
}

void app_dispatch(AppHandle& app, Invoke invoke) {
  const std::string op = plugin_command(invoke.command(), "app");
  if (op == "name") return invoke.resolve(app.context().package.name);
  if (op == "version") return invoke.resolve(app.context().package.version);
  if (op == "os") return invoke.resolve(os_json());
  invoke.reject(command_not_found(invoke.command()));
}

// Takes back the Invoke that clipboard_dispatch() allocated and frees it on return. The text
// belongs to GTK and is valid only during this callback, so it is copied; null means that the
// clipboard held no text.
void on_clipboard_text(GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<Invoke> invoke(static_cast<Invoke*>(data));
  if (text)
    invoke->resolve(std::string(text));
  else
    invoke->resolve(nullptr);
}

void clipboard_dispatch(AppHandle&, Invoke invoke) {
  const std::string op = plugin_command(invoke.command(), "clipboard");
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (op == "read_text") {
    // Asynchronous: the owner of the clipboard may be this very process.
    gtk_clipboard_request_text(clipboard, on_clipboard_text, new Invoke(std::move(invoke)));
    return;
  }
  if (op == "write_text") {
    Args args(invoke.command(), invoke.args());
    auto text = args.string("text");
    if (!text) return invoke.reject(text.error());
    // GTK makes its own copy, so text may go out of scope right after.
    gtk_clipboard_set_text(clipboard, text->c_str(), static_cast<gint>(text->size()));
    return invoke.resolve(nullptr);
  }
  invoke.reject(command_not_found(invoke.command()));
}

void on_confirm_response(GtkDialog* dialog, gint response, gpointer data) {
  // The answer must come before the destroy: gtk_widget_destroy() emits "destroy", and
  // on_confirm_destroy() then resolves the same call with false. Any response but OK, such as
  // Cancel or Escape, counts as not confirmed.
  static_cast<Invoke*>(data)->resolve(response == GTK_RESPONSE_OK);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_confirm_destroy(GtkWidget*, gpointer data) {
  // Closed with its window, or by the window manager: not confirmed.
  static_cast<Invoke*>(data)->resolve(false);
}

// Only opens the dialog and returns; the call stays pending until one of the two handlers answers
// it with true or false.
void dialog_dispatch(AppHandle& app, Invoke invoke) {
  const std::string op = plugin_command(invoke.command(), "dialog");
  if (op != "confirm") return invoke.reject(command_not_found(invoke.command()));
  Args args(invoke.command(), invoke.args());
  auto message = args.string("message");
  if (!message) return invoke.reject(message.error());
  auto title = args.optional_string("title");
  // This rejects a title that does not decode; a title left out is no error and gives an empty
  // one.
  if (!title) return invoke.reject(title.error());

  auto w = window_of(detail::core_of(app), invoke.window_label());
  // A window that is hidden or gone does not stop the question; the dialog then opens without a
  // parent and is not closed along with any window.
  GtkWindow* parent = w && gtk_widget_get_visible(w->window.get()) ? GTK_WINDOW(w->window.get()) : nullptr;
  // The message is passed through "%s", since a percent sign in it, as in "100% done", would
  // otherwise be read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", message->c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title->value_or("").c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL, "Ok", GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  // Each handler gets a heap copy of the call of its own, which GLib deletes with the handler, so
  // neither depends on the other or on this function's locals.
  gtk::connect(dialog, "response", G_CALLBACK(on_confirm_response), invoke);
  gtk::connect(dialog, "destroy", G_CALLBACK(on_confirm_destroy), invoke);
  // Shown without gtk_dialog_run(), so no nested loop runs inside this call.
  gtk_widget_show(dialog);
}

void shell_dispatch(AppHandle& app, Invoke invoke) {
  const std::string op = plugin_command(invoke.command(), "shell");
  if (op != "open") return invoke.reject(command_not_found(invoke.command()));
  Args args(invoke.command(), invoke.args());
  auto path = args.string("path");
  if (!path) return invoke.reject(path.error());
  auto core = detail::core_of(app);
  // The backend is dereferenced in the next step, so a call that comes after it is gone has to be
  // turned away here.
  if (!core->backend) return invoke.reject("the application has ended");
  settle_void(invoke, shell_open(*core->backend, *path));
}

}  // namespace

namespace backend {

// The names of the entries built here must match the ones their dispatchers give to
// plugin_command(); renaming a plugin means changing both places.
std::vector<Plugin> builtin_plugins() {
  return {
      Plugin{"app", app_dispatch, {}},
      Plugin{"clipboard", clipboard_dispatch, {}},
      Plugin{"dialog", dialog_dispatch, {}},
      http_plugin(),
      Plugin{"shell", shell_dispatch, {}},
      Plugin{"window", window_dispatch, {}},
  };
}

}  // namespace backend
}  // namespace nimbo::detail
