// The window menu. The windows are frameless, so no menu bar is drawn across
// them: each window keeps the menu as a pop-up opened with F10 at its
// top-left corner. Quit keeps its Ctrl+Q (both go through the application's
// exit-requested hook); the editing keys stay WebKit's
// own, so the page still sees them, and the editing items run WebKit's
// editing commands. Hide and Hide Others are left out: a hidden frameless
// window has nothing to bring it back by.
#include <exception>

#include "backend.hpp"
#include "gtk/backend_state.hpp"
#include "nimbo/log.hpp"

namespace nimbo::detail {
namespace {

// What one menu entry needs when it is chosen. The references are weak because the window holds
// the menu and the menu's entries hold this data, so a strong one would keep the window alive in a
// circle. The item is a copy, so the caller's Menu need not outlive the widgets.
struct ItemData {
  std::weak_ptr<AppCore> core;
  std::weak_ptr<WindowState> window;
  MenuItem item;
};

void run_editing_command(WindowState& w, const char* command) {
  if (w.alive && w.view) webkit_web_view_execute_editing_command(w.view.get(), command);
}

// The window may be null or already closed; the dialog then opens without a parent. It is shown
// without a nested loop, so this returns at once and the dialog destroys itself on its first
// response.
void show_about(AppCore& core, WindowState* w, const std::string& title) {
  GtkWidget* dialog = gtk_about_dialog_new();
  GtkAboutDialog* about = GTK_ABOUT_DIALOG(dialog);
  gtk_about_dialog_set_program_name(about, title.empty() ? core.context.package.name.c_str() : title.c_str());
  gtk_about_dialog_set_version(about, core.context.package.version.c_str());
  if (!core.context.package.description.empty())
    gtk_about_dialog_set_comments(about, core.context.package.description.c_str());
  if (!core.context.package.authors.empty()) gtk_about_dialog_set_copyright(about, core.context.package.authors.c_str());
  if (w && w->alive && w->window) gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(w->window.get()));
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

// Both references are locked first, so the application and the window last through the call even
// if the hook closes the window. Without the application nothing runs; without the window the
// editing items do nothing, while About, Quit and custom items still work.
void activate(const ItemData& d) {
  auto core = d.core.lock();
  auto w = d.window.lock();
  if (!core) return;
  if (d.item.kind == MenuItem::Kind::Custom) {
    if (!core->menu_hook) return;
    AppHandle handle(core);
    // The caller is a GTK signal handler, and an exception must not unwind through GTK's C frames.
    try {
      core->menu_hook(handle, d.item.id);
    } catch (const std::exception& e) {
      log::error("nimbo", "the menu-event hook failed: {}", e.what());
    } catch (...) {
      log::error("nimbo", "the menu-event hook failed");
    }
    return;
  }
  switch (d.item.native) {
    case NativeItem::About: show_about(*core, w.get(), d.item.title); break;
    case NativeItem::Quit: AppHandle(core).request_exit(); break;
    case NativeItem::Undo: if (w) run_editing_command(*w, WEBKIT_EDITING_COMMAND_UNDO); break;
    case NativeItem::Redo: if (w) run_editing_command(*w, WEBKIT_EDITING_COMMAND_REDO); break;
    case NativeItem::Cut: if (w) run_editing_command(*w, WEBKIT_EDITING_COMMAND_CUT); break;
    case NativeItem::Copy: if (w) run_editing_command(*w, WEBKIT_EDITING_COMMAND_COPY); break;
    case NativeItem::Paste: if (w) run_editing_command(*w, WEBKIT_EDITING_COMMAND_PASTE); break;
    case NativeItem::SelectAll: if (w) run_editing_command(*w, WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    // No entry leads here, since shown_items drops both kinds before build_item sees them.
    case NativeItem::Hide:
    case NativeItem::HideOthers: break;
  }
}

void on_activate(GtkMenuItem*, gpointer data) { activate(*static_cast<ItemData*>(data)); }

// The text of an entry and the shortcut printed beside it; a key of 0 means no shortcut.
struct NativeLook {
  std::string label;
  guint key = 0;
  GdkModifierType mods = GdkModifierType(0);
};

// The shortcuts given here are only for display. Of them, install_menu binds just Ctrl+Q to a
// handler.
NativeLook look_of(const MenuItem& item, const AppCore& core) {
  const auto ctrl = GDK_CONTROL_MASK;
  switch (item.native) {
    case NativeItem::About:
      return {"About " + (item.title.empty() ? core.context.package.name : item.title)};
    case NativeItem::Quit: return {"Quit", GDK_KEY_q, ctrl};
    case NativeItem::Undo: return {"Undo", GDK_KEY_z, ctrl};
    case NativeItem::Redo: return {"Redo", GDK_KEY_z, GdkModifierType(ctrl | GDK_SHIFT_MASK)};
    case NativeItem::Cut: return {"Cut", GDK_KEY_x, ctrl};
    case NativeItem::Copy: return {"Copy", GDK_KEY_c, ctrl};
    case NativeItem::Paste: return {"Paste", GDK_KEY_v, ctrl};
    case NativeItem::SelectAll: return {"Select All", GDK_KEY_a, ctrl};
    case NativeItem::Hide: return {"Hide"};
    case NativeItem::HideOthers: return {"Hide Others"};
  }
  return {};
}

bool left_out(const MenuItem& item) {
  return item.kind == MenuItem::Kind::Native &&
         (item.native == NativeItem::Hide || item.native == NativeItem::HideOthers);
}

// Items without the ones left out, and without the separators that would
// then lead, trail or double up.
std::vector<const MenuItem*> shown_items(const std::vector<MenuItem>& items) {
  // The result points into the list passed in, which must stay unchanged while it is used. For
  // Hide, separator, Quit, separator, Hide Others, only Quit is left: the first separator finds
  // nothing before it, and the second ends up last and is popped below.
  std::vector<const MenuItem*> out;
  for (const auto& item : items) {
    if (left_out(item)) continue;
    bool sep = item.kind == MenuItem::Kind::Separator;
    // Compared with the last item kept, not the last one read: in Copy, separator, Hide,
    // separator, Quit, the second separator is dropped because Hide never went in.
    if (sep && (out.empty() || out.back()->kind == MenuItem::Kind::Separator)) continue;
    out.push_back(&item);
  }
  while (!out.empty() && out.back()->kind == MenuItem::Kind::Separator) out.pop_back();
  return out;
}

// Calls itself for the children of a submenu, with the same filtering at each depth. The widget
// comes back with a floating reference, which the menu it is appended to takes over.
GtkWidget* build_item(const MenuItem& item, const std::shared_ptr<AppCore>& core,
                      const std::shared_ptr<WindowState>& w) {
  switch (item.kind) {
    case MenuItem::Kind::Separator: return gtk_separator_menu_item_new();
    case MenuItem::Kind::Submenu: {
      GtkWidget* entry = gtk_menu_item_new_with_label(item.title.c_str());
      GtkWidget* submenu = gtk_menu_new();
      for (const MenuItem* child : shown_items(item.items))
        gtk_menu_shell_append(GTK_MENU_SHELL(submenu), build_item(*child, core, w));
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(entry), submenu);
      gtk_widget_set_sensitive(entry, item.enabled);
      return entry;
    }
    case MenuItem::Kind::Custom:
    case MenuItem::Kind::Native: {
      NativeLook look = item.kind == MenuItem::Kind::Native ? look_of(item, *core) : NativeLook{item.title};
      GtkWidget* entry = gtk_menu_item_new_with_label(look.label.c_str());
      // This only draws the shortcut at the label's edge; it binds no key.
      if (look.key)
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(entry))), look.key, look.mods);
      gtk_widget_set_sensitive(entry, item.enabled);
      gtk::connect(entry, "activate", G_CALLBACK(on_activate), ItemData{core, w, item});
      return entry;
    }
  }
  return gtk_separator_menu_item_new();
}

