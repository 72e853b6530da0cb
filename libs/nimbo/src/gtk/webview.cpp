// The web side of a window: the web context with the "nimbo" scheme, the
// view's settings and policies, the transport of calls, and automation.
#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>
#include <exception>

#include "backend.hpp"
#include "gtk/backend_state.hpp"
#include "gtk/body_call.hpp"
#include "gtk/transport_script.hpp"
#include "call_message.hpp"
#include "nimbo/log.hpp"
#include "nimbo/shell.hpp"

namespace nimbo::detail {
namespace {
struct UriUnref {
  void operator()(GUri* u) const { g_uri_unref(u); }
};
using UriPtr = std::unique_ptr<GUri, UriUnref>;
}  // namespace

bool is_app_origin(const char* uri) {
  if (!uri) return false;
  UriPtr u(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr));
  if (!u) return false;
  const char* scheme = g_uri_get_scheme(u.get());
  const char* host = g_uri_get_host(u.get());
  return scheme && host && std::strcmp(scheme, kFrameworkScheme) == 0 && std::strcmp(host, "localhost") == 0 &&
         g_uri_get_port(u.get()) == -1 && !g_uri_get_userinfo(u.get());
}

namespace {

constexpr const char* kTarget = "nimbo";

struct ReplyTraits {
  static WebKitScriptMessageReply* ref(WebKitScriptMessageReply* p) { return webkit_script_message_reply_ref(p); }
  static void unref(WebKitScriptMessageReply* p) { webkit_script_message_reply_unref(p); }
};
using ReplyRef = gtk::Ref<WebKitScriptMessageReply, ReplyTraits>;

// The answer of one call. It holds WebKit's reply and nothing of the
// JavaScript engine: the value a call arrives in belongs to a context that
// WebKit lets go of once the call is handed over, and a reference kept past
// the signal made each later answer the one to tear that context's engine
// down, beside the engines of later calls, which crashed it. So the answer
// goes as the reply's message text, the one form of reply that needs no
// JavaScript value on this side; the page's transport reads the envelope
// from it.
// The reply is touched on the main thread only: settling from a worker posts
// the answer, and a call dropped without an answer is rejected rather than
// left pending.
class ReplyChannel {
 public:
  ReplyChannel(WebKitScriptMessageReply* reply, std::string command)
      : reply_(ReplyRef::retain(reply)), command_(std::move(command)) {}
  ReplyChannel(const ReplyChannel&) = delete;
  ReplyChannel& operator=(const ReplyChannel&) = delete;
  ~ReplyChannel() {
    if (reply_) send(std::move(reply_), false, "command " + command_ + " ended without an answer");
  }

  void settle(bool ok, nimbo::json payload) {
    if (reply_) send(std::move(reply_), ok, std::move(payload));
  }

 private:
  static void send(ReplyRef reply, bool ok, nimbo::json payload) {
    nimbo::json envelope = {{"ok", ok}, {ok ? "value" : "error", std::move(payload)}};
    // JSON text, parsed by the page's script: it keeps the order of keys, and
    // a structured error or a null one survives.
    std::string text = envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto deliver = [reply = std::make_shared<ReplyRef>(std::move(reply)), text = std::move(text)] {
      webkit_script_message_reply_return_error_message(reply->get(), text.c_str());
    };
    if (backend::on_main_thread())
      deliver();
    else
      backend::post(std::move(deliver));
  }

