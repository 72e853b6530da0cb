// The application as the page sees it: windows built from the context, the
// page served from nimbo://localhost, calls and their answers, events.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>

#include "log_internal.hpp"
#include "nimbo/runtime.hpp"
#include "test_app.hpp"

namespace nimbo::test {

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<Asset> test_assets() {
  static const std::vector<Asset> assets = {
      make_asset("/index.html", "text/html; charset=utf-8",
                 "<!doctype html><html><head><meta charset=\"utf-8\"><title>test</title>"
                 "<script src=\"/app.js\"></script></head><body>"
                 "<div id=\"surface\" style=\"position:fixed;inset:0\"></div>"
                 "<script>window.inlineRan = true;</script></body></html>"),
      make_asset("/app.js", "text/javascript; charset=utf-8",
                 "window.events = [];\n"
                 "window.drops = [];\n"
                 "window.frameReports = [];\n"
                 "window.addEventListener('message', (e) => window.frameReports.push(e.data));\n"
                 "window.__NIMBO__.listen('test:event', (p) => window.events.push(p));\n"
                 "for (const name of ['nimbo://drag-over', 'nimbo://drag-drop', 'nimbo://drag-leave'])\n"
                 "  window.__NIMBO__.listen(name, (p) => window.drops.push({ name, p }));\n"
                 "window.appLoaded = true;\n"),
      make_asset("/frames.html", "text/html; charset=utf-8",
                 "<!doctype html><html><head><script src=\"/app.js\"></script></head><body>"
                 "<iframe name=\"same\" src=\"/frame.html\"></iframe>"
                 "</body></html>"),
      make_asset("/frame.html", "text/html; charset=utf-8",
                 "<!doctype html><html><head><script src=\"/frame.js\"></script></head><body></body></html>"),
      make_asset("/frame.js", "text/javascript; charset=utf-8",
                 "(async () => {\n"
                 "  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.nimbo;\n"
                 "  const r = { name: window.name, hasNimbo: typeof window.__NIMBO__ !== 'undefined', hasHandler: !!h };\n"
                 "  if (h) {\n"
                 "    try { r.guessed = await h.postMessage({ cmd: 'record', args: {}, token: 'guess' }); }\n"
                 "    catch (e) { r.guessed = e.message; }\n"
                 "    try { r.none = await h.postMessage({ cmd: 'record', args: {} }); }\n"
                 "    catch (e) { r.none = e.message; }\n"
                 "  }\n"
                 "  parent.postMessage(r, '*');\n"
                 "})();\n"),
      make_asset("/data/info.json", "application/json", "{\"answer\":42}"),
  };
  return assets;
}

Context test_context() {
  Context c;
  c.package = {"ai.marvek.nimbo-test", "NimboTest", "2.5.7", "A test", "Tester Ltd"};
  WindowConfig splash;
  splash.label = "splash";
  splash.route = "/splash";
  splash.title = "Splash";
  splash.size = {320, 240};
  splash.center = true;
  splash.resizable = false;
  splash.always_on_top = true;
  splash.transparent = true;
  splash.visible = false;
  splash.decorations = false;
  WindowConfig main;
  main.label = "main";
  main.route = "/";
  main.title = "Main";
  main.size = {400, 300};
  main.min_size = LogicalSize{200, 150};
  main.transparent = true;
  main.visible = false;
  main.decorations = false;
  WindowConfig probe;
  probe.label = "probe";
  probe.route = "/probe";
  probe.title = "Probe";
  probe.size = {300, 200};
  probe.visible = false;
  probe.decorations = false;
  c.windows = {splash, main, probe};
  c.csp = {{"default-src", {"'self'"}},
           {"connect-src", {"'self'", "nimbo://localhost"}},
           {"script-src", {"'self'"}},
           {"style-src", {"'self' 'unsafe-inline'"}}};
  c.assets = test_assets();
  c.shell_open_scope = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";
  return c;
}

namespace {

Menu test_menu() {
  return Menu{{
      MenuItem::submenu("About", {MenuItem::native_item(NativeItem::About, "NimboTest"), MenuItem::separator(),
                                  MenuItem::native_item(NativeItem::Quit)}),
      MenuItem::submenu("File", {MenuItem::custom("new_consultation", "New Consultation")}),
      MenuItem::submenu("Edit", {MenuItem::native_item(NativeItem::Undo), MenuItem::native_item(NativeItem::Redo),
                                 MenuItem::separator(), MenuItem::native_item(NativeItem::Cut),
                                 MenuItem::native_item(NativeItem::Copy), MenuItem::native_item(NativeItem::Paste),
                                 MenuItem::separator(), MenuItem::native_item(NativeItem::SelectAll),
                                 MenuItem::separator(), MenuItem::native_item(NativeItem::Hide),
                                 MenuItem::native_item(NativeItem::HideOthers)}),
      MenuItem::submenu("Help", {MenuItem::custom("faqs", "FAQs")}),
  }};
}

const char* kind_name(WindowEventKind k) {
  switch (k) {
    case WindowEventKind::CloseRequested: return "CloseRequested";
    case WindowEventKind::Destroyed: return "Destroyed";
    case WindowEventKind::Focused: return "Focused";
    case WindowEventKind::Blurred: return "Blurred";
    case WindowEventKind::Moved: return "Moved";
    case WindowEventKind::Resized: return "Resized";
  }
  return "?";
}

void dispatch_test_command(Records& records, AppHandle&, Invoke invoke) {
  const std::string& c = invoke.command();
  if (c == "echo") return invoke.resolve(invoke.args());
  if (c == "fail_structured") return invoke.reject({{"status", 413}, {"message", "too large"}});
  if (c == "fail_null") return invoke.reject(nullptr);
  if (c == "from_worker") {
    runtime::spawn([invoke] { invoke.resolve({{"settled", "on a worker"}}); });
    return;
  }
  if (c == "bytes") {
    // The call's bytes as hex, so that every byte value shows.
    std::string hex;
    for (unsigned char b : invoke.body().substr(0, 8)) hex += fmt::format("{:02x}", b);
    std::uint64_t sum = 0;
    for (unsigned char b : invoke.body()) sum = (sum * 31 + b) % 1000003;
    return invoke.resolve({{"args", invoke.args()}, {"size", invoke.body().size()}, {"head", hex}, {"sum", sum}});
  }
  if (c == "drop") return;  // never settled
  if (c == "hold") {
    records.held.emplace(std::move(invoke));  // settled by the test
    return;
  }
  if (c == "record") {
    ++records.record_calls;
    return invoke.resolve(nullptr);
  }
  invoke.reject(command_not_found(c));
}

Plugin recording_plugin(Records& records, std::string name) {
  return Plugin{name,
                [](AppHandle&, Invoke invoke) { invoke.resolve({{"plugin_saw", invoke.command()}}); },
                [&records, name](AppHandle&) -> Result<void> {
                  std::lock_guard lock(records.mu);
                  records.plugin_setups.push_back(name);
                  return {};
                }};
}

}  // namespace

TestApp& shared() {
  static TestApp* t = [] {
    auto* t = new TestApp;
    char tmpl[] = "/tmp/nimbo-gtk-test-XXXXXX";
    t->dir = ::mkdtemp(tmpl);
    static std::filesystem::path scratch = t->dir;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratch, ec);
    });
    ::setenv("XDG_DATA_HOME", (t->dir / "data").c_str(), 1);
    ::setenv("NIMBO_MOCK_CAPTURE", "1", 1);
    // A stand-in for the desktop's opener: it writes down the argument it got.
    auto bin = t->dir / "bin";
    std::filesystem::create_directories(bin);
    t->opened_file = t->dir / "opened.txt";
    {
      std::ofstream s(bin / "xdg-open");
      s << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << (t->dir / "opened.tmp").string() << "' && mv '"
        << (t->dir / "opened.tmp").string() << "' '" << t->opened_file.string() << "'\n";
    }
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    ::setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
    // nimbo's records go to a file the tests can read.
    t->log_file = t->dir / "nimbo.log";
    int fd = ::open(t->log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    log::detail::reset(fd);

    t->context = test_context();
    Builder b;
    b.plugin(recording_plugin(t->records, "zeta"))
        .plugin(recording_plugin(t->records, "alpha"))
        .menu(test_menu())
        .on_menu_event([t](AppHandle&, const std::string& id) {
          std::lock_guard lock(t->records.mu);
          t->records.menu_events.push_back(id);
        })
        .on_window_event([t](AppHandle&, Window& w, const WindowEvent& e) {
          if (e.kind == WindowEventKind::CloseRequested && t->records.prevent_close) *e.prevent_close = true;
          std::lock_guard lock(t->records.mu);
          t->records.window_events.push_back(w.label() + ":" + kind_name(e.kind));
        })
        .invoke_handler([t](AppHandle& h, Invoke i) { dispatch_test_command(t->records, h, std::move(i)); });
    auto app = b.build(t->context);
    if (!app) {
      ADD_FAILURE() << "build failed: " << app.error();
      std::abort();
    }
    t->app.emplace(std::move(app.value()));
    // The loads began in build and cannot finish before the loop turns: no
    // script may reach a page before its load has finished.
    std::vector<LoadWatch> loads;
    for (const char* label : {"splash", "main", "probe"}) loads.emplace_back(view_of(t->handle(), label));
    for (auto& load : loads) {
      if (!load.wait() || js(load.view(), "return window.appLoaded === true") != "true") {
        ADD_FAILURE() << "a page did not load";
        std::abort();
      }
    }
    return t;
  }();
  return *t;
}

