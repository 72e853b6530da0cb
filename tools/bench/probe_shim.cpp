// Preloaded into a web-view program under measurement (the host or the bare window): every web
// context it makes loads the probe's web-process extension, so both programs are observed by the
// same code and neither carries any of it.
#include <dlfcn.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

double epoch_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The program's main loop must turn for its windows to show the web views' frames: every time it
// was held for longer than a few frames, the stall is noted (BENCH_DETAIL's timeline).
gboolean watch_main_loop(gpointer) {
  static double last = 0;
  double now = epoch_ms();
  if (last && now - last > 40) {
    if (const char* out = std::getenv("BENCH_PROBE_OUT"); out && *out)
      if (FILE* f = std::fopen(out, "a")) {
        std::fprintf(f, "ui-stall ui %d %.3f %.0f\n", static_cast<int>(getpid()), last, now - last);
        std::fclose(f);
      }
  }
  last = now;
  return G_SOURCE_CONTINUE;
}

WebKitWebContext* with_probe(WebKitWebContext* context) {
  const char* dir = std::getenv("BENCH_PROBE_EXTENSION_DIR");
  if (context && dir && *dir) webkit_web_context_set_web_extensions_directory(context, dir);
  static bool watching = false;
  if (!watching) {
    watching = true;
    g_timeout_add(10, watch_main_loop, nullptr);
  }
  return context;
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

WebKitWebContext* webkit_web_context_new(void) {
  static auto real = next<WebKitWebContext* (*)()>("webkit_web_context_new");
  return with_probe(real());
}

WebKitWebContext* webkit_web_context_new_with_website_data_manager(WebKitWebsiteDataManager* manager) {
  static auto real = next<WebKitWebContext* (*)(WebKitWebsiteDataManager*)>(
      "webkit_web_context_new_with_website_data_manager");
  return with_probe(real(manager));
}

}  // extern "C"
