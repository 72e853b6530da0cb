#pragma once
// The application's hooks and registrations, handed to the framework by main.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "nimbo/app.hpp"
#include "nimbo/plugins.hpp"
#include "nimbo/single_instance.hpp"

namespace app {

// The argument handed to a running instance: the first after the program
// name (test builds skip their automation flag), or the empty text.
std::string first_argument(const std::vector<std::string>& args);

// The ten registrations, in their order.
void register_all(nimbo::Builder& builder, std::shared_ptr<nimbo::single_instance::Listener> link_listener);

nimbo::plugins::LogConfig log_config();
nimbo::Result<std::string> update_endpoint();

nimbo::Result<void> setup_app(nimbo::AppHandle& app, std::shared_ptr<nimbo::single_instance::Listener> link_listener);
// Deletes <local data>/recordings without following links out of it.
void delete_recordings(const nimbo::Result<std::filesystem::path>& local_data_dir);
void handle_window_event(nimbo::AppHandle& app, nimbo::Window& window, const nimbo::WindowEvent& event);
// A request to quit, from the window manager or the menu: the page of "main"
// asks the user (a recording may be in progress) and destroys the window
// itself; a page not listening yet has nothing to lose, so "main" goes at once.
void ask_page_to_quit(nimbo::Window main);
void dispatch_app_command(nimbo::AppHandle& app, nimbo::Invoke invoke);

}  // namespace app
