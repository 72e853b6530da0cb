// Semantic versions: reading, rendering and precedence.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "nimbo/updater.hpp"
#include "updater_text.hpp"

namespace nimbo::updater {

namespace detail {

// Reads version text into numbers and identifier lists, renders it back and orders two versions.
// Parsing cuts the text at its separators and refuses it if a piece breaks the rules, so the
// comparison can rely on well-formed identifiers. The splitter keeps empty pieces, so "a..b" gives
// three, and the identifier check then rejects the empty one.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto at = s.find(sep, start);
    out.emplace_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

}  // namespace detail

namespace {

using detail::split;

// False for empty text, which keeps empty parts such as the middle of "1..2" from passing as
// numbers.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
  });
}

// Refuses leading zeros, so "0" is read but "01" is not, and refuses values beyond 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as unsigned overflow would wrap silently. With v at
    // 1844674407370955161, a next digit of 5 still fits and 6 is refused.
    if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

// Numeric identifiers by value (without overflow: by length once leading
// zeros are gone), others in ASCII order, numeric below alphanumeric; a
// shorter list below a longer one that it begins.
int compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const std::string &x = a[i], &y = b[i];
    bool nx = all_digits(x), ny = all_digits(y);
    if (nx && ny) {
      std::string_view vx = x, vy = y;
      while (vx.size() > 1 && vx[0] == '0') vx.remove_prefix(1);
      while (vy.size() > 1 && vy[0] == '0') vy.remove_prefix(1);
      // Without leading zeros the longer number is the larger: "10" ranks above "9", though plain
      // text order would say otherwise.
      if (vx.size() != vy.size()) return vx.size() < vy.size() ? -1 : 1;
      if (int c = vx.compare(vy); c != 0) return c < 0 ? -1 : 1;
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;  // "07" after "7" (build only)
      continue;
    }
    if (nx != ny) return nx ? -1 : 1;
    if (int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
  }
  // All shared identifiers were equal, so "rc" ranks below "rc.1".
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

std::string Version::text() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  for (std::size_t i = 0; i < pre.size(); ++i) out += (i == 0 ? "-" : ".") + pre[i];
  for (std::size_t i = 0; i < build.size(); ++i) out += (i == 0 ? "+" : ".") + build[i];
  return out;
}

std::optional<Version> parse_version(std::string_view text) {
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  Version v;
  std::string_view core = text;
  // The build part is cut off first because it may hold hyphens: in "1.0.0+a-b" the hyphen does
  // not begin a pre-release.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = split(core.substr(plus + 1), '.');
    core = core.substr(0, plus);
    for (const auto& id : v.build)
      if (!identifier_chars(id)) return std::nullopt;
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = split(core.substr(dash + 1), '.');
    core = core.substr(0, dash);
    for (const auto& id : v.pre) {
      if (!identifier_chars(id)) return std::nullopt;
      // Numeric pre-release identifiers may not have leading zeros; build identifiers may, so
      // "1.0.0-01" is refused and "1.0.0+01" is read.
      if (all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
    }
  }
  auto parts = split(core, '.');
  if (parts.size() != 3) return std::nullopt;
  auto major = parse_number(parts[0]), minor = parse_number(parts[1]), patch = parse_number(parts[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

// Returns -1, 0 or 1. The three numbers decide first, then the pre-release, then the build.
int compare(const Version& a, const Version& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  // A release ranks above its pre-releases.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  if (int c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  // The build part breaks ties, so 1.0.0+2 ranks above 1.0.0+1, and 1.0.0 without a build ranks
  // below both.
  return compare_identifiers(a.build, b.build);
}

}  // namespace nimbo::updater
