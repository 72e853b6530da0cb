// The framework's own script interfaces (clipboard, dialog, shell) and the
// window menu.
#include <filesystem>

#include "test_app.hpp"

namespace nimbo::test {
namespace {

using nlohmann::json;

// Drives the shared application from both sides: page scripts invoke the clipboard, dialog and
// shell commands, while native GTK calls inspect or operate the widgets behind them. Script
// results come back as JSON text, so an expected string carries its own quotes. The application
// and its pages live on from test to test, so what one test leaves in a window, the clipboard or
// the records can be seen by the next. The last test builds a second application, because it has
// to end a main loop.
AppHandle app() { return shared().handle(); }

// Turns a rejection into an ordinary result of the form {"error": ...}, so success and failure
// come back through the same text. Both cmd and args are pasted into the script as source: cmd
// must not contain a single quote, and args may be any JavaScript expression, not just JSON.
std::string call(const std::string& label, const std::string& cmd, const std::string& args = "{}") {
  return js(app(), label,
            "try { return await __NIMBO__.invoke('" + cmd + "', " + args + "); } catch (e) { return { error: e }; }");
}

// T and the check must name the same type, since the cast relies on the check alone. The check is
// a plain function pointer, so callers wrap the GTK_IS_ macros in lambdas without captures. Gives
// null when no visible toplevel matches, which lets callers poll it.
template <class T>
T* find_toplevel(bool (*is)(gpointer)) {
  GList* all = gtk_window_list_toplevels();
  T* found = nullptr;
  for (GList* l = all; l && !found; l = l->next)
    if (is(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) found = static_cast<T*>(l->data);
  // Frees the list only; the windows in it still belong to GTK.
  g_list_free(all);
  return found;
}

GtkMessageDialog* confirm_dialog() {
  return find_toplevel<GtkMessageDialog>([](gpointer p) -> bool { return GTK_IS_MESSAGE_DIALOG(p); });
}

// An empty text means that the dialog has no button for this response.
std::string button_label(GtkDialog* d, int response) {
  GtkWidget* b = gtk_dialog_get_widget_for_response(d, response);
  return b ? gtk_button_get_label(GTK_BUTTON(b)) : "";
}

// The text crosses as script source, native clipboard and JSON in turn, with a non-ASCII letter, a
// symbol and a line break to catch a loss on the way.
TEST(Clipboard, WritesAndReadsText) {
  // The doubled backslash reaches the page as \n, so the clipboard gets a real line break, which
  // JSON writes as \n again in the read below.
  EXPECT_EQ(call("main", "plugin:clipboard|write_text", "{ text: 'héllo ✓ \\n line' }"), "null");
  EXPECT_EQ(call("main", "plugin:clipboard|read_text"), "\"héllo ✓ \\n line\"");
  // Text set by GTK and read from another window shows that the command asks the clipboard itself
  // and does not repeat what was last written through it.
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "set natively", -1);
  EXPECT_EQ(call("probe", "plugin:clipboard|read_text"), "\"set natively\"");
  EXPECT_EQ(call("main", "plugin:clipboard|write_text", "{ text: 5 }"),
            R"({"error":"invalid args `text` for command `plugin:clipboard|write_text`: invalid type: integer `5`, expected a string"})");
}

// Each round leaves the promise open, checks the dialog, ends it in one of three ways and waits
// for the page to learn the outcome.
TEST(Dialog, ConfirmAsksWithOkAndCancel) {
  struct Case {
    int response;  // what the user does; 0: the dialog is closed otherwise
    const char* settled;
  };
  for (auto c : {Case{GTK_RESPONSE_OK, "true"}, Case{GTK_RESPONSE_CANCEL, "false"}, Case{0, "false"}}) {
    // The script must not await the answer: js() would then wait for a dialog that only the code
    // after it can settle. It parks the outcome in window.confirmed and returns at once.
    js(app(), "main",
       "window.confirmed = 'pending';"
       "__NIMBO__.invoke('plugin:dialog|confirm', { message: 'Delete the recording?', title: 'Please confirm' })"
       ".then((v) => { window.confirmed = v; }); return 0");
    GtkMessageDialog* dialog = nullptr;
    ASSERT_TRUE(spin_until([&] { return (dialog = confirm_dialog()) != nullptr; }));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Please confirm");
    gchar* text = nullptr;
    // The property is handed out as a copy, which is why it is freed below.
    g_object_get(dialog, "text", &text, nullptr);
    EXPECT_STREQ(text, "Delete the recording?");
    g_free(text);
    EXPECT_EQ(button_label(GTK_DIALOG(dialog), GTK_RESPONSE_OK), "Ok");
    EXPECT_EQ(button_label(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL), "Cancel");
    // Still pending here, so the settled value seen later can come only from the answer given
    // below.
    EXPECT_EQ(js(app(), "main", "return window.confirmed"), "\"pending\"");
    // With 0 the widget is destroyed without any response having been sent; the page's promise
    // must settle even then, as false.
    if (c.response)
      gtk_dialog_response(GTK_DIALOG(dialog), c.response);
    else
      gtk_widget_destroy(GTK_WIDGET(dialog));
    EXPECT_TRUE(spin_until([&] { return js(app(), "main", "return window.confirmed") == c.settled; })) << c.settled;
  }
  // A missing message is rejected before any question is asked, and the error names the key.
  EXPECT_EQ(call("main", "plugin:dialog|confirm", "{ title: 'no message' }"),
            R"({"error":"invalid args `message` for command `plugin:dialog|confirm`: command plugin:dialog|confirm missing required key message"})");
}

class Shell : public ::testing::Test {
 protected:
  // The opener's file outlives a test, so it is deleted first; its existence then means that
  // something was opened since. Removing a file that is not there is no error.
  void SetUp() override { std::filesystem::remove(shared().opened_file); }
  // What the stand-in opener was given: "<argument count>|<first argument>".
  std::string opened() {
    // The opener is a separate process, so its file appears some time after the command has been
    // answered.
    if (!spin_until([] { return std::filesystem::exists(shared().opened_file); })) return "(nothing opened)";
    return read_file(shared().opened_file);
  }
};

// The address holds a space, a command substitution, backticks and quotes. A count of 1 and the
// unchanged text show that no shell split or expanded it.
TEST_F(Shell, OpensAllowedAddressesAsOneArgument) {
  const std::string url = "https://example.com/a b?q=1&r=$(touch /tmp/x);`id` 'quoted'";
  // The arguments go through json because the quotes in the address would break a script literal
  // written by hand.
  EXPECT_EQ(call("main", "plugin:shell|open", json{{"path", url}}.dump()), "null");
  EXPECT_EQ(opened(), "1|" + url);
}

// Covers other schemes, an allowed scheme with nothing after it, and the empty text. The refused
// address is repeated in the error.
TEST_F(Shell, RefusesAddressesOutsideTheScope) {
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "https://", "ftp://example.com/x", ""}) {
    EXPECT_EQ(json::parse(call("main", "plugin:shell|open", json{{"path", url}}.dump())),
              (json{{"error", std::string("url not allowed by the shell-open scope: ") + url}}))
        << url;
  }
  EXPECT_EQ(call("main", "plugin:shell|open"),
            R"({"error":"invalid args `path` for command `plugin:shell|open`: command plugin:shell|open missing required key path"})");
  EXPECT_FALSE(std::filesystem::exists(shared().opened_file));
}

