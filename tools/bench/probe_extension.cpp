// The probe's web-process side, loaded into every web process of a program started with
// probe_shim. In each top-level document it defines `__bench` (report a line, read a setting,
// collect garbage now) and runs probe.js before any script of the page. The bench talks to it
// through a file per process: $BENCH_PROBE_DIR/cmd-<pid>, read every 100 ms and removed.
#include <JavaScriptCore/JavaScript.h>
#include <malloc.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

extern "C" {
// Exported by JavaScriptCore for test runners: a full collection before it returns, and the
// return of freed pages of its allocator to the system.
void JSSynchronousGarbageCollectForDebugging(JSContextRef);
void pas_scavenger_run_synchronously_now(void);
// Exported by JavaScriptCore beside the above: the heap's size and object count.
JSObjectRef JSGetMemoryUsageStatistics(JSContextRef);
// And its sampling profiler: the page's script stacks, sampled every millisecond, as JSON.
bool JSContextGroupEnableSamplingProfiler(JSContextGroupRef);
JSStringRef JSContextGroupTakeSamplesFromSamplingProfiler(JSContextGroupRef);
}

// Exported by WTF: what the engine runs itself when the system runs short of memory (its caches
// emptied, compiled code dropped, a collection, its allocators' free pages returned).
namespace WTF {
enum class Critical : bool { No, Yes };
enum class Synchronous : bool { No, Yes };
class MemoryPressureHandler {
 public:
  static MemoryPressureHandler& singleton();
  void releaseMemory(Critical, Synchronous);
};
}  // namespace WTF

