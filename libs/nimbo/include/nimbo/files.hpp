#pragma once
// Files replaced as a whole.
#include <filesystem>
#include <string_view>

#include "nimbo/result.hpp"

namespace nimbo {

// Writes bytes to a temporary file beside path, gives it mode, syncs it and
// renames it over path: a reader (another window, another process) sees the
// old bytes or the new ones, never a mix or a truncated file, also after a
// crash. The folder must exist. On failure nothing is left behind and the
// error is the reason alone, for the caller to name the file.
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes,
                          std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                        std::filesystem::perms::owner_write);

}  // namespace nimbo
