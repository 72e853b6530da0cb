// Preloaded into a web-view program under measurement (the host or the bare window): every web
// context it makes loads the probe's web-process extension, so both programs are observed by the
// same code and neither carries any of it.
#include <dlfcn.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

namespace {

WebKitWebContext* with_probe(WebKitWebContext* context) {
  const char* dir = std::getenv("BENCH_PROBE_EXTENSION_DIR");
  if (context && dir && *dir) webkit_web_context_set_web_extensions_directory(context, dir);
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