namespace {

WebKitWebPage* page = nullptr;
std::string probe_source;

WebKitFrame* main_frame() {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

double epoch_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

std::string page_path() {
  if (!page) return "?";
  const char* uri = webkit_web_page_get_uri(page);
  if (!uri) return "?";
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  std::string path = parsed && *g_uri_get_path(parsed) ? g_uri_get_path(parsed) : "/";
  if (parsed) g_uri_unref(parsed);
  return path;
}

// One line: what, the page's path, the process, the time (epoch ms), anything further.
void report_line(const std::string& what, double at, const std::string& more) {
  const char* out = std::getenv("BENCH_PROBE_OUT");
  if (!out || !*out) return;
  if (FILE* f = std::fopen(out, "a")) {
    std::fprintf(f, "%s %s %d %.3f%s%s\n", what.c_str(), page_path().c_str(), static_cast<int>(getpid()), at,
                 more.empty() ? "" : " ", more.c_str());
    std::fclose(f);
  }
}

// What stays live after a collection, by allocator: JavaScript's heap (and the memory its objects
// hold outside it), and malloc's bytes in use against those it keeps free: a leak grows what is
// in use, fragmentation only what is kept.
std::string live_sizes() {
  if (!page) return "";
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSGlobalContextRef global = webkit_frame_get_javascript_global_context(main_frame());
  G_GNUC_END_IGNORE_DEPRECATIONS
  JSObjectRef stats = JSGetMemoryUsageStatistics(global);
  auto field = [&](const char* name) {
    JSStringRef key = JSStringCreateWithUTF8CString(name);
    double value = JSValueToNumber(global, JSObjectGetProperty(global, stats, key, nullptr), nullptr);
    JSStringRelease(key);
    return value;
  };
  struct mallinfo2 m = mallinfo2();
  char line[256];
  std::snprintf(line, sizeof line,
                "js_heap=%.0f js_capacity=%.0f js_extra=%.0f js_objects=%.0f malloc_used=%zu malloc_free=%zu",
                field("heapSize"), field("heapCapacity"), field("extraMemorySize"), field("objectCount"),
                m.uordblks + m.hblkhd, m.fordblks);
  return line;
}

// The text of `string`, which is released.
std::string take_utf8(JSStringRef string) {
  std::string text(JSStringGetMaximumUTF8CStringSize(string), '\0');
  text.resize(JSStringGetUTF8CString(string, text.data(), text.size()) - 1);
  JSStringRelease(string);
  return text;
}

// The live JavaScript objects by kind (DOM wrappers by interface), as JSON: what a count that
// grows with each recording is made of.
std::string live_types() {
  if (!page) return "{}";
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSGlobalContextRef global = webkit_frame_get_javascript_global_context(main_frame());
  G_GNUC_END_IGNORE_DEPRECATIONS
  JSObjectRef stats = JSGetMemoryUsageStatistics(global);
  JSStringRef key = JSStringCreateWithUTF8CString("objectTypeCounts");
  JSValueRef counts = JSObjectGetProperty(global, stats, key, nullptr);
  JSStringRelease(key);
  JSStringRef json = JSValueCreateJSONString(global, counts, 0, nullptr);
  return json ? take_utf8(json) : "{}";
}

void collect() {
  if (!page) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSGlobalContextRef global = webkit_frame_get_javascript_global_context(main_frame());
  G_GNUC_END_IGNORE_DEPRECATIONS
  JSSynchronousGarbageCollectForDebugging(global);
  pas_scavenger_run_synchronously_now();
  malloc_trim(0);
}

// __bench.report(what, epochMs, more)
void js_report(const char* what, double at, const char* more) {
  report_line(what ? what : "?", at > 0 ? at : epoch_ms(), more ? more : "");
}

char* js_setting(const char* name) {
  std::string key = std::string("BENCH_PROBE_") + (name ? name : "");
  const char* value = std::getenv(key.c_str());
  return g_strdup(value ? value : "");
}

void js_collect() { collect(); }

// Every script and style sheet the page asked for, in order: module scripts imported by other
// modules leave no element and no resource-timing entry (none for a custom scheme), so the page
// cannot list them itself.
std::vector<std::string> requested;

gboolean on_send_request(WebKitWebPage*, WebKitURIRequest* request, WebKitURIResponse*, gpointer) {
  GUri* parsed = g_uri_parse(webkit_uri_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return FALSE;
  std::string path = g_uri_get_path(parsed);
  g_uri_unref(parsed);
  auto ends = [&](const char* ext) {
    std::size_t n = std::strlen(ext);
    return path.size() >= n && path.compare(path.size() - n, n, ext) == 0;
  };
  if ((ends(".js") || ends(".css")) && std::find(requested.begin(), requested.end(), path) == requested.end())
    requested.push_back(path);
  return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* web_page, gpointer) {
  g_signal_connect(web_page, "send-request", G_CALLBACK(on_send_request), nullptr);
}

char* js_requested() {
  std::string list;
  for (const auto& path : requested) list += (list.empty() ? "" : ",") + path;
  return g_strdup(list.c_str());
}

// BENCH_PROBE_SAMPLE_MS=N: the page's scripts are sampled from before its first script for N ms,
// and the samples written to samples-<pid>.json in $BENCH_PROBE_SAMPLE_DIR (or $BENCH_PROBE_DIR).
void start_sampling(WebKitFrame* frame) {
  static bool started = false;
  const char* ms = std::getenv("BENCH_PROBE_SAMPLE_MS");
  if (started || !ms || !*ms || !std::getenv("BENCH_PROBE_DIR")) return;
  started = true;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSContextGroupRef group = JSContextGetGroup(webkit_frame_get_javascript_global_context(frame));
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!JSContextGroupEnableSamplingProfiler(group)) return;
  g_timeout_add(
      static_cast<guint>(std::atoi(ms)),
      [](gpointer data) -> gboolean {
        JSStringRef json = JSContextGroupTakeSamplesFromSamplingProfiler(static_cast<JSContextGroupRef>(data));
        if (!json) return G_SOURCE_REMOVE;
        std::string text = take_utf8(json);
        const char* dir = std::getenv("BENCH_PROBE_SAMPLE_DIR");
        std::string path = std::string(dir && *dir ? dir : std::getenv("BENCH_PROBE_DIR")) + "/samples-" +
                           std::to_string(getpid()) + ".json";
        g_file_set_contents(path.c_str(), text.c_str(), static_cast<gssize>(text.size()), nullptr);
        report_line("samples", epoch_ms(), path);
        return G_SOURCE_REMOVE;
      },
      const_cast<OpaqueJSContextGroup*>(group));
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* web_page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  page = web_page;
  start_sampling(frame);
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* bench = jsc_value_new_object(context, nullptr, nullptr);
  JSCValue* report = jsc_value_new_function(context, "report", G_CALLBACK(js_report), nullptr, nullptr, G_TYPE_NONE, 3,
                                            G_TYPE_STRING, G_TYPE_DOUBLE, G_TYPE_STRING);
  JSCValue* setting =
      jsc_value_new_function(context, "setting", G_CALLBACK(js_setting), nullptr, nullptr, G_TYPE_STRING, 1, G_TYPE_STRING);
  JSCValue* gc = jsc_value_new_function(context, "collect", G_CALLBACK(js_collect), nullptr, nullptr, G_TYPE_NONE, 0);
  JSCValue* asked =
      jsc_value_new_function(context, "requested", G_CALLBACK(js_requested), nullptr, nullptr, G_TYPE_STRING, 0);
  jsc_value_object_set_property(bench, "report", report);
  jsc_value_object_set_property(bench, "setting", setting);
  jsc_value_object_set_property(bench, "collect", gc);
  jsc_value_object_set_property(bench, "requested", asked);
  jsc_context_set_value(context, "__bench", bench);
  g_object_unref(report);
  g_object_unref(setting);
  g_object_unref(gc);
  g_object_unref(asked);
  g_object_unref(bench);
  if (!probe_source.empty()) {
    JSCValue* result = jsc_context_evaluate(context, probe_source.c_str(), static_cast<gssize>(probe_source.size()));
    if (result) g_object_unref(result);
    if (JSCException* e = jsc_context_get_exception(context)) {
      report_line("probe-error", epoch_ms(), jsc_exception_get_message(e));
      jsc_context_clear_exception(context);
    }
  }
  g_object_unref(context);
}

// Commands of the bench: "collect", "sizes" (the same figures without collecting), "release"
// (the engine's own release of memory under pressure, then a collection) and "types" (the live
// objects by kind) here;
// anything else goes to the page's probe.
gboolean poll_commands(gpointer) {
  const char* dir = std::getenv("BENCH_PROBE_DIR");
  if (!dir || !page) return G_SOURCE_CONTINUE;
  std::string file = std::string(dir) + "/cmd-" + std::to_string(getpid());
  gchar* text = nullptr;
  if (!g_file_get_contents(file.c_str(), &text, nullptr, nullptr)) return G_SOURCE_CONTINUE;
  unlink(file.c_str());
  std::string command = g_strstrip(text);
  g_free(text);
  if (command == "collect") {
    collect();
    report_line("collected", epoch_ms(), live_sizes());
    return G_SOURCE_CONTINUE;
  }
  if (command == "sizes") {
    report_line("sizes", epoch_ms(), live_sizes());
    return G_SOURCE_CONTINUE;
  }
  if (command == "release") {
    WTF::MemoryPressureHandler::singleton().releaseMemory(WTF::Critical::Yes, WTF::Synchronous::Yes);
    collect();
    report_line("released", epoch_ms(), live_sizes());
    return G_SOURCE_CONTINUE;
  }
  if (command == "types") {
    report_line("types", epoch_ms(), live_types());
    return G_SOURCE_CONTINUE;
  }
  JSCContext* context = webkit_frame_get_js_context_for_script_world(main_frame(), webkit_script_world_get_default());
  JSCValue* fn = jsc_context_evaluate(context, "globalThis.__benchCommand", -1);
  if (fn && jsc_value_is_function(fn)) {
    JSCValue* result = jsc_value_function_call(fn, G_TYPE_STRING, command.c_str(), G_TYPE_NONE);
    if (result) g_object_unref(result);
  } else {
    report_line("probe-error", epoch_ms(), "no command handler in the page");
  }
  if (fn) g_object_unref(fn);
  g_object_unref(context);
  return G_SOURCE_CONTINUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  if (const char* path = std::getenv("BENCH_PROBE_SCRIPT")) {
    gchar* text = nullptr;
    if (g_file_get_contents(path, &text, nullptr, nullptr)) {
      probe_source = text;
      g_free(text);
    }
  }
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_timeout_add(100, poll_commands, nullptr);
}
