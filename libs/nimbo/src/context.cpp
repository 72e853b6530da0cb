// The Content-Security-Policy header of every asset response.
#include "nimbo/context.hpp"

namespace nimbo {

// "name src src; name src" — directives in the given order joined by "; ",
// each its name followed by its sources, every one after a single blank. A
// source given as "'self' 'wasm-unsafe-eval'" stays as it is. script-src
// gets "'sha256-<base64>'" for every script asset, in the order of the
// assets; when there is no script-src directive none is added, since one made
// up of hashes alone would shut out the scripts that default-src allows.
std::string build_csp(const std::vector<CspDirective>& directives, const std::vector<Asset>& assets) {
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) {
      if (s.empty()) continue;
      out += ' ';
      out += s;
    }
    if (d.name != "script-src") continue;
    for (const auto& a : assets) {
      if (!a.script || !a.sha256_b64 || !*a.sha256_b64) continue;
      out += " 'sha256-";
      out += a.sha256_b64;
      out += '\'';
    }
  }
  return out;
}

}  // namespace nimbo
