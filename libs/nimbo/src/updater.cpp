// The framework's updater (see include/nimbo/updater.hpp for the installer
// road on this system). Requests go through the host's HTTP client with its
// allow-list; signatures are checked with libsodium; archives are unpacked
// with libarchive.
#include "nimbo/updater.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>

#include "nimbo/http.hpp"
#include "nimbo/json_reader.hpp"
#include "nimbo/log.hpp"

extern char** environ;

namespace nimbo::updater {
namespace {

constexpr const char* kTarget = "nimbo";

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
  });
}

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

std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    auto digit = static_cast<std::uint64_t>(c - '0');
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
      if (vx.size() != vy.size()) return vx.size() < vy.size() ? -1 : 1;
      if (int c = vx.compare(vy); c != 0) return c < 0 ? -1 : 1;
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;  // "07" after "7" (build only)
      continue;
    }
    if (nx != ny) return nx ? -1 : 1;
    if (int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

void ensure_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) log::error(kTarget, "libsodium could not be initialised");
  });
}

std::optional<std::string> base64_decode(std::string_view text) {
  ensure_sodium();
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  // libsodium's decoder reads some bytes above 0x7f as alphabet characters,
  // so a text that differs from the signer's still decoded to the same
  // bytes; only the alphabet itself is base64 here.
  if (!std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
               c == '=';
      }))
    return std::nullopt;
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

std::string hex_id(const std::array<unsigned char, 8>& id) {
  // minisign prints the key id as the little-endian number in upper-case hex.
  std::string out;
  for (int i = 7; i >= 0; --i) out += fmt::format("{:02X}", id[static_cast<std::size_t>(i)]);
  return out;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines = split(text, '\n');
  for (auto& l : lines)
    if (!l.empty() && l.back() == '\r') l.pop_back();
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

Result<PublicKey> decode_key_line(std::string_view line) {
  auto raw = base64_decode(line);
  if (!raw || raw->size() != 42) return fail("the public key is not a minisign key");
  if (raw->compare(0, 2, "Ed") != 0) return fail("the public key is not an Ed25519 minisign key");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<PublicKey> decode_key_file(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() != 2 || !starts_with(lines[0], "untrusted comment:"))
    return fail("the public key file has not a comment line and a key line");
  return decode_key_line(lines[1]);
}

// Reads what curl and libarchive hand over as text.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct ArchiveReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct ArchiveWriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string archive_text(archive* a) {
  const char* s = archive_error_string(a);
  return s ? s : "unknown error";
}

// A path inside an archive that stays inside the folder it is unpacked into.
bool contained(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos) return false;
  for (const auto& part : split(path, '/'))
    if (part == "..") return false;
  return true;
}

