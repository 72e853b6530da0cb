// WebKit paints each layer's tiles with Skia, either through GL or on the CPU. With a GPU, GL is
// the faster way. Without one (a virtual machine, a remote session, a server without graphics),
// Mesa's software rasteriser stands in for GL, and painting "through GL" is painting on the CPU
// through an emulated GPU: the same picture (only the anti-aliased edges of glyphs and corners
// differ by a shade), with the rasteriser's textures and render targets on top, about 30 MiB
// more per web process, and more CPU time. WebKit takes this choice only from the environment
// its processes inherit.
#include "gtk/paint_mode.hpp"

#include <cstdlib>
#include <cstring>
#include <system_error>

namespace nimbo::detail {

namespace {
constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
}

bool gl_is_software(const std::filesystem::path& dri_dir) {
  if (const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE"); forced && *forced && std::strcmp(forced, "0") != 0)
    return true;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind("renderD", 0) == 0) return false;
  }
  return true;
}

void choose_paint_mode(const std::filesystem::path& dri_dir) {
  if (std::getenv(kCpuPainting)) return;
  if (gl_is_software(dri_dir)) setenv(kCpuPainting, "1", 0);
}

}  // namespace nimbo::detail
