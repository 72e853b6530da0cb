// Start-up of the native host: single instance, registrations, application
// context, event loop.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "app.hpp"
#include "nimbo/app.hpp"
#include "nimbo/log.hpp"
#include "nimbo/plugins.hpp"
#include "nimbo/single_instance.hpp"
#include "settings.hpp"
#include "updater.hpp"

namespace nimbo_generated {
std::vector<nimbo::Asset> embedded_assets();
}

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  const auto& settings = app::settings();
  const std::string identifier = settings.at("app").at("identifier");

  // 1. Another instance takes the argument and the foreground; we end here,
  // before any window or display is needed.
  auto claim = nimbo::single_instance::claim(identifier, app::first_argument(args));
  std::shared_ptr<nimbo::single_instance::Listener> link_listener;
  if (!claim.ok()) {
    nimbo::log::error("app", "Single-instance check failed: {}", claim.error());
  } else if (!claim->primary) {
    nimbo::log::flush();
    return 0;
  } else {
    link_listener = claim->listener;
  }

  // 2. Registrations, in order.
  nimbo::Builder builder;
  app::register_all(builder, link_listener);

  // 3.-4. The application context with the updater pointed at the cloud service.
  auto context = app::build_context(nimbo_generated::embedded_assets());
  auto endpoint = app::update_endpoint();
  if (!endpoint.ok()) {
    std::fprintf(stderr, "%s\n", endpoint.error().c_str());
    return 1;
  }
  context.updater.endpoints = {endpoint.value()};

  // 5.-6. Build and run; the process normally ends in handle_window_event.
  auto built = builder.build(std::move(context));
  if (!built.ok()) {
    std::fprintf(stderr, "error while running nimbo application: %s\n", built.error().c_str());
    nimbo::log::flush();
    return 1;
  }
  auto ran = built->run();
  if (!ran.ok()) std::fprintf(stderr, "error while running nimbo application: %s\n", ran.error().c_str());
  // The loop ended (the menu's Quit): end here, without running static
  // destructors under worker threads that may still be busy.
  built->handle().exit(ran.ok() ? 0 : 1);
}
