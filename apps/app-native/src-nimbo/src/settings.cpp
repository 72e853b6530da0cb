/*
 * Turns the embedded JSON profile into the application context. settings() parses the text once
 * and shares the result; build_context reads the package data, security policy, scopes and updater
 * values from it, while the two windows are fixed in code. Values read with at() must be present,
 * or an exception ends the build of the context; the few read with value() fall back to an empty
 * text.
 */
#include "settings.hpp"

#include <filesystem>

#include "marvek/profile.hpp"
#include "updater.hpp"

namespace app {

const nimbo::json& settings() {
  // Parsed on the first call, which C++ makes thread-safe; the reference stays valid until static
  // destruction.
  static const nimbo::json parsed = nimbo::json::parse(marvek::profile::kJson);
  return parsed;
}

std::string settings_path(const std::string& value) {
  // An empty value stays empty, so an unset file is not mistaken for the source directory.
  if (value.empty()) return value;
  std::filesystem::path p(value);
  if (p.is_absolute()) return value;
  return (std::filesystem::path(std::string(marvek::profile::kSourceDir)) / p).string();
}

namespace {

nimbo::WindowConfig splash_window() {
  nimbo::WindowConfig w;
  w.label = "splash";
  w.route = "/splash";
  w.title = "MARVEK";
  w.size = {800, 444};
  w.center = true;
  w.resizable = false;
  w.transparent = true;
  // Hidden at first; setup_splash shows it.
  w.visible = false;
  w.decorations = false;
  w.always_on_top = true;
  w.file_drop_enabled = true;
  return w;
}

nimbo::WindowConfig main_window() {
  nimbo::WindowConfig w;
  // The label is the key by which the splash, menu and link code find this window.
  w.label = "main";
  w.route = "/";
  w.title = "MARVEK";
  w.size = {390, 600};
  w.min_size = nimbo::LogicalSize{320, 200};
  w.center = false;
  w.resizable = true;
  w.transparent = true;
  // Stays hidden until finish_splash shows it after the delay; the splash closes only once that
  // has worked.
  w.visible = false;
  w.decorations = false;
  w.always_on_top = false;
  w.file_drop_enabled = true;
  return w;
}

}  // namespace

nimbo::Context build_context(std::vector<nimbo::Asset> assets) {
  const auto& s = settings();
  nimbo::Context c;
  const auto& a = s.at("app");
  c.package = {a.at("identifier"), a.at("name"), a.at("version"), a.at("description"), a.at("authors")};
  c.windows = {splash_window(), main_window()};

  const auto& csp = s.at("csp");
  const std::string framework = nimbo::kFrameworkOrigin;
  const std::string asset_scheme = nimbo::kAssetScheme;
  const std::string asset_origin = nimbo::kAssetOrigin;
  c.csp = {
      {"default-src", {"'self'"}},
      {"connect-src", {"'self'", asset_scheme, framework, csp.at("telemetry_intake")}},
      {"img-src", {"'self'", asset_scheme, asset_origin, csp.at("avatar_origin"), csp.at("idp_cdn_origin")}},
      {"media-src", {"'self'", asset_scheme, asset_origin, "blob:", framework}},
      {"script-src", {"'self' 'wasm-unsafe-eval'"}},
      {"style-src", {"'self' 'unsafe-inline'"}},
      {"worker-src", {"'self'", "blob:", framework}},
  };
  for (const auto& p : s.at("http").at("allow")) c.http_allow.push_back(p);
  c.http_ca_file = settings_path(s.at("http").value("tls_ca_file", ""));
  c.shell_open_scope = s.at("shell").at("open_scope");
  c.fs_scope = {"$APPLOCALDATA/*"};
  c.asset_scope = {"$APPLOCALDATA/**"};
  const auto& u = s.at("updater");
  c.updater.install_mode = u.at("install_mode");
  c.updater.pubkey = updater::configured_pubkey(u.at("pubkey"), settings_path(u.value("pubkey_file", "")));
  c.dev_url = s.at("dev").at("dev_url");
  c.dist_dir = s.at("dev").at("dist_dir");
  c.assets = std::move(assets);
  return c;
}

}  // namespace app
