/*
 * Takes a call that arrives as a POST, checks where it came from and hands it to route() together
 * with its bytes. answer_body_call() finds the window by the view that sent the request, then
 * checks the page, then the token in the header, and reads the body only after that. Refusals and
 * results alike leave through SchemeReply, which holds the request until it has been answered. The
 * answer may come from another thread and long after answer_body_call() has returned.
 */
#include "gtk/body_call.hpp"

#include <libsoup/soup.h>

#include <cstring>

#include "backend.hpp"
#include "call_message.hpp"
#include "glib_ptr.hpp"
#include "gtk/backend_state.hpp"
#include "nimbo/log.hpp"

namespace nimbo::detail {
namespace {

constexpr const char* kTarget = "nimbo";
// As much as a call's JSON may hold: hours of recorded speech fit well inside.
constexpr std::size_t kMaxBody = 256 * 1024 * 1024;

// Finishes the request once, on the main thread; a call dropped without an
// answer is rejected rather than left pending.
class SchemeReply {
 public:
  SchemeReply(WebKitURISchemeRequest* request, std::string command)
      : request_(gtk::Ref<WebKitURISchemeRequest>::retain(request)), command_(std::move(command)) {}
  SchemeReply(const SchemeReply&) = delete;
  SchemeReply& operator=(const SchemeReply&) = delete;
  ~SchemeReply() {
    if (request_) send(std::move(request_), false, "command " + command_ + " ended without an answer");
  }

  // A set request_ means that the answer is still owed. Moving it into send() clears it, so a
  // second settle() does nothing and the destructor has nothing left to reject.
  void settle(bool ok, json payload) {
    if (request_) send(std::move(request_), ok, std::move(payload));
  }

 private:
  static void send(gtk::Ref<WebKitURISchemeRequest> request, bool ok, json payload) {
    json envelope = {{"ok", ok}, {ok ? "value" : "error", std::move(payload)}};
    // Invalid UTF-8 is replaced because dump() would otherwise throw, and send() also runs from
    // the destructor, where an exception would end the program.
    std::string text = envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The closure owns the request and the text, since it may run after this SchemeReply is gone.
    auto deliver = [request = std::move(request), text = std::move(text)] {
      GBytes* bytes = g_bytes_new(text.data(), text.size());
      auto stream = gtk::Ref<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
      g_bytes_unref(bytes);
      auto response = gtk::Ref<WebKitURISchemeResponse>::adopt(
          webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(text.size())));
      // A rejected call also gets status 200; the page learns of the failure from "ok" being false
      // and the text under "error".
      webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
      webkit_uri_scheme_response_set_content_type(response.get(), "application/json");
      webkit_uri_scheme_request_finish_with_response(request.get(), response.get());
    };
    if (backend::on_main_thread())
      deliver();
    else
      backend::post(std::move(deliver));
  }

  gtk::Ref<WebKitURISchemeRequest> request_;
  std::string command_;
};

Result<std::string> read_body(WebKitURISchemeRequest* request) {
  auto stream = gtk::Ref<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  std::string out;
  if (!stream) return out;
  char chunk[64 * 1024];
  for (;;) {
    gtk::ErrorSlot err;
    gssize n = g_input_stream_read(stream.get(), chunk, sizeof chunk, nullptr, err.out());
    if (n < 0) return fail(std::string("the call's body could not be read: ") + err.message());
    if (n == 0) return out;
    // The sum is checked before the append, so out never grows past kMaxBody; a body of exactly
    // 268435456 bytes still passes.
    if (out.size() + static_cast<std::size_t>(n) > kMaxBody) return fail("the call's body is too large");
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

bool is_body_call(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  return path && method && std::strcmp(path, kBodyCallPath) == 0 && std::strcmp(method, "POST") == 0;
}

void answer_body_call(const std::shared_ptr<AppCore>& core, WebKitURISchemeRequest* request) {
  auto refuse = [request](const std::string& why) { SchemeReply(request, "").settle(false, why); };
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  std::shared_ptr<WindowState> window;
  if (core && core->backend && view) {
    // The window is told by its view, and its label later goes into the Invoke, so the message has
    // no say in which window the call belongs to.
    for (const auto& w : core->all_windows())
      if (w->alive && w->view.get() == view) window = w;
  }
  if (!window) return refuse("the window is gone");
  // The same rules as the message channel: the application's page, and the
  // token only the injected script knows.
  const char* page = webkit_web_view_get_uri(view);
  if (!is_app_origin(page)) {
    log::warn(kTarget, "a call from {} was refused", page ? page : "(no page)");
    return refuse("calls are accepted only from the application's page");
  }
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* encoded = headers ? soup_message_headers_get_one(headers, kBodyCallHeader) : nullptr;
  // A missing header and one with broken escapes both give null here and go on as an empty text,
  // which read_call_message() then judges like any other.
  gtk::GChars text(encoded ? g_uri_unescape_string(encoded, nullptr) : nullptr);
  auto read = read_call_message(text ? text.get() : "", core->backend->transport_token);
  if (!read.call) {
    if (read.foreign) log::warn(kTarget, "a call without the page's token was refused");
    return refuse(read.refusal);
  }
  // The body is read last, so a refused call does not cost up to 256 MiB of memory.
  auto body = read_body(request);
  if (!body) return refuse(body.error());
  auto& [cmd, args] = *read.call;
  // The callback shares the reply because SchemeReply cannot be copied. When the last copy of the
  // callback is dropped unanswered, the destructor rejects the call.
  auto reply = std::make_shared<SchemeReply>(request, cmd);
  Invoke invoke(cmd, std::move(args), window->label,
                [reply](bool ok, json payload) { reply->settle(ok, std::move(payload)); }, std::move(body.value()));
  route(core, std::move(invoke));
}

}  // namespace nimbo::detail
