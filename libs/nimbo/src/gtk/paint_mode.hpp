#pragma once
// How WebKit paints the pages' tiles: through GL, or with Skia on the CPU.
#include <filesystem>

namespace nimbo::detail {

/** True when no GPU can serve GL: no render node under `dri_dir`, or Mesa told to rasterise in software. */
bool gl_is_software(const std::filesystem::path& dri_dir);

/**
 * Where GL is software, asks WebKit's processes to paint on the CPU, unless the environment
 * already says how. Changes the process environment: call before any other thread runs.
 */
void choose_paint_mode(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace nimbo::detail
