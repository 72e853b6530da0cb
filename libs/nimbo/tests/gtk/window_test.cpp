// Window operations, from the application (any thread) and from the page,
// under a real window manager.
#include <future>

#include "test_app.hpp"

namespace nimbo::test {
namespace {

// Puts the same window operations through three routes: handles used on the main thread, handles
// used on a worker, and commands invoked by the page. The results are compared with GTK's own
// state and with fixed geometry, which assumes a 1920 x 1080 screen at scale 1. Showing and moving
// are settled by the window manager, so tests turn the main loop until a state is reached before
// they build on it. The shared windows are kept alive throughout; the one test that closes a
// window does so in an application of its own.
AppHandle app() { return shared().handle(); }

// Runs f on another thread while this one keeps turning the main loop. Waiting in get() straight
// away would stop the loop that the worker's window calls depend on.
template <class F>
auto on_worker(F f) -> decltype(f()) {
  // The async policy forces a real thread. A deferred task would never report ready to the poll
  // below.
  auto result = std::async(std::launch::async, f);
  EXPECT_TRUE(spin_until([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  return result.get();
}

// Gives a value or, when the command rejects, an object with the key error, in both cases as JSON
// text.
std::string call(const std::string& label, const std::string& cmd, const std::string& args = "{}") {
  return js(app(), label,
            "try { return await __NIMBO__.invoke('" + cmd + "', " + args + "); } catch (e) { return { error: e }; }");
}

bool mapped(const std::string& label) { return gtk_widget_get_mapped(gtk_window_of(app(), label)); }

TEST(Window, ShowsAndHides) {
  auto w = app().get_window("probe");
  ASSERT_TRUE(w->show());
  // Visible is true as soon as show() returns; being mapped on the screen comes later and has to
  // be waited for.
  EXPECT_TRUE(w->is_visible().value());
  ASSERT_TRUE(spin_until([] { return mapped("probe"); }));
  EXPECT_EQ(call("probe", "plugin:window|is_visible"), "true");
  ASSERT_TRUE(w->hide());
  EXPECT_FALSE(w->is_visible().value());
  EXPECT_EQ(call("probe", "plugin:window|is_visible"), "false");
  // A command without a result answers null. The native handle must then see the change made by
  // the page.
  EXPECT_EQ(call("probe", "plugin:window|show"), "null");
  EXPECT_TRUE(w->is_visible().value());
}

TEST(Window, AWindowThatCannotBeResizedOpensCentredAtItsSize) {
  auto w = app().get_window("splash");
  ASSERT_TRUE(w->show());
  ASSERT_TRUE(spin_until([] { return mapped("splash"); }));
  // The window manager places it, then it stays centred on the 1920 x 1080 screen.
  PhysicalPosition pos;
  EXPECT_TRUE(spin_until([&] {
    pos = w->outer_position().value();
    // For the 320 x 240 window this is x 800 and y 420.
    return pos.x == (1920 - 320) / 2 && pos.y == (1080 - 240) / 2;
  })) << pos.x << "," << pos.y;
  auto size = w->inner_size().value();
  EXPECT_EQ(size.width, 320);
  EXPECT_EQ(size.height, 240);
  ASSERT_TRUE(w->hide());
}

TEST(Window, SettersFromAWorkerReturnOnceTheWindowManagerAppliedThem) {
  auto w = app().get_window("main");
  ASSERT_TRUE(w->show());
  ASSERT_TRUE(spin_until([] { return mapped("main"); }));
  // The worker gets its own copy of the handle. It reads the size and position directly after the
  // setters, without a wait, since the promise under test is that the setters return only when the
  // values are real.
  auto [size, position] = on_worker([w = *w]() mutable {
    EXPECT_TRUE(w.set_size({520, 340}));
    EXPECT_TRUE(w.set_position(30, 40));
    return std::make_pair(w.inner_size().value(), w.outer_position().value());
  });
  EXPECT_EQ(size.width, 520);
  EXPECT_EQ(size.height, 340);
  EXPECT_EQ(position.x, 30);
  EXPECT_EQ(position.y, 40);
  // The window-event hook has to be told as well, not just the getters.
  EXPECT_TRUE(shared().records.saw_window_event("main:Resized"));
  EXPECT_TRUE(shared().records.saw_window_event("main:Moved"));
}

TEST(Window, PageCommandsActOnTheCallingWindow) {
  auto w = app().get_window("main");
  ASSERT_TRUE(w->show());
  ASSERT_TRUE(spin_until([] { return mapped("main"); }));
  // Each setter settles only once the change is real, so a read right after sees it.
  using nlohmann::json;
  // Four readings from one script: the size after set_size, the outer and the inner position after
  // set_position, and the size after a minimum of 500 x 400 is set on a 450 x 320 window, which
  // must grow to it. Equal outer and inner positions mean that no frame lies between them. The
  // null lifts the minimum again for later tests.
  EXPECT_EQ(json::parse(js(app(), "main",
               "await __NIMBO__.invoke('plugin:window|set_size', { width: 450, height: 320 });"
               "const a = await __NIMBO__.invoke('plugin:window|inner_size');"
               "await __NIMBO__.invoke('plugin:window|set_position', { x: 60, y: 70 });"
               "const b = await __NIMBO__.invoke('plugin:window|outer_position');"
               "const c = await __NIMBO__.invoke('plugin:window|inner_position');"
               "await __NIMBO__.invoke('plugin:window|set_min_size', { width: 500, height: 400 });"
               "const d = await __NIMBO__.invoke('plugin:window|outer_size');"
               "await __NIMBO__.invoke('plugin:window|set_min_size', null);"
               "return [a, b, c, d]")),
            json::parse(R"([{"height":320,"width":450},{"x":60,"y":70},{"x":60,"y":70},{"height":400,"width":500}])"));
  EXPECT_EQ(call("main", "plugin:window|scale_factor"), "1");
  // GDK may know no model name, and the command is then expected to give an empty one.
  const char* model = gdk_monitor_get_model(gdk_display_get_monitor(gdk_display_get_default(), 0));
  EXPECT_EQ(json::parse(call("main", "plugin:window|current_monitor")),
            (json{{"name", model ? model : ""},
                  {"position", {{"x", 0}, {"y", 0}}},
                  {"scaleFactor", 1},
                  {"size", {{"width", 1920}, {"height", 1080}}}}));
  // One of two required keys is given; the error names the one that is missing.
  EXPECT_EQ(call("main", "plugin:window|set_position", "{ x: 1 }"),
            R"({"error":"invalid args `y` for command `plugin:window|set_position`: command plugin:window|set_position missing required key y"})");
  EXPECT_EQ(call("main", "plugin:window|fly"), R"({"error":"command plugin:window|fly not found"})");
}

// Returns only when xdotool has exited, so consecutive calls inject their events in order. The
// arguments are taken by value because argv points into their buffers.
void xdotool(std::vector<std::string> args) {
  std::vector<gchar*> argv = {const_cast<gchar*>("xdotool")};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ASSERT_TRUE(g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr));
}

TEST(Window, DragRegionsMoveTheFramelessWindow) {
  auto w = app().get_window("probe");
  ASSERT_TRUE(w->show());
  ASSERT_TRUE(w->set_size({300, 200}));
  ASSERT_TRUE(w->set_position(100, 100));
  // The drag arithmetic below starts from the corner at 100, 100, so the position must be real
  // before the pointer is placed.
  ASSERT_TRUE(spin_until([&] { return mapped("probe") && w->outer_position()->x == 100; }));
  // The listener sets barPressed, which lets the test see that the press has reached the page.
  js(app(), "probe",
     "const bar = document.createElement('div'); bar.id = 'bar'; bar.setAttribute('data-nimbo-drag-region', '');"
     "bar.style.cssText = 'position:fixed;left:0;top:0;width:100%;height:40px;z-index:10';"
     "bar.addEventListener('mousedown', () => { window.barPressed = true; });"
     "document.body.appendChild(bar); window.barPressed = false; return 0");
  // The press lands 50 to the right of and 10 below the window's corner, inside the 40-pixel bar.
  xdotool({"mousemove", "150", "110", "mousedown", "1"});
  // The move begins when the page's call reaches the host, which comes before
  // the answer to a later script: the pointer moves only after that, however
  // slow the page is to take the press.
  ASSERT_TRUE(spin_until([] { return js(app(), "probe", "return window.barPressed") == "true"; }));
  // Sends requests still buffered in this process to the X server before the separate xdotool
  // process moves the pointer.
  gdk_display_flush(gdk_display_get_default());
  xdotool({"mousemove", "200", "150"});
  spin_for(std::chrono::milliseconds(100));
  // The window keeps its offset to the pointer: 350 - 50 and 310 - 10 put its corner at 300, 300.
  xdotool({"mousemove", "350", "310"});
  spin_for(std::chrono::milliseconds(100));
  xdotool({"mouseup", "1"});
  PhysicalPosition pos;
  EXPECT_TRUE(spin_until([&] {
    pos = w->outer_position().value();
    return pos.x == 300 && pos.y == 300;
  })) << pos.x << "," << pos.y;
  js(app(), "probe", "document.getElementById('bar').remove(); return 0");
}

TEST(Window, CloseAsksFirstAndDestroyIsFinal) {
  // An application of its own: closing its window is not undone.
  shared();  // the scratch data folder
  // The hook below refers to this record, so it is declared before the application and outlives
  // it.
  Records records;
  Context c = test_context();
  c.package.identifier = "ai.marvek.nimbo-test-close";
  c.windows.resize(1);
  c.windows[0].label = "closing";
  Builder b;
  b.on_window_event([&](AppHandle&, Window& w, const WindowEvent& e) {
    // The hook answers through the pointer in the event; leaving it untouched lets the window
    // close.
    if (e.kind == WindowEventKind::CloseRequested && records.prevent_close) *e.prevent_close = true;
    std::lock_guard lock(records.mu);
    // The kind is written as its number here, so entries read "closing:0", unlike the names in the
    // shared records.
    records.window_events.push_back(w.label() + ":" + std::to_string(static_cast<int>(e.kind)));
  });
  auto built = b.build(c);
  ASSERT_TRUE(built) << built.error();
  AppHandle h = built->handle();
  auto w = h.get_window("closing");
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->show());
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(gtk_window_of(h, "closing")); }));

  records.prevent_close = true;
  // close() reports success even when the hook then keeps the window, so the outcome is read from
  // the lookup and the visibility.
  ASSERT_TRUE(w->close());
  spin_until([&] { return records.saw_window_event("closing:0"); });
  EXPECT_TRUE(h.get_window("closing"));
  EXPECT_TRUE(w->is_visible().value());

  records.prevent_close = false;
  ASSERT_TRUE(w->close());
  ASSERT_TRUE(spin_until([&] { return !h.get_window("closing"); }));
  EXPECT_TRUE(records.saw_window_event("closing:1"));
  // The handle outlives its window; using it gives an error that names the window.
  auto gone = w->show();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "window closing is gone");
  EXPECT_FALSE(w->emit("x", 1));
  // With its last window gone the application's loop ends.
  EXPECT_TRUE(built->run());
}

}  // namespace
}  // namespace nimbo::test