// A link with target _blank asks for a new window; its address goes to the opener instead, for web
// and mail links alike.
TEST_F(Shell, NewWindowLinksGoToTheOpener) {
  js(app(), "probe",
     "const a = document.createElement('a'); a.href = 'https://example.org/faqs/'; a.target = '_blank';"
     "a.textContent = 'FAQs'; document.body.appendChild(a); a.click(); return 0");
  EXPECT_EQ(opened(), "1|https://example.org/faqs/");
  // Without this the second wait would end at once on the file left by the first link.
  std::filesystem::remove(shared().opened_file);
  js(app(), "probe",
     "const a = document.createElement('a'); a.href = 'mailto:help@example.org'; a.target = '_blank';"
     "document.body.appendChild(a); a.click(); return 0");
  EXPECT_EQ(opened(), "1|mailto:help@example.org");
  // The page that held the links has not navigated away.
  EXPECT_STREQ(webkit_web_view_get_uri(view_of(app(), "probe")), "nimbo://localhost/probe");
}

std::vector<std::string> labels(GtkWidget* menu) {
  std::vector<std::string> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* l = children; l; l = l->next) {
    // Has to come first: a separator is a menu item too, and would otherwise be asked for a label.
    if (GTK_IS_SEPARATOR_MENU_ITEM(l->data))
      out.push_back("-");
    else
      out.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(l->data)));
  }
  g_list_free(children);
  return out;
}

