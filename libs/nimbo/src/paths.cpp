// The application's folders, after the XDG base-directory rules: the
// local-data folder under $XDG_DATA_HOME (an absolute path) or else
// ~/.local/share, and the log folder "logs" inside it.
#include <cstdlib>
#include <string_view>

#include "identifier.hpp"
#include "nimbo/app.hpp"

namespace nimbo {

Result<std::filesystem::path> resolve_local_data_dir(const std::string& identifier) {
  if (!detail::valid_identifier(identifier)) return fail("invalid application identifier \"" + identifier + "\"");
  // Relative values are invalid by the base-directory rules and are ignored.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/')
    return std::filesystem::path(data) / identifier;
  if (const char* home = std::getenv("HOME"); home && home[0] == '/')
    return std::filesystem::path(home) / ".local" / "share" / identifier;
  return fail("cannot resolve the local data folder: neither XDG_DATA_HOME nor HOME is set");
}

Result<std::filesystem::path> resolve_log_dir(const std::string& identifier) {
  auto dir = resolve_local_data_dir(identifier);
  if (!dir) return dir;
  return dir.value() / "logs";
}

}  // namespace nimbo
