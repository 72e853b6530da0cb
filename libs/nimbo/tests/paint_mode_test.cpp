// Where the pages are painted: on the CPU when the only GL is a software rasteriser, as the
// environment says when it says anything.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "gtk/paint_mode.hpp"
#include "test_util.hpp"

namespace nimbo::detail {
namespace {

using test::ScopedEnv;
using test::TempDir;

std::optional<std::string> cpu_painting() {
  const char* value = std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(PaintMode, CpuPaintingOnlyWithoutAGpu) {
  struct Case {
    const char* name;
    bool render_node;                        // the DRI folder has a render node
    bool missing_folder;                     // there is no DRI folder at all
    std::optional<std::string> software;     // LIBGL_ALWAYS_SOFTWARE
    std::optional<std::string> already;      // WEBKIT_SKIA_ENABLE_CPU_RENDERING before
    std::optional<std::string> expected;     // WEBKIT_SKIA_ENABLE_CPU_RENDERING after
  };
  const Case cases[] = {
      {"a GPU: WebKit's own choice", true, false, std::nullopt, std::nullopt, std::nullopt},
      {"a card but no render node", false, false, std::nullopt, std::nullopt, "1"},
      {"no DRI at all", false, true, std::nullopt, std::nullopt, "1"},
      {"software GL asked for", true, false, "1", std::nullopt, "1"},
      {"software GL turned off", true, false, "0", std::nullopt, std::nullopt},
      {"the user's choice stands", false, true, std::nullopt, "0", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto dri = dir.path() / "dri";
    if (!c.missing_folder) {
      std::filesystem::create_directory(dri);
      std::ofstream(dri / "card0").put('\n');
      if (c.render_node) std::ofstream(dri / "renderD128").put('\n');
    }
    ScopedEnv software("LIBGL_ALWAYS_SOFTWARE", c.software);
    ScopedEnv painting("WEBKIT_SKIA_ENABLE_CPU_RENDERING", c.already);
    choose_paint_mode(dri);
    EXPECT_EQ(cpu_painting(), c.expected);
  }
}

}  // namespace
}  // namespace nimbo::detail
