#pragma once
// Files replaced as a whole: a reader (another window, another process) sees
// the old bytes or the new ones, never a mix or a truncated file, also after
// a crash.
#include <filesystem>
#include <string>
#include <string_view>

#include "nimbo/result.hpp"

namespace nimbo::detail {

// The temporary file beside the target, named `.<name>.<pid>.<n>.tmp`.
std::string atomic_temp_prefix(std::string_view name);
inline constexpr std::string_view kAtomicTempSuffix = ".tmp";

// Writes bytes to a temporary file in the open folder dirfd (created
// exclusively, never through a link, mode exactly 0600), syncs it, renames it
// over name and syncs the folder. On failure the temporary file is gone and
// the error is the reason alone, for the caller to name the file.
Result<void> replace_file_at(int dirfd, const std::string& name, std::string_view bytes);

// The same for a path whose folder exists.
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace nimbo::detail
