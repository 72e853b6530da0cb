// The Content-Security-Policy header text built from the directives and the
// embedded assets.
#include <gtest/gtest.h>

#include "nimbo/context.hpp"

namespace {

using nimbo::Asset;
using nimbo::CspDirective;

Asset asset(const char* path, bool script, const char* hash) {
  return Asset{path, script ? "text/javascript" : "text/html", nullptr, 0, 0, script, hash};
}

struct CspCase {
  const char* name;
  std::vector<CspDirective> directives;
  std::vector<Asset> assets;
  std::string expected;
};

class BuildCsp : public ::testing::TestWithParam<CspCase> {};

TEST_P(BuildCsp, GivesTheHeaderText) {
  const auto& c = GetParam();
  EXPECT_EQ(nimbo::build_csp(c.directives, c.assets), c.expected);
}

const std::vector<Asset> kAssets = {
    asset("/index.html", false, "HTMLHASH="),
    asset("/assets/index-a.js", true, "AAAA+/=="),
    asset("/assets/app.css", false, "CSSHASH="),
    asset("/assets/vendor-b.js", true, "BBBB"),
};

INSTANTIATE_TEST_SUITE_P(
    Cases, BuildCsp,
    ::testing::Values(
        CspCase{"product_policy",
                {{"default-src", {"'self'"}},
                 {"connect-src", {"'self'", "asset:", "nimbo://localhost", "https://intake.example"}},
                 {"script-src", {"'self' 'wasm-unsafe-eval'"}},
                 {"style-src", {"'self' 'unsafe-inline'"}},
                 {"worker-src", {"'self'", "blob:", "nimbo://localhost"}}},
                kAssets,
                "default-src 'self'; connect-src 'self' asset: nimbo://localhost https://intake.example; "
                "script-src 'self' 'wasm-unsafe-eval' 'sha256-AAAA+/==' 'sha256-BBBB'; "
                "style-src 'self' 'unsafe-inline'; worker-src 'self' blob: nimbo://localhost"},
        // Hashes follow script-src wherever it stands; other directives keep their order.
        CspCase{"script_src_first",
                {{"script-src", {"'self'"}}, {"img-src", {"'self'", "data:"}}, {"default-src", {"'none'"}}},
                kAssets,
                "script-src 'self' 'sha256-AAAA+/==' 'sha256-BBBB'; img-src 'self' data:; default-src 'none'"},
        // Without script-src nothing is added: hashes alone would shut out what default-src allows.
        CspCase{"no_script_src", {{"default-src", {"'self'"}}}, kAssets, "default-src 'self'"},
        CspCase{"no_scripts_embedded",
                {{"script-src", {"'self'"}}},
                {asset("/index.html", false, "X=")},
                "script-src 'self'"},
        CspCase{"directive_without_sources",
                {{"upgrade-insecure-requests", {}}, {"script-src", {"'self'", ""}}},
                {asset("/a.js", true, "")},
                "upgrade-insecure-requests; script-src 'self'"},
        CspCase{"nothing", {}, kAssets, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
