#pragma once
// The embedded front end served under nimbo://localhost: every response
// carries the Content-Security-Policy header; a route (a path whose last
// segment has no ".") falls back to index.html; a missing file is 404.
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "glib_ptr.hpp"
#include "nimbo/context.hpp"
#include "nimbo/result.hpp"

namespace nimbo::gtk {

struct BytesTraits {
  static GBytes* ref(GBytes* p) { return g_bytes_ref(p); }
  static void unref(GBytes* p) { g_bytes_unref(p); }
};
using Bytes = Ref<GBytes, BytesTraits>;

class AssetServer {
 public:
  AssetServer(std::vector<Asset> assets, std::string csp);

  // The asset for a decoded request path, or null when there is none.
  const Asset* resolve(std::string_view path) const;
  // The decompressed file (kept after the first request).
  Result<Bytes> contents(const Asset& asset);
  const std::string& csp() const { return csp_; }

  // Answers one request of the "nimbo" scheme (main thread).
  void handle(WebKitURISchemeRequest* request);

 private:
  void respond(WebKitURISchemeRequest* request, int status, const char* reason, const std::string& mime,
               const Bytes& body);

  std::vector<Asset> assets_;
  std::string csp_;
  std::unordered_map<std::string, const Asset*> by_path_;
  std::unordered_map<const Asset*, Bytes> cache_;
};

}  // namespace nimbo::gtk
