#pragma once
// Shared by the GTK tests: a small front end made here (brotli-compressed
// like the embedding step does it), the main loop turned by hand, and
// JavaScript run in a window's page.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <openssl/evp.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app_core.hpp"
#include "gtk/backend_state.hpp"
#include "nimbo/app.hpp"

namespace nimbo::test {

// Asset records point at these; they live for the whole test program.
inline std::deque<std::string>& storage() {
  static std::deque<std::string> s;
  return s;
}

inline const char* keep(std::string s) { return storage().emplace_back(std::move(s)).c_str(); }

inline std::string sha256_b64(const std::string& data) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char out[64];
  int n = EVP_EncodeBlock(out, digest, static_cast<int>(len));
  return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
}

// One file of the test front end, stored as the embedding step stores it.
inline Asset make_asset(const std::string& path, const std::string& mime, const std::string& body) {
  std::string packed(BrotliEncoderMaxCompressedSize(body.size()) + 16, '\0');
  std::size_t size = packed.size();
  BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, body.size(),
                        reinterpret_cast<const uint8_t*>(body.data()), &size,
                        reinterpret_cast<uint8_t*>(packed.data()));
  packed.resize(size);
  const std::string& stored = storage().emplace_back(std::move(packed));
  bool script = path.size() > 3 && path.compare(path.size() - 3, 3, ".js") == 0;
  return Asset{keep(path), keep(mime), reinterpret_cast<const unsigned char*>(stored.data()), stored.size(),
               body.size(), script, keep(sha256_b64(body))};
}

// Turns the main loop until pred holds; false after `limit` (a guard against
// a hang, not a measurement).
inline bool spin_until(const std::function<bool()>& pred, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Turns the loop a little, so that what was posted runs.
inline void spin_for(std::chrono::milliseconds d) {
  auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

inline WebKitWebView* view_of(const AppHandle& app, const std::string& label) {
  auto w = detail::core_of(app)->find_window(label);
  return w ? w->view.get() : nullptr;
}

inline GtkWidget* gtk_window_of(const AppHandle& app, const std::string& label) {
  auto w = detail::core_of(app)->find_window(label);
  return w ? w->window.get() : nullptr;
}

// Waits for the end of a load that has begun or is about to (webkit_web_view_load_uri
// was called, or a window was just built), told by the view's own signal.
// A script sent to a page while it loads may be dropped with its reply (it
// runs in the document being replaced), so scripts wait for this.
class LoadWatch {
 public:
  explicit LoadWatch(WebKitWebView* view) : view_(view) {
    handler_ = g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
                                  if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(p) = true;
                                }),
                                finished_.get());
  }
  ~LoadWatch() {
    if (view_) g_signal_handler_disconnect(view_, handler_);
  }
  LoadWatch(LoadWatch&& other) noexcept
      : view_(std::exchange(other.view_, nullptr)), handler_(other.handler_), finished_(std::move(other.finished_)) {}
  bool wait() {
    return spin_until([&] { return *finished_; });
  }
  WebKitWebView* view() const { return view_; }

 private:
  WebKitWebView* view_;
  gulong handler_ = 0;
  std::unique_ptr<bool> finished_ = std::make_unique<bool>(false);
};

// Loads uri and waits until it has loaded.
inline bool navigate(WebKitWebView* view, const char* uri) {
  LoadWatch load(view);
  webkit_web_view_load_uri(view, uri);
  return load.wait();
}

// Runs `body` as an async function in the page (main world) and gives the
// JSON text of what it returns; "!error: ..." when the call itself failed.
// Never while the page loads (see LoadWatch).
inline std::string js(WebKitWebView* view, const std::string& body) {
  if (!spin_until([&] { return !webkit_web_view_is_loading(view); })) return "!error: the page is still loading";
  struct Out {
    bool done = false;
    std::string text;
  } out;
  std::string fn = "return JSON.stringify(await (async () => {" + body + "})());";
  webkit_web_view_call_async_javascript_function(
      view, fn.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Out*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error) {
          o->text = std::string("!error: ") + error->message;
          g_error_free(error);
        } else if (!value || jsc_value_is_undefined(value)) {
          o->text = "undefined";
        } else {
          gchar* s = jsc_value_to_string(value);
          o->text = s;
          g_free(s);
        }
        if (value) g_object_unref(value);
        o->done = true;
      },
      &out);
  if (!spin_until([&] { return out.done; })) return "!error: timed out";
  return out.text;
}

inline std::string js(const AppHandle& app, const std::string& label, const std::string& body) {
  return js(view_of(app, label), body);
}

inline bool wait_for_page(const AppHandle& app, const std::string& label) {
  return spin_until([&] { return js(app, label, "return window.appLoaded === true") == "true"; });
}

}  // namespace nimbo::test
