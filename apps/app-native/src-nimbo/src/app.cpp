/*
 * Connects the app's hooks to the framework and carries out the ones that need only a few lines.
 * register_all hands plugins, shared updater state, the menu and the handlers to the builder;
 * setup_app then registers deep links, sets up the splash and deletes the recordings directory, in
 * that order. A close request for "main" is held back and put to the page, and once that window is
 * destroyed the process exits. Commands from the page pass through dispatch_app_command, which
 * picks a handler by name and hands it the invocation.
 */
#include "app.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "nimbo/command.hpp"
#include "nimbo/http.hpp"
#include "nimbo/log.hpp"
#include "nimbo/runtime.hpp"
#include "audio.hpp"
#include "menu.hpp"
#include "protocol.hpp"
#include "settings.hpp"
#include "splash.hpp"
#include "updater.hpp"

#include "nimbo_plugin_auth/auth.hpp"

namespace app {

// The search starts at index 1 because index 0 is the program name. In a build with
// MARVEK_AUTOMATION, {"app", "--automation", "x"} gives "x".
std::string first_argument(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
#ifdef MARVEK_AUTOMATION
    if (args[i] == "--automation") continue;
#endif
    return args[i];
  }
  return {};
}

nimbo::plugins::LogConfig log_config() {
  nimbo::plugins::LogConfig c;
  c.stdout_sink = true;
  c.file_sink = true;
  c.max_file_size = 40000;
  // The framework's own records and those of the HTTP stack under it pass
  // only from Info up; everything else at every level.
  c.target_levels = {{"nimbo", nimbo::log::Level::Info}, {"nimbo::http", nimbo::log::Level::Info}};
  return c;
}

nimbo::Result<std::string> update_endpoint() {
  // Both keys must be present: at() throws on a missing one, so the returned Result carries only
  // what updater_endpoint reports.
  const auto& u = settings().at("updater");
  return updater::updater_endpoint(u.at("base_url").get<std::string>(), u.at("endpoint_path").get<std::string>());
}

nimbo_plugin_auth::AuthConfig auth_config() {
  const auto& a = settings().at("auth");
  // The values are matched to the fields of AuthConfig by position, so their order here must
  // follow that struct. Only "tls_ca_file" may be absent; every other key, and the "http" section
  // itself, must exist or at() throws.
  return {a.at("client_id"),
          a.at("authorize_url"),
          a.at("token_url"),
          a.at("logout_url"),
          a.at("audience"),
          a.at("scopes"),
          a.at("login_success_url"),
          a.at("login_error_url"),
          a.at("logout_success_url"),
          settings_path(settings().at("http").value("tls_ca_file", ""))};
}

void register_all(nimbo::Builder& builder, std::shared_ptr<nimbo::single_instance::Listener> link_listener) {
  // auth_config() and build_menu() run right here, so the settings must be readable before this
  // call; the handlers are only passed on. The setup lambda holds its own reference to the
  // listener, which keeps it alive until setup runs.
  builder.plugin(nimbo_plugin_auth::init_auth_plugin(auth_config()))
      .plugin(nimbo::plugins::log(log_config()))
      .plugin(nimbo::plugins::nosleep())
      .plugin(nimbo::plugins::store())
      .plugin(nimbo::plugins::secrets())
      .setup([link_listener](nimbo::AppHandle& app) { return setup_app(app, link_listener); })
      .manage(std::make_shared<updater::State>())
      .menu(menu::build_menu())
      .on_menu_event(menu::handle_menu_event)
      .on_window_event(handle_window_event)
      .on_exit_requested(menu::handle_exit_requested)
      .invoke_handler(dispatch_app_command);
}

void delete_recordings(const nimbo::Result<std::filesystem::path>& local_data_dir) {
  if (!local_data_dir.ok()) {
    nimbo::log::error("app", "Failed to get app local data dir");
    return;
  }
  const auto recordings = local_data_dir.value() / "recordings";
  std::error_code ec;
  // symlink_status: a link named "recordings" is removed itself, never followed.
  auto status = std::filesystem::symlink_status(recordings, ec);
  // Nothing to delete and an unreadable status both end quietly; only a removal that fails is
  // logged.
  if (ec || !std::filesystem::exists(status)) return;
  std::filesystem::remove_all(recordings, ec);
  if (ec) nimbo::log::error("app", "Failed to delete recordings directory: {}", ec.message());
}

nimbo::Result<void> setup_app(nimbo::AppHandle& app, std::shared_ptr<nimbo::single_instance::Listener> link_listener) {
  // The first step that fails ends the setup with its error, and the recordings then stay.
  // Deleting them returns nothing, so a failure there is logged but does not stop the start.
  if (auto r = protocol::register_deep_link(app, std::move(link_listener)); !r.ok()) return r;
  if (auto r = splash::setup_splash(app); !r.ok()) return r;
  delete_recordings(app.local_data_dir());
  return {};
}

void ask_page_to_quit(nimbo::Window main) {
  auto sent = main.emit_heard("nimbo://close-requested", nullptr, [main](bool heard) mutable {
    if (!heard) (void)main.destroy();
  });
  // A request that could not be sent is treated like one nobody heard; otherwise the window would
  // stay open after its close was held back.
  if (!sent.ok()) (void)main.destroy();
}

void handle_window_event(nimbo::AppHandle& app, nimbo::Window& window, const nimbo::WindowEvent& event) {
  // prevent_close is a pointer and may be null; such an event is left alone, since there is
  // nowhere to write the answer.
  if (event.kind == nimbo::WindowEventKind::CloseRequested && window.label() == "main" && event.prevent_close) {
    // A close from the window manager (Alt+F4, the task bar) must not lose a
    // recording.
    *event.prevent_close = true;
    ask_page_to_quit(window);
    return;
  }
  if (event.kind == nimbo::WindowEventKind::Destroyed && window.label() == "main") {
    // At once, even with commands still running on the worker threads.
    app.exit(0);
  }
}

void dispatch_app_command(nimbo::AppHandle& app, nimbo::Invoke invoke) {
  // Each branch returns at once, because a moved invocation must not reach a later branch. A name
  // that matches none is rejected, so the page's call still gets an answer.
  const std::string name = invoke.command();
  if (name == audio::kCommand) {
    audio::transcribe_audio_file(app, std::move(invoke));
    return;
  }
  if (name == audio::kDataCommand) {
    audio::transcribe_audio_data(app, std::move(invoke));
    return;
  }
  if (name == "check_for_update") {
    updater::check_for_update(app, std::move(invoke));
    return;
  }
  if (name == "install_update") {
    updater::install_update(app, std::move(invoke));
    return;
  }
  if (name == "open_link_inbox") {
    protocol::open_link_inbox(app, invoke);
    return;
  }
  if (name == "close_link_inbox") {
    protocol::close_link_inbox(app, invoke);
    return;
  }
  invoke.reject(nimbo::json(nimbo::command_not_found(name)));
}

}  // namespace app
