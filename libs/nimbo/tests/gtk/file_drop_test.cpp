// Native file drops, with a real drag through the X server: a drag source
// window of this test, the pointer moved by XTest (xdotool).
#include "test_app.hpp"

namespace nimbo::test {
namespace {

using nlohmann::json;

AppHandle app() { return shared().handle(); }

// The argument pointers borrow from args, which outlives the blocking call. A failed ASSERT_TRUE
// leaves only this function, not the test that called it.
void xdotool(const std::vector<std::string>& args) {
  std::vector<gchar*> argv = {const_cast<gchar*>("xdotool")};
  for (const auto& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
  argv.push_back(nullptr);
  gint status = 0;
  // Waited for while the loop is not turning: XTest input queues in the server.
  ASSERT_TRUE(g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
                           &status, nullptr));
}

// A window of this test that offers a URI list when dragged.
class DragSource {
 public:
  // The window covers 1000 to 1120 across and 500 to 620 down, so the tests press at its centre,
  // 1060,560. Without decorations, no title bar shifts that area.
  explicit DragSource(std::vector<std::string> uris) : uris_(std::move(uris)) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 120, 120);
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    gtk_window_move(GTK_WINDOW(window_), 1000, 500);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window_), box);
    GtkTargetEntry target = {const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    // The handler runs when the drop target asks for the data, with this object as its user data,
    // so the object must stay alive and at the same address throughout the drag.
    g_signal_connect(box, "drag-data-get", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint,
                                                          guint, gpointer self) {
                       auto* s = static_cast<DragSource*>(self);
                       std::vector<gchar*> list;
                       for (auto& u : s->uris_) list.push_back(const_cast<gchar*>(u.c_str()));
                       list.push_back(nullptr);
                       // GTK copies the URIs into the selection, so the borrowed pointers need to
                       // last only for this call.
                       gtk_selection_data_set_uris(data, list.data());
                     }),
                     this);
    gtk_widget_show_all(window_);
  }
  ~DragSource() { gtk_widget_destroy(window_); }
  // Mapping and placement happen while the main loop turns, so tests spin on this before they move
  // the pointer to fixed coordinates.
  bool ready() const {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    return gtk_widget_get_mapped(window_) && x == 1000 && y == 500;
  }

 private:
  GtkWidget* window_;
  std::vector<std::string> uris_;
};

std::string drops() { return js(app(), "probe", "return window.drops"); }

// The name is pasted into a single-quoted script string and so must not contain a quote.
int count(const std::string& event) {
  return std::stoi(js(app(), "probe", "return window.drops.filter((d) => d.name === '" + event + "').length"));
}

class FileDrop : public ::testing::Test {
 protected:
  // Puts the probe window at a known place, 100,100 with size 300 by 200, well clear of the drag
  // source, and waits until it is really there, since the tests aim at screen coordinates.
  void SetUp() override {
    auto w = app().get_window("probe");
    ASSERT_TRUE(w->show());
    ASSERT_TRUE(w->set_size({300, 200}));
    ASSERT_TRUE(w->set_position(100, 100));
    ASSERT_TRUE(spin_until([&] {
      auto p = w->outer_position();
      return gtk_widget_get_mapped(gtk_window_of(app(), "probe")) && p && p->x == 100 && p->y == 100;
    }));
    // The shared page outlives a single test, so the counters are reset each time but the
    // listeners are added once; otherwise one DOM event would count several times. They listen in
    // the capture phase, ahead of handlers deeper in the page.
    js(app(), "probe",
       "window.drops = []; window.domDrags = 0;"
       "if (!window.countingDomDrags) { window.countingDomDrags = true;"
       "  for (const t of ['dragenter', 'dragover', 'drop']) document.addEventListener(t, () => window.domDrags++, true); }"
       "return 0");
  }
};

TEST_F(FileDrop, ADropReachesOnlyItsWindowWithAbsolutePaths) {
  // Covers an escaped space, an escaped non-ASCII letter and a URI that is not a file, which must
  // be missing from the reported paths.
  DragSource source({"file:///tmp/a%20b/c.MP3", "file:///tmp/x%C3%A9.wav", "https://example.com/not-a-file"});
  ASSERT_TRUE(spin_until([&] { return source.ready(); }));
  js(app(), "main", "window.drops = []; return 0");

  xdotool({"mousemove", "1060", "560", "mousedown", "1"});
  spin_for(std::chrono::milliseconds(100));
  // A drag begins only once the pointer has moved past GTK's threshold with the button held, hence
  // this short move inside the source. The loop turns between steps so that each one is handled
  // before the next.
  xdotool({"mousemove", "1070", "570"});
  spin_for(std::chrono::milliseconds(100));
  xdotool({"mousemove", "240", "190"});
  spin_for(std::chrono::milliseconds(100));
  xdotool({"mousemove", "250", "200"});
  // The target must have answered the drag before the button is released, or the release would not
  // count as a drop. The number of drag-over events varies with the motion, so at least one is
  // enough.
  ASSERT_TRUE(spin_until([] { return count("nimbo://drag-over") >= 1; })) << drops();
  xdotool({"mouseup", "1"});
  ASSERT_TRUE(spin_until([] { return count("nimbo://drag-drop") == 1; })) << drops();

  json last = json::parse(js(app(), "probe", "return window.drops[window.drops.length - 1]"));
  // The position is relative to the window: pointer 250,200 less the window's corner 100,100 gives
  // 150,100.
  EXPECT_EQ(last, (json{{"name", "nimbo://drag-drop"},
                        {"p", {{"paths", {"/tmp/a b/c.MP3", "/tmp/xé.wav"}}, {"position", {{"x", 150}, {"y", 100}}}}}}));
  // The paths must be known while hovering, not just at the drop.
  json over = json::parse(js(app(), "probe", "return window.drops.find((d) => d.name === 'nimbo://drag-over')"));
  EXPECT_EQ(over["p"]["paths"], (json{"/tmp/a b/c.MP3", "/tmp/xé.wav"}));
  EXPECT_EQ(count("nimbo://drag-leave"), 0);
  // WebKit never saw the drag, and the other windows heard nothing.
  EXPECT_EQ(js(app(), "probe", "return window.domDrags"), "0");
  EXPECT_EQ(js(app(), "main", "return window.drops.length"), "0");
}

TEST_F(FileDrop, LeavingWithoutDroppingCancels) {
  DragSource source({"file:///tmp/song.mp3"});
  ASSERT_TRUE(spin_until([&] { return source.ready(); }));
  xdotool({"mousemove", "1060", "560", "mousedown", "1"});
  spin_for(std::chrono::milliseconds(100));
  xdotool({"mousemove", "1070", "570"});
  spin_for(std::chrono::milliseconds(100));
  xdotool({"mousemove", "250", "200"});
  ASSERT_TRUE(spin_until([] { return count("nimbo://drag-over") >= 1; })) << drops();
  // Back over the source, outside the probe window, with the button still down.
  xdotool({"mousemove", "1060", "560"});
  ASSERT_TRUE(spin_until([] { return count("nimbo://drag-leave") == 1; })) << drops();
  xdotool({"mouseup", "1"});
  // Gives a late drop event time to arrive before the test asserts that there was none.
  spin_for(std::chrono::milliseconds(200));
  EXPECT_EQ(count("nimbo://drag-drop"), 0);
  EXPECT_EQ(js(app(), "probe", "return window.drops[window.drops.length - 1]"),
            R"({"name":"nimbo://drag-leave","p":null})");
}

}  // namespace
}  // namespace nimbo::test