// A private new folder for one installation.
Result<std::filesystem::path> make_private_dir(const std::filesystem::path& parent) {
  std::error_code ec;
  std::filesystem::path base = parent.empty() ? std::filesystem::temp_directory_path(ec) : parent;
  if (ec) return fail(fmt::format("no temporary folder: {}", ec.message()));
  std::string pattern = (base / "nimbo-update-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return fail(fmt::format("cannot create a folder in {}: {}", base.string(), std::strerror(errno)));
  return std::filesystem::path(pattern);
}

void remove_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace

// ---- Versions ---------------------------------------------------------------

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

int compare(const Version& a, const Version& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  // A release ranks above its pre-releases.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  if (int c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  return compare_identifiers(a.build, b.build);
}

// ---- minisign ---------------------------------------------------------------

Result<PublicKey> decode_public_key(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  if (text.empty()) return fail("no update-signing public key is configured");
  if (starts_with(text, "untrusted comment:")) return decode_key_file(text);
  auto unwrapped = base64_decode(text);
  if (unwrapped && starts_with(*unwrapped, "untrusted comment:")) return decode_key_file(*unwrapped);
  return decode_key_line(text);
}

Result<void> verify_signature(std::string_view data, std::string_view minisig_text, const PublicKey& key) {
  ensure_sodium();
  auto lines = lines_of(minisig_text);
  if (lines.size() != 4 || !starts_with(lines[0], "untrusted comment:") ||
      !starts_with(lines[2], "trusted comment: "))
    return fail("The signature could not be decoded: it is not a minisign signature");
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES)
    return fail("The signature could not be decoded: its signature lines are malformed");
  const std::string algorithm = sig->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED")
    return fail(fmt::format("The signature could not be decoded: unknown algorithm {}", algorithm));
  std::array<unsigned char, 8> key_id{};
  std::memcpy(key_id.data(), sig->data() + 2, 8);
  if (key_id != key.key_id)
    return fail(fmt::format("The signature was made with the key {}, not the trusted key {}", hex_id(key_id),
                            hex_id(key.key_id)));
  const auto* signature = reinterpret_cast<const unsigned char*>(sig->data() + 10);

  bool ok = false;
  if (algorithm == "ED") {
    // Prehashed: the signature covers the BLAKE2b-512 hash of the data.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    ok = crypto_sign_verify_detached(signature, hash, sizeof hash, key.key.data()) == 0;
  } else {
    ok = crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                     key.key.data()) == 0;
  }
  if (!ok) return fail("The signature does not match the update's content");

  // The trusted comment is covered by a second signature, over the first
  // signature followed by the comment's text.
  std::string covered(sig->data() + 10, crypto_sign_BYTES);
  covered += lines[2].substr(std::string_view("trusted comment: ").size());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(covered.data()), covered.size(),
                                  key.key.data()) != 0)
    return fail("The signature's trusted comment does not verify");
  return {};
}

// ---- Settings and manifest --------------------------------------------------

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

std::string expand_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                            std::string_view current_version) {
  std::string out(endpoint);
  auto replace = [&](std::string_view placeholder, std::string_view value) {
    for (auto at = out.find(placeholder); at != std::string::npos; at = out.find(placeholder, at + value.size()))
      out.replace(at, placeholder.size(), value);
  };
  replace("{{current_version}}", current_version);
  replace("{{target}}", target);
  replace("{{arch}}", arch);
  return out;
}

Result<Release> parse_manifest(std::string_view body, std::string_view target, std::string_view arch,
                               const Version& current) {
  // A manifest is a record of a few fields and one platform map.
  static const JsonLimits kManifestLimits{.max_depth = 16, .max_bytes = 1024 * 1024};
  auto read = read_json(body, kManifestLimits);
  if (!read) return fail("The release JSON could not be read: " + read.error().summary);
  const json& manifest = read.value();
  if (!manifest.is_object()) return fail("The release JSON could not be read: it is not an object");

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
  release.version = version->text();
  release.current_version = current.text();
  release.available = compare(*version, current) > 0;
  if (auto r = text_field(manifest, "notes", false, release.notes); !r) return fail(r.error());
  if (auto r = text_field(manifest, "pub_date", false, release.pub_date); !r) return fail(r.error());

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
  if (!http::parse_url(*url)) return fail(fmt::format("The release JSON's `url` is not a valid address: {}", *url));
  release.download_url = *url;
  release.signature = *signature;
  if (auto it = download->find("with_elevated_task"); it != download->end() && !it->is_null()) {
    if (!it->is_boolean()) return fail("The release JSON's `with_elevated_task` is not true or false");
    release.with_elevated_task = it->get<bool>();
  }
  return release;
}

// ---- Archive and installer --------------------------------------------------