// Finds an item by its label, and with a second label looks again in the submenu of the first:
// "File", "New Consultation" descends one level. Null when the label is not there.
GtkWidget* item(GtkWidget* menu, const std::string& path_first, const std::string& path_second = {}) {
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* l = children; l && !found; l = l->next)
    if (GTK_IS_MENU_ITEM(l->data) && !GTK_IS_SEPARATOR_MENU_ITEM(l->data) &&
        path_first == gtk_menu_item_get_label(GTK_MENU_ITEM(l->data)))
      found = GTK_WIDGET(l->data);
  g_list_free(children);
  if (found && !path_second.empty()) return item(gtk_menu_item_get_submenu(GTK_MENU_ITEM(found)), path_second);
  return found;
}

// A real key press through the X server (XTest), to the focused window.
void press(const char* keys) {
  // The spawn call takes mutable strings, hence the casts; the list must end with a null.
  gchar* argv[] = {const_cast<gchar*>("xdotool"), const_cast<gchar*>("key"), const_cast<gchar*>(keys), nullptr};
  // Does not wait for xdotool, so the caller has to keep turning the loop for the key to arrive.
  ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr));
}

bool focused(GtkWidget* window) { return gtk_window_is_active(GTK_WINDOW(window)); }

// Only for windows that exist: the lookup is not checked.
GtkWidget* menu_of(const std::string& label) { return detail::core_of(app())->find_window(label)->menu.get(); }

// Whole label lists are compared, so an extra item fails as surely as a missing one.
TEST(Menu, EveryWindowKeepsTheMenuWithoutHideItems) {
  for (const char* label : {"splash", "main", "probe"}) {
    GtkWidget* menu = menu_of(label);
    ASSERT_TRUE(menu) << label;
    EXPECT_EQ(labels(menu), (std::vector<std::string>{"About", "File", "Edit", "Help"}));
    EXPECT_EQ(labels(gtk_menu_item_get_submenu(GTK_MENU_ITEM(item(menu, "About")))),
              (std::vector<std::string>{"About NimboTest", "-", "Quit"}));
    EXPECT_EQ(labels(gtk_menu_item_get_submenu(GTK_MENU_ITEM(item(menu, "Edit")))),
              (std::vector<std::string>{"Undo", "Redo", "-", "Cut", "Copy", "Paste", "-", "Select All"}));
  }
}

TEST(Menu, CustomItemsReachTheHookAndAboutShowsTheTitle) {
  // Activating an item emits the signal a click would, without opening the menu.
  gtk_menu_item_activate(GTK_MENU_ITEM(item(menu_of("main"), "File", "New Consultation")));
  gtk_menu_item_activate(GTK_MENU_ITEM(item(menu_of("probe"), "Help", "FAQs")));
  {
    std::lock_guard lock(shared().records.mu);
    // Compares the complete record, so it relies on no earlier test in this process having
    // activated a custom item.
    EXPECT_EQ(shared().records.menu_events, (std::vector<std::string>{"new_consultation", "faqs"}));
  }
  gtk_menu_item_activate(GTK_MENU_ITEM(item(menu_of("main"), "About", "About NimboTest")));
  GtkAboutDialog* about = nullptr;
  ASSERT_TRUE(spin_until([&] {
    return (about = find_toplevel<GtkAboutDialog>([](gpointer p) -> bool { return GTK_IS_ABOUT_DIALOG(p); })) !=
           nullptr;
  }));
  EXPECT_STREQ(gtk_about_dialog_get_program_name(about), "NimboTest");
  EXPECT_STREQ(gtk_about_dialog_get_version(about), "2.5.7");
  gtk_dialog_response(GTK_DIALOG(about), GTK_RESPONSE_CLOSE);
}

