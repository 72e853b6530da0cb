// The "log" plugin: installs the log outputs at set-up, and lets the page
// write records of its own (plugin:log|log {level 1-5, message}) under the
// target "webview".
#include <unistd.h>

#include "log_internal.hpp"
#include "nimbo/plugins.hpp"
#include "nimbo/runtime.hpp"
#include "plugin_command.hpp"

namespace nimbo::plugins {

Plugin log(LogConfig config) {
  Plugin plugin;
  plugin.name = "log";
  plugin.setup = [config](AppHandle& app) -> Result<void> {
    return ::nimbo::log::detail::setup(config, app.log_dir(), app.context().package.name, STDOUT_FILENO);
  };
  plugin.dispatch = [](AppHandle&, Invoke invoke) {
    const std::string cmd = nimbo::detail::plugin_command(invoke.command(), "log");
    if (cmd != "log") return invoke.reject(command_not_found(invoke.command()));
    runtime::spawn([invoke, cmd] {
      Args args(cmd, invoke.args());
      auto level = args.u32("level");
      if (!level) return invoke.reject(level.error());
      auto message = args.string("message");
      if (!message) return invoke.reject(message.error());
      if (level.value() < 1 || level.value() > 5)
        return invoke.reject(fmt::format("invalid log level {}, expected 1 to 5", level.value()));
      ::nimbo::log::write(static_cast<::nimbo::log::Level>(level.value()), "webview", message.value());
      invoke.resolve(nullptr);
    });
  };
  return plugin;
}

}  // namespace nimbo::plugins
