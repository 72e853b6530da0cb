// The yardstick of start-up, memory and round trips: a bare GTK 3 window with one WebKit view
// showing a page from a custom scheme registered secure, and a script-message handler with reply.
// Nothing of the application is in it.
//
//   bare_window                 the inline page; its first message is noted in $BENCH_PROBE_OUT
//   bare_window --serve DIR     files of DIR under anchor://localhost/; the page ends the program
//                               by posting "exit:<code>", and every other message is printed
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Served when serve_dir is null. The script posts its message while the document is still being
// parsed, after the button has entered it, so that message marks when page script can first reach
// the program.
constexpr const char* kInlinePage = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>anchor</title></head>
<body><button>Login</button>
<script>window.webkit.messageHandlers.anchor.postMessage("first");</script>
</body></html>)HTML";

// Null selects the inline page. Otherwise it points into argv, which lasts as long as the process.
// Both callbacks read it to choose their mode, so it must be set before the view loads.
const char* serve_dir = nullptr;
bool first_seen = false;

// Wall-clock time rather than a monotonic clock, so that stamps can be compared with those other
// processes write as epoch milliseconds. For example, 2 s and 500000000 ns give 2500.
double epoch_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Appends one line and closes the file again, so several processes can add to the same file in
// turn. Without BENCH_PROBE_OUT, or if the file can't be opened, the note is dropped and the
// program carries on.
void note(const char* what, double at) {
  const char* out = std::getenv("BENCH_PROBE_OUT");
  if (!out || !*out) return;
  if (FILE* f = std::fopen(out, "a")) {
    std::fprintf(f, "%s %s %d %.3f\n", what, "/", static_cast<int>(getpid()), at);
    std::fclose(f);
  }
}

// The type matters to the engine: module scripts are refused without a JavaScript type, and
// streaming WebAssembly compilation requires application/wasm. The match is by suffix and
// case-sensitive.
const char* mime_of(const std::string& path) {
  auto ends = [&](const char* ext) {
    std::size_t n = std::strlen(ext);
    // The size test comes first because the subtraction is unsigned and would wrap for a path
    // shorter than the extension.
    return path.size() >= n && path.compare(path.size() - n, n, ext) == 0;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".wasm")) return "application/wasm";
  return "application/octet-stream";
}

// Every path through here must finish the request, with a body or an error, or the page's load
// would stay pending.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  if (!serve_dir) {
    // No destroy function is passed because the stream reads the static page text in place.
    GInputStream* body = g_memory_input_stream_new_from_data(kInlinePage, std::strlen(kInlinePage), nullptr);
    webkit_uri_scheme_request_finish(request, body, std::strlen(kInlinePage), "text/html");
    g_object_unref(body);
    return;
  }
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  // A plain substring test, so a harmless name such as /a..b.js is answered as not found too.
  if (path.find("..") != std::string::npos) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::string file = std::string(serve_dir) + path;
  gchar* data = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(file.c_str(), &data, &size, nullptr)) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The stream takes over the file's buffer and releases it with g_free, so data must not be freed
  // here.
  GInputStream* body = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, mime_of(path));
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(body);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  // Taken before any other work, so that converting or printing the message doesn't count towards
  // the start-up time.
  double at = epoch_ms();
  if (!first_seen) {
    first_seen = true;
    note("first-message", at);
  }
  gchar* text = jsc_value_to_string(value);
  if (serve_dir) {
    if (std::strncmp(text, "exit:", 5) == 0) {
      std::fflush(stdout);
      // The digits after the prefix become the exit status, so "exit:3" ends with 3. The page gets
      // no reply to this message.
      std::exit(std::atoi(text + 5));
    }
    std::printf("%s\n", text);
    // Output to a pipe is block-buffered, so without the flush a reader would see messages late.
    std::fflush(stdout);
  }
  // The reply carries the message back, so the page can time a round trip.
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), text);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  g_free(text);
  // TRUE tells WebKit that the reply has been dealt with here.
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // A trailing --serve with no directory after it is ignored, which leaves the inline page.
    if (std::strcmp(argv[i], "--serve") == 0 && i + 1 < argc) serve_dir = argv[++i];
  }
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_new();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Some web APIs, media capture among them, are available only in secure contexts, so the scheme
  // has to count as one.
  webkit_security_manager_register_uri_scheme_as_secure(security, "anchor");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "anchor");
  webkit_web_context_register_uri_scheme(context, "anchor", on_scheme_request, nullptr, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The detail after "::" must equal the name registered below, which is also the name the page
  // uses under messageHandlers. Connecting before registering means no message can arrive unheard.
  g_signal_connect(content, "script-message-with-reply-received::anchor", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "anchor", nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_webaudio(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, TRUE);

  // The context and content manager can be given only at construction, hence g_object_new with
  // properties.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "anchor");
  gtk_window_set_default_size(GTK_WINDOW(window), 390, 600);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "anchor://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