// Searches submenus as well, since Quit usually sits inside one rather than at the top level.
bool has_native(const std::vector<MenuItem>& items, NativeItem n) {
  for (const auto& i : items) {
    if (i.kind == MenuItem::Kind::Native && i.native == n) return true;
    if (i.kind == MenuItem::Kind::Submenu && has_native(i.items, n)) return true;
  }
  return false;
}

// Each key closure owns one of these and deletes it when the closure ends. The references are
// weak, so a bound key does not keep its window or the application alive.
struct AccelData {
  std::weak_ptr<AppCore> core;
  std::weak_ptr<WindowState> window;
};

// Returning FALSE leaves the key unhandled, so it can still reach the page when there is no menu
// to open.
gboolean on_menu_key(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  auto w = static_cast<AccelData*>(data)->window.lock();
  if (!w || !w->alive || !w->menu) return FALSE;
  // GTK creates widgets hidden, so the entries and their submenus have to be shown before the
  // pop-up opens.
  gtk_widget_show_all(w->menu.get());
  gtk_menu_popup_at_widget(GTK_MENU(w->menu.get()), w->window.get(), GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
  return TRUE;
}

gboolean on_quit_key(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  if (auto core = static_cast<AccelData*>(data)->core.lock()) AppHandle(core).request_exit();
  return TRUE;
}

// Makes a new AccelData for each call, so no two closures share one to delete. The closure starts
// out floating and the accelerator group takes it over.
GClosure* accel_closure(GCallback callback, const std::shared_ptr<AppCore>& core,
                        const std::shared_ptr<WindowState>& w) {
  return g_cclosure_new(callback, new AccelData{core, w},
                        [](gpointer p, GClosure*) { delete static_cast<AccelData*>(p); });
}

}  // namespace

namespace backend {

// Gives each living window its own pop-up and key bindings, because a widget can have only one
// parent and each handler must know its window. It covers just the windows that exist at the time
// of the call.
Result<void> install_menu(const std::shared_ptr<AppCore>& core, const Menu& menu) {
  // Ctrl+Q is bound only if the menu has a Quit item at some depth; F10 is bound in any case.
  bool quit_key = has_native(menu.submenus, NativeItem::Quit);
  for (auto& w : core->all_windows()) {
    if (!w->alive) continue;
    // A new menu is floating; adopting it makes this reference the owner until it moves into the
    // window's state, where on_menu_key looks for it.
    auto popup = gtk::Ref<GtkWidget>::adopt_floating(gtk_menu_new());
    for (const MenuItem* item : shown_items(menu.submenus))
      gtk_menu_shell_append(GTK_MENU_SHELL(popup.get()), build_item(*item, core, w));
    gtk_menu_attach_to_widget(GTK_MENU(popup.get()), w->window.get(), nullptr);
    w->menu = std::move(popup);

    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_accel_group_connect(accel, GDK_KEY_F10, GdkModifierType(0), GtkAccelFlags(0),
                            accel_closure(G_CALLBACK(on_menu_key), core, w));
    if (quit_key)
      gtk_accel_group_connect(accel, GDK_KEY_q, GDK_CONTROL_MASK, GtkAccelFlags(0),
                              accel_closure(G_CALLBACK(on_quit_key), core, w));
    gtk_window_add_accel_group(GTK_WINDOW(w->window.get()), accel);
    g_object_unref(accel);  // the window keeps it
  }
  return {};
}

}  // namespace backend
}  // namespace nimbo::detail
