#pragma once
// Files replaced as a whole: a reader (another window, another process) sees
// the old bytes or the new ones, never a mix or a truncated file, also after
// a crash.
#include <filesystem>
#include <string>
#include <string_view>

#include "nimbo/files.hpp"
#include "nimbo/result.hpp"

namespace nimbo::detail {

// The temporary file beside the target, named `.<name>.<pid>.<n>.tmp`.
std::string atomic_temp_prefix(std::string_view name);
inline constexpr std::string_view kAtomicTempSuffix = ".tmp";

// replace_file (nimbo/files.hpp) inside the open folder dirfd: the temporary
// file is created exclusively, never through a link, and the folder is
// synced after the rename.
Result<void> replace_file_at(int dirfd, const std::string& name, std::string_view bytes,
                             std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::owner_write);

}  // namespace nimbo::detail