Result<void> unpack_archive(std::string_view bytes, const std::filesystem::path& dir) {
  std::unique_ptr<archive, ArchiveReadDeleter> in(archive_read_new());
  std::unique_ptr<archive, ArchiveWriteDeleter> out(archive_write_disk_new());
  if (!in || !out) return fail("out of memory");
  archive_read_support_format_zip(in.get());
  // Each entry's path is checked here and then made absolute under dir, so
  // the library's own absolute-path refusal cannot be used; its other guards
  // stay on.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return fail(fmt::format("not a zip archive: {}", archive_text(in.get())));
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return fail(archive_text(in.get()));
    const char* raw_name = archive_entry_pathname(entry);
    std::string name = raw_name ? raw_name : "";
    auto type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR) return fail(fmt::format("the entry {} is not a file or folder", name));
    if (!contained(name)) return fail(fmt::format("the entry {} would leave the folder", name));
    const std::string target = (dir / name).string();
    archive_entry_set_pathname(entry, target.c_str());
    // Owner-only modes: the archive's own bits (set-id bits included) are not
    // taken over; the installer is made executable when it is chosen.
    archive_entry_set_perm(entry, type == AE_IFDIR ? 0700 : 0600);
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return fail(archive_text(out.get()));
    if (type == AE_IFREG) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        rc = archive_read_data_block(in.get(), &block, &size, &offset);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK) return fail(archive_text(in.get()));
        if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
          return fail(archive_text(out.get()));
      }
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return fail(archive_text(out.get()));
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) return fail(archive_text(out.get()));
  return {};
}

std::optional<std::filesystem::path> find_installer(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    auto status = entry.symlink_status(ec);
    if (ec || !std::filesystem::is_regular_file(status)) continue;
    std::string name = lower(entry.path().filename().string());
    if (name.size() > 4 && name.ends_with(".exe")) found.push_back(entry.path());
  }
  if (found.empty()) return std::nullopt;
  std::sort(found.begin(), found.end());
  return found.front();
}

std::vector<std::string> installer_args(std::string_view install_mode) {
  if (install_mode == "passive") return {"/P"};
  if (install_mode == "quiet") return {"/S"};
  return {};
}

Result<int> launch_installer(const std::filesystem::path& installer, const std::vector<std::string>& args) {
  std::error_code ec;
  std::filesystem::permissions(installer, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                               ec);
  if (ec) return fail(ec.message());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd < 3; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // Nothing of the host (sockets, the display, a test's pipes) goes along.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  const std::string folder = installer.parent_path().string();
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // A session of its own: it outlives the host, which ends right after.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string path = installer.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(std::strerror(rc));
  return static_cast<int>(pid);
}

// ---- Updater ----------------------------------------------------------------

Updater::Updater(Settings settings, EventSink events) : settings_(std::move(settings)), events_(std::move(events)) {}

Result<void> Updater::add_header(std::string name, std::string value) {
  if (auto checked = http::check_header(name, value); !checked) return checked;
  headers_.emplace_back(std::move(name), std::move(value));
  return {};
}

void Updater::emit(const char* event, nlohmann::ordered_json payload) const {
  if (events_) events_(event, payload);
}

Result<Release> Updater::check() const {
  auto current = parse_version(settings_.current_version);
  if (!current) return fail(fmt::format("The running version is not a semantic version: {}", settings_.current_version));
  http::AllowList allow(settings_.http_allow);
  auto report = [&](const std::string& error) {
    emit(kEventStatus, {{"status", "ERROR"}, {"error", error}});
    return fail(error);
  };

  for (const auto& endpoint : settings_.endpoints) {
    http::Request request;
    request.url = expand_endpoint(endpoint, settings_.target, settings_.arch, current->text());
    request.headers = headers_;
    request.headers.emplace_back("Accept", "application/json");
    request.headers.emplace_back("User-Agent", "nimbo-updater/" + current->text());
    request.allow = &allow;
    request.ca_file = settings_.ca_file;
    request.max_redirects = 5;
    request.connect_timeout_ms = settings_.connect_timeout_ms;
    request.stall_timeout_ms = settings_.stall_timeout_ms;
    auto response = http::send(request);
    if (!response) {
      log::warn(kTarget, "Update endpoint {} failed: {}", request.url, response.error());
      continue;
    }
    if (response->status == 204) return report(kNoUpdates);
    if (response->status < 200 || response->status > 299) {
      log::warn(kTarget, "Update endpoint {} answered {}", request.url, response->status);
      continue;
    }
    auto release = parse_manifest(response->body, settings_.target, settings_.arch, *current);
    if (!release) return report(release.error());
    if (release->available) {
      emit(kEventUpdateAvailable, {{"version", release->version},
                                   {"date", release->pub_date ? nlohmann::ordered_json(*release->pub_date) : nullptr},
                                   {"body", release->notes ? nlohmann::ordered_json(*release->notes) : nullptr}});
    } else {
      emit(kEventStatus, {{"status", "UPTODATE"}});
    }
    return release;
  }
  return report(kNoReleaseJson);
}

