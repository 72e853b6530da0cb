#pragma once
// The fixed configuration handed to the framework when the application is
// built: package identity, windows, security policy, scopes, embedded assets.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace nimbo {

// The origin the embedded front end is served from, and the two forms of the
// asset protocol (named by role in the content-security policy).
inline constexpr const char* kFrameworkScheme = "nimbo";
inline constexpr const char* kFrameworkOrigin = "nimbo://localhost";
inline constexpr const char* kAssetScheme = "asset:";
inline constexpr const char* kAssetOrigin = "https://asset.localhost";

struct PackageInfo {
  std::string identifier;  // reverse-domain application identifier
  std::string name;
  std::string version;
  std::string description;
  std::string authors;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct WindowConfig {
  std::string label;
  std::string route = "/";
  std::string title;
  LogicalSize size{800, 600};
  std::optional<LogicalSize> min_size;
  std::optional<LogicalSize> max_size;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool focus = true;
  bool transparent = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_top = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool file_drop_enabled = true;
};

// One embedded file, brotli-compressed; produced by the embedding build step.
struct Asset {
  const char* path;        // "/assets/index-abc.js"
  const char* mime;        // "text/javascript"
  const unsigned char* data;
  std::size_t size;        // compressed size
  std::size_t raw_size;    // decompressed size
  bool script;             // a script file: its hash goes into script-src
  const char* sha256_b64;  // base64 SHA-256 of the decompressed file
};

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string install_mode;
};

struct Context {
  PackageInfo package;
  std::vector<WindowConfig> windows;
  // script-src gets one 'sha256-…' source per embedded script appended.
  std::vector<CspDirective> csp;
  std::vector<std::string> http_allow;  // "origin/**" patterns
  std::string http_ca_file;             // extra CA to trust (local profile only)
  std::string shell_open_scope;         // regular expression
  std::vector<std::string> fs_scope;
  std::vector<std::string> asset_scope;
  UpdaterSettings updater;
  std::vector<Asset> assets;
  std::string dev_url;
  std::string dist_dir;
};

// The Content-Security-Policy header value: directives in order, sources
// joined by blanks, script hashes appended to script-src.
std::string build_csp(const std::vector<CspDirective>& directives, const std::vector<Asset>& assets);

}  // namespace nimbo
