// The release manifest and the endpoint it is asked from.
#include <fmt/format.h>

#include "nimbo/http.hpp"
#include "nimbo/json_reader.hpp"
#include "nimbo/updater.hpp"

namespace nimbo::updater {

// Prepares the address an update is asked from and turns the JSON that comes back into a checked
// Release. The target and architecture names fill the endpoint's placeholders, and joined as in
// "linux-x86_64" they pick the entry in the manifest's platform map. Parsing stops at the first
// bad field with a message that names it, so a returned Release has a valid version, address and
// signature text.
std::string_view build_target() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

std::string_view build_arch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#else
  return "unknown";
#endif
}

// Fills in each placeholder wherever it occurs: "{{target}}/{{arch}}/{{current_version}}" with
// linux, x86_64 and 1.2.0 gives "linux/x86_64/1.2.0". Values go in as they are, without URL
// escaping.
std::string expand_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                            std::string_view current_version) {
  std::string out(endpoint);
  auto replace = [&](std::string_view placeholder, std::string_view value) {
    // The search resumes after the inserted value, so a value that holds its own placeholder
    // cannot loop forever.
    for (auto at = out.find(placeholder); at != std::string::npos; at = out.find(placeholder, at + value.size()))
      out.replace(at, placeholder.size(), value);
  };
  replace("{{current_version}}", current_version);
  replace("{{target}}", target);
  replace("{{arch}}", arch);
  return out;
}

// A release that is not newer is still checked in full and returned, with available set to false.
Result<Release> parse_manifest(std::string_view body, std::string_view target, std::string_view arch,
                               const Version& current) {
  // A manifest is a record of a few fields and one platform map.
  static const JsonLimits kManifestLimits{.max_depth = 16, .max_bytes = 1024 * 1024};
  auto read = read_json(body, kManifestLimits);
  if (!read) return fail("The release JSON could not be read: " + read.error().summary);
  const json& manifest = read.value();
  if (!manifest.is_object()) return fail("The release JSON could not be read: it is not an object");

  // Absent and null count as the same: an error for a required field, an untouched out for an
  // optional one. A value of another type is an error in both cases.
  auto text_field = [&](const json& object, const char* key, bool required,
                        std::optional<std::string>& out) -> Result<void> {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
      if (required) return fail(fmt::format("The release JSON lacks the field `{}`", key));
      return {};
    }
    if (!it->is_string()) return fail(fmt::format("The release JSON's `{}` is not text", key));
    out = it->get<std::string>();
    return {};
  };

  Release release;
  std::optional<std::string> version_text;
  if (auto r = text_field(manifest, "version", true, version_text); !r) return fail(r.error());
  auto version = parse_version(*version_text);
  if (!version) return fail(fmt::format("The release JSON's version is not a semantic version: {}", *version_text));
  // Rendered from the parsed parts, so "v1.3.0" is stored as "1.3.0".
  release.version = version->text();
  release.current_version = current.text();
  // With 1.3.0-rc.1 running, 1.3.0 is available; with 1.3.0 running it is not.
  release.available = compare(*version, current) > 0;
  if (auto r = text_field(manifest, "notes", false, release.notes); !r) return fail(r.error());
  if (auto r = text_field(manifest, "pub_date", false, release.pub_date); !r) return fail(r.error());

  // Without a platform map the url and signature are read from the top level. Once a map is
  // present, a platform missing from it is an error and the top level is not tried.
  const json* download = &manifest;
  auto platforms = manifest.find("platforms");
  if (platforms != manifest.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return fail("The release JSON's `platforms` is not an object");
    const std::string key = fmt::format("{}-{}", target, arch);
    auto entry = platforms->find(key);
    if (entry == platforms->end()) return fail(fmt::format("The release JSON has no entry for the platform {}", key));
    if (!entry->is_object()) return fail(fmt::format("The release JSON's entry for {} is not an object", key));
    download = &*entry;
  }
  std::optional<std::string> url, signature;
  if (auto r = text_field(*download, "url", true, url); !r) return fail(r.error());
  if (auto r = text_field(*download, "signature", true, signature); !r) return fail(r.error());
  // Checked here so that a malformed address fails the check and not the later download.
  if (!http::parse_url(*url)) return fail(fmt::format("The release JSON's `url` is not a valid address: {}", *url));
  release.download_url = *url;
  release.signature = *signature;
  if (auto it = download->find("with_elevated_task"); it != download->end() && !it->is_null()) {
    if (!it->is_boolean()) return fail("The release JSON's `with_elevated_task` is not true or false");
    release.with_elevated_task = it->get<bool>();
  }
  return release;
}

}  // namespace nimbo::updater