Result<InstallOutcome> Updater::download_and_install(const Release& release) const {
  emit(kEventStatus, {{"status", "PENDING"}});
  auto outcome = install(release);
  if (!outcome) {
    emit(kEventStatus, {{"status", "ERROR"}, {"error", outcome.error()}});
    return outcome;
  }
  emit(kEventStatus, {{"status", "DONE"}});
  return outcome;
}

Result<InstallOutcome> Updater::install(const Release& release) const {
  // Without a usable key nothing can be trusted, so nothing is fetched.
  auto key = decode_public_key(settings_.pubkey);
  if (!key) return fail(fmt::format("The update-signing public key is not usable: {}", key.error()));

  http::AllowList allow(settings_.http_allow);
  http::Request request;
  request.url = release.download_url;
  request.headers = headers_;
  request.headers.emplace_back("Accept", "application/octet-stream");
  request.headers.emplace_back("User-Agent", "nimbo-updater/" + settings_.current_version);
  // The lengths in the progress events are those of the bytes on the wire.
  request.headers.emplace_back("Accept-Encoding", "identity");
  request.allow = &allow;
  request.ca_file = settings_.ca_file;
  request.max_redirects = 5;
  request.connect_timeout_ms = settings_.connect_timeout_ms;
  request.stall_timeout_ms = settings_.stall_timeout_ms;
  request.on_body_chunk = [this](std::size_t length, std::optional<std::uint64_t> content_length) {
    emit(kEventDownloadProgress,
         {{"chunkLength", length},
          {"contentLength", content_length ? nlohmann::ordered_json(*content_length) : nullptr}});
  };
  auto response = http::send(request);
  if (!response) return fail(fmt::format("Download request failed: {}", response.error()));
  if (response->status < 200 || response->status > 299) {
    std::string reason(http::reason_phrase(response->status));
    return fail(fmt::format("Download request failed with status: {}{}{}", response->status,
                            reason.empty() ? "" : " ", reason));
  }
  emit(kEventStatus, {{"status", "DOWNLOADED"}});

  // The refusal reaches the page only as the dialog's general failure, so the
  // log is where a signature problem can be told from a network one.
  auto refuse = [&](const std::string& error) {
    log::warn(kTarget, "Update {} refused: the signature check failed: {}", release.version, error);
    return fail(error);
  };
  auto minisig = base64_decode(release.signature);
  if (!minisig) return refuse("The signature could not be decoded: it is not base64 text");
  if (auto verified = verify_signature(response->body, *minisig, *key); !verified) return refuse(verified.error());

  if (release.with_elevated_task)
    log::debug(kTarget, "An elevated installation was asked for; this system has no elevated task to run");
  auto dir = make_private_dir(settings_.temp_dir);
  if (!dir) return fail(dir.error());
  if (auto unpacked = unpack_archive(response->body, *dir); !unpacked) {
    remove_dir(*dir);
    return fail(fmt::format("The update archive could not be unpacked: {}", unpacked.error()));
  }
  auto installer = find_installer(*dir);
  if (!installer) {
    remove_dir(*dir);
    log::info(kTarget, "The update archive holds no installer for this system");
    return InstallOutcome::no_installer;
  }
  auto launched = launch_installer(*installer, installer_args(settings_.install_mode));
  if (!launched) {
    remove_dir(*dir);
    return fail(launched.error());
  }
  log::info(kTarget, "Update installer {} started (process {})", installer->filename().string(), *launched);
  return InstallOutcome::launched;
}

}  // namespace nimbo::updater
