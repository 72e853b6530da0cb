#pragma once
// The build profile's settings (config/<profile>.json, embedded at build time).
#include <string>
#include <vector>

#include "nimbo/context.hpp"
#include "nimbo/json.hpp"

namespace app {

const nimbo::json& settings();
// A setting that names a file: relative paths are taken from the source tree.
std::string settings_path(const std::string& value);
// The application context: windows, security policy, scopes, updater, assets.
nimbo::Context build_context(std::vector<nimbo::Asset> assets);

}  // namespace app