namespace {

AppHandle app() { return shared().handle(); }

TEST(Build, CreatesTheConfiguredWindowsHiddenInOrderWithTheirSizes) {
  auto windows = app().windows();
  ASSERT_EQ(windows.size(), 3u);
  EXPECT_EQ(windows[0].label(), "splash");
  EXPECT_EQ(windows[1].label(), "main");
  EXPECT_EQ(windows[2].label(), "probe");
  struct Expect {
    const char* label;
    double width, height;
  };
  for (auto e : {Expect{"splash", 320, 240}, Expect{"main", 400, 300}, Expect{"probe", 300, 200}}) {
    auto w = app().get_window(e.label);
    ASSERT_TRUE(w) << e.label;
    EXPECT_EQ(w->is_visible().value(), false) << e.label;
    auto size = w->inner_size();
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(size->width, e.width) << e.label;
    EXPECT_EQ(size->height, e.height) << e.label;
    auto handle = w->native_handle();
    ASSERT_TRUE(handle) << handle.error();
    EXPECT_EQ(handle->kind, "x11");
    EXPECT_NE(handle->id, 0u);
  }
  EXPECT_FALSE(app().get_window("nope"));
}

TEST(Build, InitialisesPluginsInNameOrder) {
  std::lock_guard lock(shared().records.mu);
  EXPECT_EQ(shared().records.plugin_setups, (std::vector<std::string>{"alpha", "zeta"}));
}

TEST(Build, RefusesAPluginRegisteredTwice) {
  Builder b;
  b.plugin(Plugin{"twice", [](AppHandle&, Invoke) {}, {}}).plugin(Plugin{"twice", [](AppHandle&, Invoke) {}, {}});
  Context c;
  auto r = b.build(c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "plugin `twice` is registered twice");
}

TEST(Build, ReturnsTheErrorOfAPluginSetupAndOfTheSetupHook) {
  {
    Builder b;
    b.plugin(Plugin{"broken", [](AppHandle&, Invoke) {}, [](AppHandle&) -> Result<void> { return fail("no bus"); }});
    auto r = b.build(Context{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "plugin broken failed to initialise: no bus");
  }
  {
    Builder b;
    bool windows_existed = false;
    Context c;
    WindowConfig w;
    w.label = "only";
    w.visible = false;
    c.windows = {w};
    b.setup([&](AppHandle& h) -> Result<void> {
      windows_existed = h.get_window("only").has_value();
      return fail("setup says no");
    });
    auto r = b.build(c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "setup says no");
    EXPECT_TRUE(windows_existed);
  }
}

TEST(Build, KeepsManagedStateByType) {
  struct Counter {
    int n = 7;
  };
  Builder b;
  std::shared_ptr<Counter> seen;
  b.manage(std::make_shared<Counter>()).setup([&](AppHandle& h) -> Result<void> {
    seen = h.state<Counter>();
    return {};
  });
  auto r = b.build(Context{});
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->n, 7);
  EXPECT_FALSE(r->handle().manage(std::make_shared<Counter>()));
}

TEST(Build, TakesTheAutomationFlagOutOfTheArguments) {
  for (const auto& a : app().args()) EXPECT_NE(a, "--automation");
  ASSERT_FALSE(app().args().empty());
}

struct CallCase {
  const char* name;
  const char* call;  // JavaScript expression giving the promise
  const char* expected;
};

class Calls : public ::testing::TestWithParam<CallCase> {};

TEST_P(Calls, SettleWithTheEnvelopeThePageExpects) {
  const auto& c = GetParam();
  std::string body = std::string("try { return { ok: true, value: await ") + c.call +
                     " }; } catch (e) { return { ok: false, error: e === undefined ? 'undefined' : e }; }";
  EXPECT_EQ(js(app(), "main", body), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Transport, Calls,
    ::testing::Values(
        CallCase{"echo", "__NIMBO__.invoke('echo', { a: 1, s: 'x\\u2028\"' })",
                 "{\"ok\":true,\"value\":{\"a\":1,\"s\":\"x\u2028\\\"\"}}"},
        CallCase{"args_default_to_an_empty_object", "__NIMBO__.invoke('echo')", R"({"ok":true,"value":{}})"},
        CallCase{"structured_error", "__NIMBO__.invoke('fail_structured', {})",
                 R"({"ok":false,"error":{"status":413,"message":"too large"}})"},
        CallCase{"null_error", "__NIMBO__.invoke('fail_null')", R"({"ok":false,"error":null})"},
        CallCase{"settled_on_a_worker", "__NIMBO__.invoke('from_worker')",
                 R"({"ok":true,"value":{"settled":"on a worker"}})"},
        CallCase{"dropped_without_an_answer", "__NIMBO__.invoke('drop')",
                 R"({"ok":false,"error":"command drop ended without an answer"})"},
        CallCase{"unknown_command", "__NIMBO__.invoke('no_such_command')",
                 R"({"ok":false,"error":"command no_such_command not found"})"},
        CallCase{"letter_case_matters", "__NIMBO__.invoke('Echo')", R"({"ok":false,"error":"command Echo not found"})"},
        CallCase{"unknown_plugin", "__NIMBO__.invoke('plugin:nope|get', {})",
                 R"({"ok":false,"error":"command plugin:nope|get not found"})"},
        CallCase{"plugin_without_command", "__NIMBO__.invoke('plugin:alpha')",
                 R"({"ok":false,"error":"command plugin:alpha not found"})"},
        CallCase{"plugin_gets_the_full_name", "__NIMBO__.invoke('plugin:alpha|ping')",
                 R"({"ok":true,"value":{"plugin_saw":"plugin:alpha|ping"}})"},
        CallCase{"app_name", "__NIMBO__.invoke('plugin:app|name')", R"({"ok":true,"value":"NimboTest"})"},
        CallCase{"app_version", "__NIMBO__.invoke('plugin:app|version')", R"({"ok":true,"value":"2.5.7"})"},
        CallCase{"unknown_command_of_a_builtin", "__NIMBO__.invoke('plugin:app|nope')",
                 R"({"ok":false,"error":"command plugin:app|nope not found"})"},
        CallCase{"builtin_window_plugin", "__NIMBO__.invoke('plugin:window|scale_factor')",
                 R"({"ok":true,"value":1})"},
        CallCase{"argument_decoding", "__NIMBO__.invoke('plugin:window|set_size', { width: '3', height: 4 })",
                 R"({"ok":false,"error":"invalid args `width` for command `plugin:window|set_size`: invalid type: string \"3\", expected f64"})"},
        // Arguments travel as JSON: what JSON drops is dropped, what it cannot hold is refused.
        CallCase{"arguments_are_json", "__NIMBO__.invoke('echo', { f: () => 1, u: undefined, d: new Date(0) })",
                 R"({"ok":true,"value":{"d":"1970-01-01T00:00:00.000Z"}})"},
        CallCase{"arguments_json_cannot_hold", "__NIMBO__.invoke('echo', { n: 1n })",
                 R"({"ok":false,"error":{}})"},
        // Bytes travel raw beside the arguments, and the answers are those of any call.
        CallCase{"bytes_beside_the_arguments", "__NIMBO__.invoke('bytes', { a: 'é' }, new Uint8Array([0, 1, 255, 13, 10]))",
                 "{\"ok\":true,\"value\":{\"args\":{\"a\":\"é\"},\"size\":5,\"head\":\"0001ff0d0a\",\"sum\":275259}}"},
        CallCase{"no_bytes", "__NIMBO__.invoke('bytes', {}, new Uint8Array(0))",
                 R"({"ok":true,"value":{"args":{},"size":0,"head":"","sum":0}})"},
        CallCase{"bytes_with_a_structured_error", "__NIMBO__.invoke('fail_structured', {}, new Uint8Array([1]))",
                 R"({"ok":false,"error":{"status":413,"message":"too large"}})"},
        CallCase{"bytes_dropped_without_an_answer", "__NIMBO__.invoke('drop', {}, new Uint8Array([1]))",
                 R"({"ok":false,"error":"command drop ended without an answer"})"},
        CallCase{"bytes_to_an_unknown_command", "__NIMBO__.invoke('no_such_command', {}, new Uint8Array([1]))",
                 R"({"ok":false,"error":"command no_such_command not found"})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Transport, TheBridgeCannotBeReplacedByThePage) {
  EXPECT_EQ(js(app(), "main",
               "const before = window.__NIMBO__; try { window.__NIMBO__ = {}; } catch (e) {}"
               "return window.__NIMBO__ === before && Object.isFrozen(before)"),
            "true");
}

TEST(Transport, MessagesWithoutTheTokenAreRefused) {
  int before = shared().records.record_calls;
  EXPECT_EQ(js(app(), "main",
               "try { await window.webkit.messageHandlers.nimbo.postMessage({ cmd: 'record', args: '{}' }); }"
               "catch (e) { return e.message; }"),
            nlohmann::json(R"({"ok":false,"error":"calls are accepted only from the application's page"})").dump());
  EXPECT_EQ(shared().records.record_calls, before);
}

TEST(Transport, AMegabytesLongBodyArrivesWhole) {
  EXPECT_EQ(js(app(), "main",
               "const b = new Uint8Array(3 * 1024 * 1024 + 7).map((_, i) => (i * 7) % 256);"
               "let sum = 0; for (const x of b) sum = (sum * 31 + x) % 1000003;"
               "const r = await __NIMBO__.invoke('bytes', {}, b);"
               "return r.size === b.length && r.sum === sum"),
            "true");
}

TEST(Transport, BodyCallsWithoutTheTokenAreRefused) {
  int before = shared().records.record_calls;
  auto post = [](const std::string& token) {
    return "return await (await fetch('/__nimbo/invoke', { method: 'POST', body: new Uint8Array([1]), headers: "
           "{ 'x-nimbo-call': encodeURIComponent(JSON.stringify({ cmd: 'record', args: '{}'" +
           token + " })) } })).text()";
  };
  // The page reads the answer's text: the envelope of a refusal.
  const std::string refused =
      nlohmann::json(R"({"ok":false,"error":"calls are accepted only from the application's page"})").dump();
  EXPECT_EQ(js(app(), "main", post("")), refused);
  EXPECT_EQ(js(app(), "main", post(", token: 'guess'")), refused);
  EXPECT_EQ(shared().records.record_calls, before);
}

// A call arrives as a value of a JavaScript context that WebKit owns and lets
// go of once the call is handed over. A call answered later must not keep that
// context alive: its answer would then be what tears the context's engine
// down, which crashed the engine.
TEST(Transport, AnswersACallThatOutlivesTheContextItArrivedIn) {
  GWeakRef arrived_in;
  g_weak_ref_init(&arrived_in, nullptr);
  guint signal = g_signal_lookup("script-message-with-reply-received", WEBKIT_TYPE_USER_CONTENT_MANAGER);
  gulong hook = g_signal_add_emission_hook(
      signal, 0,
      [](GSignalInvocationHint*, guint, const GValue* params, gpointer data) -> gboolean {
        auto* value = JSC_VALUE(g_value_get_object(&params[1]));
        g_weak_ref_set(static_cast<GWeakRef*>(data), jsc_value_get_context(value));
        return TRUE;
      },
      &arrived_in, nullptr);
  EXPECT_EQ(js(app(), "main", "window.held = __NIMBO__.invoke('hold'); return true"), "true");
  ASSERT_TRUE(spin_until([] { return shared().records.held.has_value(); }));
  g_signal_remove_emission_hook(signal, hook);

  bool let_go = spin_until(
      [&] {
        GObject* context = static_cast<GObject*>(g_weak_ref_get(&arrived_in));
        if (context) g_object_unref(context);
        return context == nullptr;
      },
      std::chrono::seconds(5));
  EXPECT_TRUE(let_go) << "the open call keeps the context it arrived in";

  std::exchange(shared().records.held, std::nullopt)->resolve({{"late", true}});
  EXPECT_EQ(js(app(), "main", "return await window.held"), R"({"late":true})");
  EXPECT_EQ(js(app(), "main", "return await __NIMBO__.invoke('echo', { after: 1 })"), R"({"after":1})");
  g_weak_ref_clear(&arrived_in);
}

TEST(Transport, SubFramesCannotReachTheHost) {
  WebKitWebView* view = view_of(app(), "probe");
  int before = shared().records.record_calls;
  ASSERT_TRUE(navigate(view, "nimbo://localhost/frames.html"));
  ASSERT_TRUE(spin_until([&] {
    return js(view, "return location.pathname === '/frames.html' && window.frameReports && "
                    "window.frameReports.length === 1") == "true";
  })) << js(view, "return window.frameReports");
  nlohmann::json refused = {{"ok", false}, {"error", "calls are accepted only from the application's page"}};
  // WebKit gives every frame the message handler; the bridge exists only in
  // the top frame, and what a frame posts itself is refused.
  auto report = nlohmann::json::parse(js(view, "return window.frameReports[0]"));
  EXPECT_EQ(report["name"], "same");
  EXPECT_EQ(report["hasNimbo"], false);
  EXPECT_EQ(report["hasHandler"], true);
  EXPECT_EQ(nlohmann::json::parse(report.value("guessed", "null")), refused);
  EXPECT_EQ(nlohmann::json::parse(report.value("none", "null")), refused);
  EXPECT_EQ(shared().records.record_calls, before);
  ASSERT_TRUE(navigate(view, "nimbo://localhost/probe"));
  ASSERT_TRUE(wait_for_page(app(), "probe"));
}

TEST(Events, ReachEveryWindowOrOnlyTheOneNamed) {
  // Every page listening first: an event sent before a page subscribes is not seen.
  for (const char* l : {"splash", "main", "probe"}) {
    ASSERT_TRUE(wait_for_page(app(), l)) << l;
    js(app(), l, "window.events = []; return 0");
  }
  nlohmann::json tricky = {{"text", "</script> \u2028 \"q\" ${x} \\"}, {"n", 1}};
  ASSERT_TRUE(app().emit("test:event", tricky));
  for (const char* l : {"splash", "main", "probe"})
    EXPECT_TRUE(spin_until([&] { return js(app(), l, "return window.events.length") == "1"; })) << l;
  EXPECT_EQ(nlohmann::json::parse(js(app(), "main", "return window.events[0]")), tricky);

  ASSERT_TRUE(app().emit_to("splash", "test:event", nullptr));
  ASSERT_TRUE(app().get_window("main")->emit("test:event", "to main"));
  ASSERT_TRUE(spin_until([&] { return js(app(), "main", "return window.events.length") == "2"; }));
  EXPECT_EQ(js(app(), "main", "return window.events[1]"), "\"to main\"");
  EXPECT_EQ(nlohmann::json::parse(js(app(), "splash", "return window.events")), nlohmann::json::array({tricky, nullptr}));
  EXPECT_EQ(js(app(), "probe", "return window.events.length"), "1");

  auto missing = app().emit_to("nope", "test:event", 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "window nope not found");
}

TEST(Events, TellWhetherThePageHeardThem) {
  ASSERT_TRUE(wait_for_page(app(), "main"));
  auto heard_of = [](const char* event) {
    auto answer = std::make_shared<std::optional<bool>>();
    EXPECT_TRUE(app().get_window("main")->emit_heard(event, nullptr, [answer](bool heard) { *answer = heard; }));
    EXPECT_TRUE(spin_until([&] { return answer->has_value(); }));
    return answer->value_or(true);
  };
  EXPECT_FALSE(heard_of("test:unheard"));
  js(app(), "main", "window.stopHearing = __NIMBO__.listen('test:unheard', () => {}); return 0");
  EXPECT_TRUE(heard_of("test:unheard"));
  js(app(), "main", "window.stopHearing(); return 0");
  EXPECT_FALSE(heard_of("test:unheard"));
}

TEST(Events, AListenerCanStopListening) {
  EXPECT_EQ(js(app(), "main",
               "const got = []; const stop = __NIMBO__.listen('x', (p) => got.push(p));"
               "__NIMBO__.dispatch('x', '1'); stop(); __NIMBO__.dispatch('x', '2'); return got"),
            "[1]");
}

std::string fetch_summary(const std::string& path) {
  return js(app(), "main",
            "const r = await fetch('" + path +
                "'); return { status: r.status, type: r.headers.get('content-type'), "
                "csp: r.headers.get('content-security-policy'), body: await r.text() }");
}

TEST(Assets, EveryResponseCarriesThePolicy) {
  const std::string csp = build_csp(shared().context.csp, shared().context.assets);
  EXPECT_EQ(csp, "default-src 'self'; connect-src 'self' nimbo://localhost; script-src 'self' 'sha256-" +
                     std::string(shared().context.assets[1].sha256_b64) + "' 'sha256-" +
                     std::string(shared().context.assets[4].sha256_b64) + "'; style-src 'self' 'unsafe-inline'");
  struct Case {
    const char* path;
    int status;
    const char* type;
    std::string body;
  };
  for (const auto& c : {
           Case{"/data/info.json", 200, "application/json", "{\"answer\":42}"},
           Case{"/frame.html", 200, "text/html; charset=utf-8",
                "<!doctype html><html><head><script src=\"/frame.js\"></script></head><body></body></html>"},
           Case{"/missing.js", 404, "text/plain; charset=utf-8", "Not Found"},
           Case{"/data/missing.json", 404, "text/plain; charset=utf-8", "Not Found"},
       }) {
    auto got = nlohmann::json::parse(fetch_summary(c.path));
    EXPECT_EQ(got["status"], c.status) << c.path;
    EXPECT_EQ(got["type"], c.type) << c.path;
    EXPECT_EQ(got["csp"], csp) << c.path;
    EXPECT_EQ(got["body"], c.body) << c.path;
  }
}

TEST(Assets, RoutesFallBackToThePage) {
  std::string index = js(app(), "main", "return await (await fetch('/index.html')).text()");
  for (const char* route : {"/", "/splash", "/documents/abc", "/dialog/", "/a%20b"}) {
    auto got = nlohmann::json::parse(fetch_summary(route));
    EXPECT_EQ(got["status"], 200) << route;
    EXPECT_EQ(got["type"], "text/html; charset=utf-8") << route;
    EXPECT_EQ(nlohmann::json(got["body"]).dump(), index) << route;
  }
}

TEST(Assets, ARouteWithAPageOfItsOwnGetsThatPage) {
  std::string frames = js(app(), "main", "return await (await fetch('/frames.html')).text()");
  std::string index = js(app(), "main", "return await (await fetch('/index.html')).text()");
  // Only the route itself: below it and with a trailing slash it is a route of the main page.
  for (auto [route, page] : {std::pair{"/frames", &frames}, {"/frames?dialog=x", &frames}, {"/frames/", &index},
                             {"/frames/one", &index}}) {
    auto got = nlohmann::json::parse(fetch_summary(route));
    EXPECT_EQ(got["status"], 200) << route;
    EXPECT_EQ(nlohmann::json(got["body"]).dump(), *page) << route;
  }
}

TEST(Assets, ThePolicyIsEnforced) {
  // The page's inline script has no hash in the policy, so it never ran.
  EXPECT_EQ(js(app(), "main", "return [window.appLoaded, window.inlineRan === undefined]"), "[true,true]");
}

TEST(Assets, TheOriginIsSecure) {
  EXPECT_EQ(js(app(), "main",
               "return [location.origin, window.isSecureContext, typeof crypto.subtle.digest, "
               "typeof AudioWorkletNode, typeof navigator.mediaDevices.getUserMedia]"),
            R"(["nimbo://localhost",true,"function","function","function"])");
}

TEST(Navigation, LeavingTheOriginIsRefused) {
  WebKitWebView* view = view_of(app(), "probe");
  std::string before = read_file(shared().log_file);
  js(view, "window.marker = 'still here'; location.href = 'https://example.com/elsewhere'; return 0");
  ASSERT_TRUE(spin_until([&] {
    return read_file(shared().log_file).find("navigation to https://example.com/elsewhere refused") !=
           std::string::npos;
  }));
  EXPECT_EQ(js(view, "return [location.href, window.marker]"), R"(["nimbo://localhost/probe","still here"])");
  EXPECT_STREQ(webkit_web_view_get_uri(view), "nimbo://localhost/probe");
}

TEST(Permissions, OnlyTheMicrophoneIsGranted) {
  // WebKit holds capture requests of a page nobody can see.
  ASSERT_TRUE(app().get_window("main")->show());
  ASSERT_TRUE(spin_until([] { return js(app(), "main", "return document.visibilityState") == "\"visible\""; }));
  EXPECT_EQ(js(app(), "main",
               "const s = await navigator.mediaDevices.getUserMedia({ audio: true });"
               "const kinds = s.getTracks().map((t) => t.kind); s.getTracks().forEach((t) => t.stop());"
               "return kinds"),
            R"(["audio"])");
  // After the grant the microphones can be told apart and chosen by id.
  EXPECT_EQ(js(app(), "main",
               "const inputs = (await navigator.mediaDevices.enumerateDevices()).filter((d) => d.kind === 'audioinput');"
               "const ids = new Set(inputs.map((d) => d.deviceId));"
               "const s = await navigator.mediaDevices.getUserMedia({ audio: { deviceId: { exact: inputs[1].deviceId } } });"
               "const chosen = s.getAudioTracks()[0].getSettings().deviceId; s.getTracks().forEach((t) => t.stop());"
               "return [inputs.length > 1, ids.size === inputs.length, inputs.every((d) => d.label !== ''), "
               "chosen === inputs[1].deviceId]"),
            "[true,true,true,true]");
  for (const char* constraints : {"{ video: true }", "{ audio: true, video: true }"}) {
    EXPECT_EQ(js(app(), "main",
                 std::string("try { await navigator.mediaDevices.getUserMedia(") + constraints +
                     "); return 'granted'; } catch (e) { return e.name; }"),
              "\"NotAllowedError\"")
        << constraints;
  }
}

TEST(Page, FileNamesKeepTheirSlashes) {
  // The page's file-drop bridge names files "file://" + path and reads the
  // path back from the name.
  EXPECT_EQ(js(app(), "main", "return new File([], 'file:///home/a b/c.mp3').name"), "\"file:///home/a b/c.mp3\"");
}

}  // namespace
}  // namespace nimbo::test
