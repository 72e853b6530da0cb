/*
 * Turns one request of the page into one finished response. handle() checks the URI and the
 * method, resolve() maps the path to an asset, contents() unpacks it, and respond() builds the
 * answer, for errors as well as for files. The path index and the cache both refer to elements of
 * assets_ by address, so that vector must stay unchanged once the constructor has run. The cache
 * has no lock, which is why requests have to come from one thread.
 */
#include "gtk/asset_server.hpp"

#include <brotli/decode.h>
#include <libsoup/soup.h>

#include <cstring>

#include "nimbo/log.hpp"

namespace nimbo::gtk {

AssetServer::AssetServer(std::vector<Asset> assets, std::string csp) : assets_(std::move(assets)), csp_(std::move(csp)) {
  // The pointers go into the member, since the argument has been moved from by now. An asset
  // without a path cannot be requested, and of two assets with the same path the first one stays.
  for (const auto& a : assets_)
    if (a.path) by_path_.emplace(a.path, &a);
}

const Asset* AssetServer::resolve(std::string_view path) const {
  std::string p = path.empty() || path == "/" ? std::string("/index.html") : std::string(path);
  if (auto it = by_path_.find(p); it != by_path_.end()) return it->second;
  // A route of the single-page application, not a file: the page itself, or the page of its own
  // that the build made for it (the splash's, drawn before any script runs).
  std::string_view last = path.substr(path.rfind('/') + 1);
  // "/app.js" without an asset ends here as null, while "/settings/audio" goes on to
  // "/settings/audio.html" and then to "/index.html". Only the last segment counts, so
  // "/v1.2/about" is still a route.
  if (last.find('.') != std::string_view::npos) return nullptr;
  // A path such as "/docs/" has an empty last segment and goes straight to the index page.
  if (!last.empty())
    if (auto own = by_path_.find(p + ".html"); own != by_path_.end()) return own->second;
  auto it = by_path_.find("/index.html");
  return it == by_path_.end() ? nullptr : it->second;
}

Result<Bytes> AssetServer::contents(const Asset& asset) {
  if (auto it = cache_.find(&asset); it != cache_.end()) return it->second;
  // The decoder writes straight into the block the GBytes takes over.
  std::size_t size = asset.raw_size;
  // g_malloc(0) returns null, so an empty file still gets a block of one byte.
  auto* buf = static_cast<std::uint8_t*>(g_malloc(size ? size : 1));
  // size goes in as the room in buf and comes back as the number of bytes written, so output
  // shorter than raw_size is refused just like a failed decode.
  BrotliDecoderResult r = BrotliDecoderDecompress(asset.size, asset.data, &size, buf);
  if (r != BROTLI_DECODER_RESULT_SUCCESS || size != asset.raw_size) {
    g_free(buf);
    return fail(std::string("corrupt embedded asset ") + asset.path);
  }
  Bytes bytes = Bytes::adopt(g_bytes_new_take(buf, size));
  // Only a good result is kept; a corrupt asset is unpacked again, and fails again, on its next
  // request.
  cache_.emplace(&asset, bytes);
  return bytes;
}

void AssetServer::respond(WebKitURISchemeRequest* request, int status, const char* reason, const std::string& mime,
                          const Bytes& body) {
  auto stream = Ref<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(body.get()));
  auto response = Ref<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body.get()))));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", csp_.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void AssetServer::handle(WebKitURISchemeRequest* request) {
  auto text = [](const char* s) {
    return Bytes::adopt(g_bytes_new(s, std::strlen(s)));
  };
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  ErrorSlot err;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, err.out());
  struct UriUnref {
    void operator()(GUri* u) const { g_uri_unref(u); }
  };
  std::unique_ptr<GUri, UriUnref> owner(parsed);
  const char* host = parsed ? g_uri_get_host(parsed) : nullptr;
  if (!parsed || !host || std::strcmp(host, "localhost") != 0 || g_uri_get_port(parsed) != -1 ||
      g_uri_get_userinfo(parsed)) {
    respond(request, 404, "Not Found", "text/plain; charset=utf-8", text("Not Found"));
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
    respond(request, 405, "Method Not Allowed", "text/plain; charset=utf-8", text("Method Not Allowed"));
    return;
  }
  // The parsed path is percent-decoded and has no query, so "/my%20page.js?v=2" is looked up as
  // "/my page.js".
  const Asset* asset = resolve(g_uri_get_path(parsed));
  if (!asset) {
    respond(request, 404, "Not Found", "text/plain; charset=utf-8", text("Not Found"));
    return;
  }
  auto body = contents(*asset);
  if (!body) {
    log::error("nimbo", "{}", body.error());
    respond(request, 500, "Internal Server Error", "text/plain; charset=utf-8", text("Internal Server Error"));
    return;
  }
  respond(request, 200, "OK", asset->mime ? asset->mime : "application/octet-stream", body.value());
}

}  // namespace nimbo::gtk