TEST(Menu, EditItemsRunWebKitEditingCommands) {
  ASSERT_TRUE(app().get_window("probe")->show());
  js(app(), "probe",
     "const t = document.createElement('textarea'); t.id = 'edit'; t.value = 'select me';"
     "document.body.appendChild(t); t.focus(); return 0");
  gtk_menu_item_activate(GTK_MENU_ITEM(item(menu_of("probe"), "Edit", "Select All")));
  // The editing command takes effect in the page some time after the activation, so the selection
  // is polled; "select me" has 9 characters.
  EXPECT_TRUE(spin_until([] {
    return js(app(), "probe", "const t = document.getElementById('edit'); return t.selectionEnd - t.selectionStart") ==
           "9";
  }));
  js(app(), "probe", "document.getElementById('edit').remove(); return 0");
}

TEST(Menu, F10OpensTheMenuAndCtrlQEndsTheLoop) {
  auto w = app().get_window("main");
  ASSERT_TRUE(w->show());
  ASSERT_TRUE(spin_until([] { return gtk_widget_get_mapped(gtk_window_of(app(), "main")); }));
  ASSERT_TRUE(w->set_focus());
  // XTest keys go to whichever window has the focus, so the key may be sent only after the window
  // is mapped and active.
  ASSERT_TRUE(spin_until([] { return focused(gtk_window_of(app(), "main")); }));
  press("F10");
  EXPECT_TRUE(spin_until([] { return gtk_widget_get_mapped(menu_of("main")); }));
  // An open menu holds the keyboard and would swallow the next key press.
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu_of("main")));

  // Quit ends the loop of its own application only.
  Context c = test_context();
  c.package.identifier = "ai.marvek.nimbo-test-quit";
  c.windows.resize(1);
  c.windows[0].label = "quitting";
  c.windows[0].visible = true;
  Builder b;
  b.menu(Menu{{MenuItem::submenu("About", {MenuItem::native_item(NativeItem::Quit)})}});
  auto built = b.build(c);
  ASSERT_TRUE(built) << built.error();
  AppHandle h = built->handle();
  ASSERT_TRUE(spin_until([&] { return focused(gtk_window_of(h, "quitting")); }));
  // A guard against a hang: ends the loop if the key did not.
  struct Guard {
    detail::AppCore* core;
    bool fired = false;
  } guard{detail::core_of(h).get()};
  // The timer ends the loop after 30 seconds and notes that it did, which tells a working key from
  // a rescue. The guard lives on this stack frame, so the timer must be gone before the test
  // returns.
  guint guard_id = g_timeout_add_seconds(30, [](gpointer p) -> gboolean {
    auto* g = static_cast<Guard*>(p);
    g->fired = true;
    g_main_loop_quit(g->core->backend->loop.get());
    return G_SOURCE_REMOVE;
  }, &guard);
  // Queued before run(), which blocks until the loop ends; nothing after it could send the key in
  // time.
  h.run_on_main([] { press("ctrl+q"); });
  ASSERT_TRUE(built->run());
  EXPECT_FALSE(guard.fired);
  // A timer that fired has already removed itself, and its id must not be removed twice.
  if (!guard.fired) g_source_remove(guard_id);
  // Ending the loop has left the window in place, so it is destroyed here.
  ASSERT_TRUE(h.get_window("quitting")->destroy());
}

}  // namespace
}  // namespace nimbo::test