  ReplyRef reply_;
  std::string command_;
};

void refuse(WebKitScriptMessageReply* reply, const std::string& why) { ReplyChannel(reply, "").settle(false, why); }

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto w = static_cast<std::weak_ptr<WindowState>*>(data)->lock();
  auto core = w ? app_of(*w) : nullptr;
  if (!w || !core || !w->alive || !w->view) {
    refuse(reply, "the window is gone");
    return TRUE;
  }
  // Only the application's own page may call the host; a page the view was
  // somehow taken to, or a frame posting without the token, may not.
  const char* page = webkit_web_view_get_uri(w->view.get());
  if (!is_app_origin(page)) {
    log::warn(kTarget, "a call from {} was refused", page ? page : "(no page)");
    refuse(reply, "calls are accepted only from the application's page");
    return TRUE;
  }
  // The transport posts its message as JSON text; anything else posted to the handler is read
  // as JSON too, and refused below like any message without the page's token.
  gtk::GChars text(jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0));
  auto read = read_call_message(text ? text.get() : "", core->backend->transport_token);
  if (!read.call) {
    if (read.foreign) log::warn(kTarget, "a call without the page's token was refused");
    refuse(reply, read.refusal);
    return TRUE;
  }
  auto& [cmd, args] = *read.call;
  auto channel = std::make_shared<ReplyChannel>(reply, cmd);
  Invoke invoke(cmd, std::move(args), w->label,
                [channel](bool ok, nimbo::json payload) { channel->settle(ok, std::move(payload)); });
  route(core, std::move(invoke));
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto w = static_cast<std::weak_ptr<WindowState>*>(data)->lock();
  auto core = w ? app_of(*w) : nullptr;
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Links with target "_blank" and window.open() go to the system's opener;
    // the application never opens a second view.
    webkit_policy_decision_ignore(decision);
    if (core && core->backend) {
      if (auto r = shell_open(*core->backend, target); !r) log::warn(kTarget, "{}", r.error());
    }
    return TRUE;
  }
  // Frames cannot be told apart here, so the rule holds for all of them: the
  // application's origin, or an empty document.
  if (is_app_origin(uri) || target == "about:blank" || target == "about:srcdoc") return FALSE;
  log::warn(kTarget, "navigation to {} refused", target);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  // The microphone, and nothing else.
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_audio_device(media) &&
        !webkit_user_media_permission_is_for_video_device(media) &&
        !webkit_user_media_permission_is_for_display_device(media)) {
      webkit_permission_request_allow(request);
      return TRUE;
    }
  }
  log::info(kTarget, "permission request of type {} denied", G_OBJECT_TYPE_NAME(request));
  webkit_permission_request_deny(request);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (auto w = static_cast<std::weak_ptr<WindowState>*>(data)->lock()) {
    if (event->type == GDK_BUTTON_PRESS) w->press = {event->button, event->x_root, event->y_root, event->time};
  }
  return FALSE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // The page's state is lost either way; a fresh page beats a blank window.
  log::error(kTarget, "the web process {}; reloading the page",
             reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ran out of memory");
  webkit_web_view_reload(view);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) &&
      !g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    log::error(kTarget, "loading {} failed: {}", uri ? uri : "", error ? error->message : "");
  return FALSE;
}

// What the "nimbo" scheme serves: the embedded front end, and the calls
// that carry bytes.
struct SchemeHandler {
  std::weak_ptr<AppCore> core;
  std::shared_ptr<gtk::AssetServer> assets;
};

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* handler = static_cast<SchemeHandler*>(data);
  if (is_body_call(request)) return answer_body_call(handler->core.lock(), request);
  handler->assets->handle(request);
}

#ifdef NIMBO_AUTOMATION
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto core = static_cast<std::weak_ptr<AppCore>*>(data)->lock();
  if (!core || !core->backend) return nullptr;
  auto w = core->find_window(core->backend->automation_label);
  if (!w || !w->alive) {
    log::error(kTarget, "automation: no window labelled {}", core->backend->automation_label);
    return nullptr;
  }
  return w->view.get();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto core = static_cast<std::weak_ptr<AppCore>*>(data)->lock();
  if (!core) return;
  unsigned long long v[3] = {0, 0, 0};
  std::sscanf(core->context.package.version.c_str(), "%llu.%llu.%llu", &v[0], &v[1], &v[2]);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, core->context.package.name.c_str());
  webkit_application_info_set_version(info, v[0], v[1], v[2]);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  gtk::connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), std::weak_ptr<AppCore>(core));
  log::info(kTarget, "automation session {} started", webkit_automation_session_get_id(session));
}
#endif

