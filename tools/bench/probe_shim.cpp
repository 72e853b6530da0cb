// Preloaded into a web-view program under measurement (the host or the bare window): every web
// context it makes loads the probe's web-process extension, so both programs are observed by the
// same code and neither carries any of it.
#include <dlfcn.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

double epoch_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void note(const char* what, const char* path, double at, const char* more) {
  const char* out = std::getenv("BENCH_PROBE_OUT");
  if (!out || !*out) return;
  if (FILE* f = std::fopen(out, "a")) {
    std::fprintf(f, "%s %s %d %.3f %s\n", what, path && *path ? path : "ui", static_cast<int>(getpid()), at, more);
    std::fclose(f);
  }
}

// What the user first sees of a page: the first frame its web view puts on screen that differs
// from what the view showed before the page had drawn anything (the window's background, or
// nothing at all in a transparent window). Measured where the frame reaches the window, the same
// way for every program: WebKit's paint timing is taken in the web process before the frame is
// shown, and counts no drawing (SVG) as content.
struct FirstDraw {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

gboolean on_view_drawn(GtkWidget* view, cairo_t* cr, gpointer) {
  cairo_surface_t* target = cairo_get_group_target(cr);
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  cairo_user_to_device(cr, &x1, &y1);
  cairo_user_to_device(cr, &x2, &y2);
  cairo_rectangle_int_t area{static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2 - x1),
                             static_cast<int>(y2 - y1)};
  if (area.width <= 0 || area.height <= 0) return FALSE;
  cairo_surface_flush(target);
  cairo_surface_t* image = cairo_surface_map_to_image(target, &area);
  const unsigned char* data = cairo_image_surface_get_data(image);
  int stride = cairo_image_surface_get_stride(image);
  auto pixel = [&](int x, int y) {
    return reinterpret_cast<const uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride)[x];
  };
  auto* first = static_cast<FirstDraw*>(g_object_get_data(G_OBJECT(view), "bench-first-draw"));
  bool changed = false;
  if (!first) {
    first = new FirstDraw{area.width, area.height, {}};
    first->pixels.reserve(static_cast<std::size_t>(area.width) * area.height);
    for (int y = 0; y < area.height; ++y)
      for (int x = 0; x < area.width; ++x) first->pixels.push_back(pixel(x, y));
    g_object_set_data_full(G_OBJECT(view), "bench-first-draw", first,
                           [](gpointer p) { delete static_cast<FirstDraw*>(p); });
  } else {
    int width = std::min(area.width, first->width), height = std::min(area.height, first->height);
    for (int y = 0; y < height && !changed; ++y)
      for (int x = 0; x < width && !changed; ++x)
        changed = pixel(x, y) != first->pixels[static_cast<std::size_t>(y) * first->width + x];
  }
  cairo_surface_unmap_image(target, image);
  if (changed) {
    const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view));
    const char* authority = uri ? std::strstr(uri, "://") : nullptr;
    const char* path = authority ? std::strchr(authority + 3, '/') : nullptr;
    std::string clean = path ? std::string(path, std::strcspn(path, "?#")) : std::string();
    note("visible-paint", clean.c_str(), epoch_ms(), "");
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_view_drawn), nullptr);
  }
  return FALSE;
}

// The program's main loop must turn for its windows to show the web views' frames: every time it
// was held for longer than a few frames, the stall is noted (BENCH_DETAIL's timeline).
gboolean watch_main_loop(gpointer) {
  static double last = 0;
  double now = epoch_ms();
  if (last && now - last > 40) {
    note("ui-stall", "ui", last, std::to_string(static_cast<int>(now - last)).c_str());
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

void gtk_container_add(GtkContainer* container, GtkWidget* widget) {
  static auto real = next<void (*)(GtkContainer*, GtkWidget*)>("gtk_container_add");
  real(container, widget);
  if (WEBKIT_IS_WEB_VIEW(widget)) g_signal_connect_after(widget, "draw", G_CALLBACK(on_view_drawn), nullptr);
}

}  // extern "C"
