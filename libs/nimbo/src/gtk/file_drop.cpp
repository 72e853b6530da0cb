// Native file drops. Drags from outside the view that carry URIs are taken
// from GTK before WebKit sees them (its own file dropping is off) and reach
// the page of that window only, as "nimbo://drag-over", "nimbo://drag-drop"
// and "nimbo://drag-leave", with absolute paths.
#include "backend.hpp"
#include "gtk/backend_state.hpp"

namespace nimbo::detail {
namespace {

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

std::shared_ptr<WindowState> lock(gpointer data) { return static_cast<std::weak_ptr<WindowState>*>(data)->lock(); }

// A drag started elsewhere (another program, or another widget) offering a
// URI list; drags inside the page stay WebKit's.
bool ours(const WindowState& w, GdkDragContext* context) {
  if (!w.alive || gtk_drag_get_source_widget(context) == GTK_WIDGET(w.view.get())) return false;
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list()) return true;
  return false;
}

void reset(DropState& drop) {
  drop.leave.cancel();
  drop.context = nullptr;
  drop.data_requested = drop.have_paths = drop.dropping = false;
  drop.paths.clear();
}

void begin(DropState& drop, GdkDragContext* context) {
  if (drop.context == context) return;
  reset(drop);
  drop.context = context;
}

nimbo::json event_payload(const WindowState& w) {
  double s = gtk_widget_get_scale_factor(w.window.get());
  return {{"paths", w.drop.paths}, {"position", {{"x", w.drop.x * s}, {"y", w.drop.y * s}}}};
}

void emit_to_window(WindowState& w, const char* event, const nimbo::json& payload) {
  backend::emit(w.shared_from_this(), event, payload.dump(-1, ' ', false, nimbo::json::error_handler_t::replace));
}

void finish_drop(WindowState& w, guint time) {
  // Dropped, not only hovered: from now on the user has given these files.
  if (auto core = app_of(w)) core->user_files->add(w.drop.paths);
  emit_to_window(w, "nimbo://drag-drop", event_payload(w));
  gtk_drag_finish(w.drop.context, !w.drop.paths.empty(), FALSE, time);
  reset(w.drop);
}

std::vector<std::string> paths_of(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gtk::GStrv uris(gtk_selection_data_get_uris(data));
  for (char** u = uris.get(); u && *u; ++u) {
    gtk::GChars path(g_filename_from_uri(*u, nullptr, nullptr));
    if (path) paths.emplace_back(path.get());  // file: URIs only; a web link is no path
  }
  return paths;
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto w = lock(data);
  if (!w || !ours(*w, context)) return FALSE;
  g_signal_stop_emission_by_name(widget, "drag-motion");
  begin(w->drop, context);
  w->drop.leave.cancel();
  w->drop.x = x;
  w->drop.y = y;
  if (!w->drop.data_requested) {
    w->drop.data_requested = true;
    gtk_drag_get_data(widget, context, uri_list(), time);
  } else if (w->drop.have_paths) {
    emit_to_window(*w, "nimbo://drag-over", event_payload(*w));
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                      guint time, gpointer data) {
  auto w = lock(data);
  if (!w || !ours(*w, context)) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  if (w->drop.context != context) return;
  w->drop.paths = paths_of(selection);
  w->drop.have_paths = true;
  if (w->drop.dropping)
    finish_drop(*w, time);
  else
    emit_to_window(*w, "nimbo://drag-over", event_payload(*w));
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto w = lock(data);
  if (!w || !ours(*w, context)) return FALSE;
  g_signal_stop_emission_by_name(widget, "drag-drop");
  begin(w->drop, context);
  w->drop.leave.cancel();  // the leave that GTK sends before every drop is no cancel
  w->drop.x = x;
  w->drop.y = y;
  w->drop.dropping = true;
  if (w->drop.have_paths) {
    finish_drop(*w, time);
  } else if (!w->drop.data_requested) {
    w->drop.data_requested = true;
    gtk_drag_get_data(widget, context, uri_list(), time);
  }
  return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto w = lock(data);
  if (!w || !ours(*w, context)) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  if (w->drop.context != context || w->drop.dropping) return;
  // GTK also sends drag-leave right before drag-drop: only a leave that no
  // drop follows within this round of the loop is a cancel.
  auto* weak = new std::weak_ptr<WindowState>(w);
  w->drop.leave = gtk::SourceId(g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        if (auto w = static_cast<std::weak_ptr<WindowState>*>(p)->lock()) {
          w->drop.leave.forget();
          if (!w->drop.dropping) {
            reset(w->drop);
            emit_to_window(*w, "nimbo://drag-leave", nullptr);
          }
        }
        return G_SOURCE_REMOVE;
      },
      weak, [](gpointer p) { delete static_cast<std::weak_ptr<WindowState>*>(p); }));
}

}  // namespace

void connect_file_drop(const std::shared_ptr<WindowState>& w) {
  GtkWidget* view = GTK_WIDGET(w->view.get());
  std::weak_ptr<WindowState> weak = w;
  gtk::connect(view, "drag-motion", G_CALLBACK(on_motion), weak);
  gtk::connect(view, "drag-data-received", G_CALLBACK(on_data_received), weak);
  gtk::connect(view, "drag-drop", G_CALLBACK(on_drop), weak);
  gtk::connect(view, "drag-leave", G_CALLBACK(on_leave), weak);
}

}  // namespace nimbo::detail