std::string random_token() {
  unsigned char raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) {
    for (auto& b : raw) b = static_cast<unsigned char>(g_random_int_range(0, 256));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace

Result<void> shell_open(const Backend& backend, const std::string& url) {
  if (!backend.shell_scope || !std::regex_search(url, *backend.shell_scope))
    return fail("url not allowed by the shell-open scope: " + url);
  return open_in_system_browser(url);
}

namespace backend {

Result<void> start(const std::shared_ptr<AppCore>& core) {
  auto b = std::make_shared<Backend>();
  const Context& ctx = core->context;
  b->loop = gtk::Ref<GMainLoop, MainLoopTraits>::adopt(g_main_loop_new(nullptr, FALSE));
  b->transport_token = random_token();
  b->transport_script = gtk::transport_script(b->transport_token);
  if (!ctx.shell_open_scope.empty()) {
    try {
      b->shell_scope.emplace(ctx.shell_open_scope, std::regex::ECMAScript);
    } catch (const std::regex_error& e) {
      return fail("invalid shell-open scope " + ctx.shell_open_scope + ": " + e.what());
    }
  }
  b->assets = std::make_shared<gtk::AssetServer>(ctx.assets, build_csp(ctx.csp, ctx.assets));

  // The page's storage (IndexedDB, local storage) lives in the application's
  // local-data folder.
  gtk::Ref<WebKitWebsiteDataManager> data;
  if (auto dir = resolve_local_data_dir(ctx.package.identifier)) {
    auto base = dir.value() / "webview";
    data = gtk::Ref<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", base.c_str(), "base-cache-directory", (base / "cache").c_str(), nullptr));
  } else {
    log::warn(kTarget, "no local-data folder ({}); the page's storage will not be kept", dir.error());
    data = gtk::Ref<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new_ephemeral());
  }
  b->web_context =
      gtk::Ref<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(data.get()));
  WebKitWebContext* web = b->web_context.get();
  // Secure, so getUserMedia, AudioWorklet, crypto.subtle and the clipboard
  // work; CORS-enabled, so workers, worklets and modules load from it.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, kFrameworkScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kFrameworkScheme);
  webkit_web_context_register_uri_scheme(web, kFrameworkScheme, on_scheme_request,
                                         new SchemeHandler{core, b->assets},
                                         [](gpointer p) { delete static_cast<SchemeHandler*>(p); });

  WebKitSettings* settings = webkit_settings_new();
  b->settings = gtk::Ref<WebKitSettings>::adopt(settings);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_webaudio(settings, TRUE);
  webkit_settings_set_enable_media(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
#ifdef NIMBO_AUTOMATION
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
  if (const char* mock = std::getenv("NIMBO_MOCK_CAPTURE"); mock && std::strcmp(mock, "1") == 0)
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);

#ifdef NIMBO_AUTOMATION
  if (core->automation) {
    const char* label = std::getenv("NIMBO_AUTOMATION_WINDOW");
    b->automation_label = label && *label ? label : "main";
    webkit_web_context_set_automation_allowed(web, TRUE);
    gtk::connect(web, "automation-started", G_CALLBACK(on_automation_started), std::weak_ptr<AppCore>(core));
  }
#endif
  core->backend = std::move(b);
  return {};
}

}  // namespace backend

Result<gtk::Ref<WebKitWebView>> create_view(const std::shared_ptr<AppCore>& core,
                                            const std::shared_ptr<WindowState>& w) {
  Backend& b = *core->backend;
  std::weak_ptr<WindowState> weak = w;

  auto content = gtk::Ref<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  WebKitUserScript* script =
      webkit_user_script_new(b.transport_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), script);
  webkit_user_script_unref(script);
  gtk::connect(content.get(), "script-message-with-reply-received::nimbo", G_CALLBACK(on_script_message), weak);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "nimbo", nullptr))
    return fail("cannot register the message handler of window " + w->label);

  gboolean automated = core->automation && w->label == b.automation_label;
  auto view = gtk::Ref<WebKitWebView>::adopt_floating(WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", b.web_context.get(), "user-content-manager", content.get(),
                   "settings", b.settings.get(), "is-controlled-by-automation", automated, nullptr)));
  if (!view) return fail("cannot create the web view of window " + w->label);
  if (w->config.transparent) {
    GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(view.get(), &clear);
  }
  gtk::connect(view.get(), "decide-policy", G_CALLBACK(on_decide_policy), weak);
  gtk::connect(view.get(), "permission-request", G_CALLBACK(on_permission_request), weak);
  gtk::connect(view.get(), "create", G_CALLBACK(on_create), weak);
  gtk::connect(view.get(), "button-press-event", G_CALLBACK(on_button_press), weak);
  gtk::connect(view.get(), "web-process-terminated", G_CALLBACK(on_web_process_terminated), weak);
  gtk::connect(view.get(), "load-failed", G_CALLBACK(on_load_failed), weak);
  return view;
}

}  // namespace nimbo::detail
