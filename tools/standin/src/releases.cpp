/*
 * Builds the one release on offer, signs it by running the minisign program, and tells a client
 * whether it is newer than the version the client runs. prepare() and configure() both end in
 * build_and_sign_locked(), which writes a zip to disk, has it signed and keeps the bytes and the
 * signature in memory. manifest(), archive() and describe() answer from that memory, so manifest()
 * says unavailable until a build has succeeded. One mutex covers the changing state; the helpers
 * for versions and zip bytes keep none.
 */
#include "releases.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "util.hpp"

extern char** environ;

namespace standin {
namespace fs = std::filesystem;
namespace {

bool numeric(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// getline reports nothing after a final separator, so the empty part is added by hand: "1.2."
// gives "1", "2" and "", which parse_semver can then refuse. An empty text gives no parts at all.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, sep)) out.push_back(part);
  if (!s.empty() && s.back() == sep) out.push_back("");
  return out;
}

// Low byte first, as the zip format wants: 0x1234 is written as 34 12.
void put16(std::string& out, uint16_t v) {
  out += char(v & 0xFF);
  out += char(v >> 8);
}
void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}

// A file that cannot be opened gives an empty string, not an error.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_all(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Runs a program from an argument list (never a shell); its output goes to
// `log`. The exit status, or -1 when it could not start.
int run(const std::vector<std::string>& args, const fs::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Truncated at each run, so the log holds the output of the latest program only, which is what
  // the error messages quote.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Has to follow the opening of descriptor 1, so that error output lands in the same log.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  // The pointers lead into `args`, which outlives the spawn call. The list must end with a null
  // pointer.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program ended by a signal has no exit status and also counts as -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::optional<SemVer> parse_semver(const std::string& text) {
  SemVer v;
  std::string core = text;
  // Build metadata is cut off first because it may hold a dash itself: in "1.0.0+a-b" the dash
  // starts no pre-release part.
  if (auto plus = core.find('+'); plus != std::string::npos) {
    v.build = core.substr(plus + 1);
    core.resize(plus);
    if (v.build.empty()) return std::nullopt;
  }
  if (auto dash = core.find('-'); dash != std::string::npos) {
    v.pre = split(core.substr(dash + 1), '.');
    core.resize(dash);
    // "1.0.0-" ends up here, since splitting an empty text gives no identifiers.
    if (v.pre.empty()) return std::nullopt;
    for (const auto& id : v.pre) {
      if (id.empty()) return std::nullopt;
    }
  }
  auto parts = split(core, '.');
  if (parts.size() != 3) return std::nullopt;
  for (const auto& p : parts) {
    // Refuses leading zeros, as in "1.02.0". The limit of nine digits keeps stol within range even
    // where long has 32 bits.
    if (!numeric(p) || (p.size() > 1 && p[0] == '0') || p.size() > 9) return std::nullopt;
  }
  v.major = std::stol(parts[0]);
  v.minor = std::stol(parts[1]);
  v.patch = std::stol(parts[2]);
  return v;
}

// Gives -1, 0 or 1. The three numbers decide first; the pre-release identifiers are then compared
// pair by pair, and the first pair that differs settles it.
int compare_semver(const SemVer& a, const SemVer& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  // A version without pre-release identifiers ranks above one with them.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const auto &x = a.pre[i], &y = b.pre[i];
    if (x == y) continue;
    bool nx = numeric(x), ny = numeric(y);
    // Compared as numbers so that rc.2 comes before rc.10; as text, "10" would sort before "2".
    if (nx && ny) return std::stoull(x) < std::stoull(y) ? -1 : 1;
    // A numeric identifier ranks below a textual one: alpha.1 comes before alpha.beta.
    if (nx != ny) return nx ? -1 : 1;
    return x < y ? -1 : 1;
  }
  // All shared identifiers are equal here, so the longer list ranks higher: alpha comes before
  // alpha.1.
  if (a.pre.size() == b.pre.size()) return 0;
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

// Grows two buffers in one pass: `out` takes each file's local header and data, `central` the
// matching directory record, which goes after the last file. Names must fit a 16-bit length, and
// sizes and offsets 32 bits, because no zip64 fields are written.
std::string make_zip(const std::vector<ZipEntry>& entries) {
  std::string out, central;
  // 1 January 2024, 00:00, in DOS form: fixed so that an archive of the same
  // files has the same bytes.
  const uint16_t dos_time = 0, dos_date = uint16_t(((2024 - 1980) << 9) | (1 << 5) | 1);
  for (const auto& e : entries) {
    uint32_t crc = uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(e.content.data()), uInt(e.content.size())));
    // Taken before the header is appended, because the directory record must point at the header's
    // first byte. The first entry has offset 0; with a one-letter name and two bytes of content,
    // the second starts at 30 + 1 + 2 = 33.
    uint32_t offset = uint32_t(out.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0);
    put16(out, 0);  // stored
    put16(out, dos_time);
    put16(out, dos_date);
    put32(out, crc);
    // Compressed and plain size are the same number, as the data is stored.
    put32(out, uint32_t(e.content.size()));
    put32(out, uint32_t(e.content.size()));
    put16(out, uint16_t(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += e.content;

    put32(central, 0x02014b50);
    put16(central, (3 << 8) | 20);  // made on Unix
    put16(central, 20);
    put16(central, 0);
    put16(central, 0);
    put16(central, dos_time);
    put16(central, dos_date);
    put32(central, crc);
    put32(central, uint32_t(e.content.size()));
    put32(central, uint32_t(e.content.size()));
    put16(central, uint16_t(e.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    // The Unix mode sits in the upper 16 bits, and readers look for it there because the record
    // says it was made on Unix. The leading 0100000 marks a regular file.
    put32(central, (e.executable ? 0100755u : 0100644u) << 16);
    put32(central, offset);
    central += e.name;
  }
  // Must be read before the directory is appended, while the size still equals the directory's
  // start.
  uint32_t central_offset = uint32_t(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, uint16_t(entries.size()));
  put16(out, uint16_t(entries.size()));
  put32(out, uint32_t(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  return out;
}

// Builds nothing yet: bytes_ stays empty, and so no update is offered, until prepare() or
// configure() has run.
Releases::Releases(std::string state_dir, std::string version)
    : state_dir_(std::move(state_dir)), version_(std::move(version)),
      notes_("Faster transcription uploads and a clearer update dialog."), pub_date_(iso8601_now()) {}

// Reads version_ without locking, so the caller must hold mutex_.
std::string Releases::archive_name() const { return "MARVEK_" + version_ + "_x64-setup.nsis.zip"; }

std::string Releases::prepare() {
  std::lock_guard lock(mutex_);
  error_ = build_and_sign_locked();
  return error_;
}

// The caller holds mutex_, which is not recursive, so this must not lock it again. The old bytes
// and signature go first, so a failed build leaves nothing stale to serve. The result is an error
// text, empty on success, which the caller stores in error_.
std::string Releases::build_and_sign_locked() {
  bytes_.clear();
  signature_.clear();
  fs::path dir = fs::path(state_dir_) / "releases";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return "cannot create " + dir.string() + ": " + ec.message();

  // The installer inside is a stand-in too: a small script that says which
  // version it would install.
  std::string installer = "#!/bin/sh\n# MARVEK " + version_ + " installer (stand-in release)\n" +
                          "echo \"MARVEK " + version_ + " installed\"\n";
  // The marker's path holds only characters that need no quoting (checked in
  // configure), and the version is a semantic version.
  if (marker_) installer += "echo \"MARVEK " + version_ + " installed $*\" >>'" + *marker_ + "'\n";
  std::string name = archive_name();
  fs::path archive = dir / name;
  fs::path minisig = dir / (name + ".minisig");
  try {
    write_all(archive, make_zip({{"MARVEK_" + version_ + "_x64-setup.exe", installer, true}}));
  } catch (const std::exception& e) {
    return e.what();
  }

  fs::path key = fs::path(state_dir_) / "minisign.key";
  if (signer_ == "other") {
    // A key pair nobody trusts, for tests of a signature that must not verify.
    key = dir / "other-minisign.key";
    // The second key pair is made once and reused by later builds. -W makes it without a password,
    // so minisign has nothing to ask for.
    if (!fs::exists(key)) {
      fs::path pub = dir / "other-minisign.pub";
      if (run({"minisign", "-G", "-W", "-f", "-p", pub.string(), "-s", key.string()}, dir / "minisign.log") != 0) {
        return "minisign could not make the other key pair: " + read_all(dir / "minisign.log");
      }
    }
  } else if (!fs::exists(key)) {
    return "no signing key " + key.string() + " (run tools/standin/make-keys.sh " + state_dir_ + ")";
  }
  // With the old signature gone, the existence check after the run shows that this run wrote one.
  fs::remove(minisig, ec);
  std::string comment = "timestamp:" +
                        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count()) +
                        "\tfile:" + name;
  int rc = run({"minisign", "-S", "-s", key.string(), "-m", archive.string(), "-x", minisig.string(), "-t", comment},
               dir / "minisign.log");
  if (rc != 0 || !fs::exists(minisig)) {
    return "minisign could not sign the release: " + read_all(dir / "minisign.log");
  }
  // Read back from disk, so the bytes served are those of the file minisign was given.
  bytes_ = read_all(archive);
  signature_ = base64(read_all(minisig));
  return {};
}

// A key that is absent keeps its present value, and the release is rebuilt whichever keys were
// given. Besides std::invalid_argument for a bad value, a failed build throws std::runtime_error.
json Releases::configure(const json& spec) {
  if (!spec.is_object()) throw std::invalid_argument("the release must be a JSON object");
  std::lock_guard lock(mutex_);
  if (spec.contains("version")) {
    // manifest() parses version_ again and uses the result unchecked, so a text that does not
    // parse is turned away here.
    if (!spec["version"].is_string() || !parse_semver(spec["version"].get<std::string>())) {
      throw std::invalid_argument("version must be a semantic version");
    }
    version_ = spec["version"].get<std::string>();
  }
  if (spec.contains("notes")) {
    // Null removes the notes, while leaving the key out keeps them.
    if (spec["notes"].is_null()) {
      notes_.reset();
    } else if (spec["notes"].is_string()) {
      notes_ = spec["notes"].get<std::string>();
    } else {
      throw std::invalid_argument("notes must be text or null");
    }
  }
  if (spec.contains("pubDate")) {
    if (!spec["pubDate"].is_string()) throw std::invalid_argument("pubDate must be text");
    pub_date_ = spec["pubDate"].get<std::string>();
  }
  if (spec.contains("tamper")) {
    if (!spec["tamper"].is_boolean()) throw std::invalid_argument("tamper must be true or false");
    tamper_ = spec["tamper"].get<bool>();
  }
  if (spec.contains("marker")) {
    if (spec["marker"].is_null()) {
      marker_.reset();
    } else {
      // The lambda runs only for a string, since get<std::string>() would throw a different
      // exception for other types. "/tmp/run-1.log" passes; "/tmp/a b" and "run.log" do not.
      const bool plain = spec["marker"].is_string() && [&] {
        std::string m = spec["marker"].get<std::string>();
        return !m.empty() && m[0] == '/' && std::all_of(m.begin(), m.end(), [](unsigned char c) {
          return std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-';
        });
      }();
      if (!plain) throw std::invalid_argument("marker must be an absolute path of letters, digits and / . _ -");
      marker_ = spec["marker"].get<std::string>();
    }
  }
  if (spec.contains("signer")) {
    // A value that is not a string equals neither text, so it needs no type check of its own.
    if (spec["signer"] != "setup" && spec["signer"] != "other") {
      throw std::invalid_argument("signer must be \"setup\" or \"other\"");
    }
    signer_ = spec["signer"].get<std::string>();
  }
  error_ = build_and_sign_locked();
  // error_ is already stored, so describe() still shows the failure and manifest() reports
  // unavailable after the throw.
  if (!error_.empty()) throw std::runtime_error(error_);
  json out = {{"version", version_}, {"notes", notes_ ? json(*notes_) : json(nullptr)}, {"pubDate", pub_date_},
              {"tamper", tamper_}, {"signer", signer_}, {"marker", marker_ ? json(*marker_) : json(nullptr)},
              {"archive", archive_name()}, {"size", bytes_.size()}, {"signature", signature_}};
  return out;
}

json Releases::describe() const {
  std::lock_guard lock(mutex_);
  return {{"version", version_}, {"notes", notes_ ? json(*notes_) : json(nullptr)}, {"pubDate", pub_date_},
          {"tamper", tamper_}, {"signer", signer_}, {"marker", marker_ ? json(*marker_) : json(nullptr)},
          {"archive", archive_name()}, {"size", bytes_.size()}, {"signature", signature_}, {"error", error_}};
}

// `out` is written only when the answer is offer. The client's version is checked first, so a
// malformed one gives bad_version even while no release is available.
Releases::Check Releases::manifest(const std::string& target, const std::string& arch, const std::string& current,
                                   const std::string& base_url, json& out) const {
  auto running = parse_semver(current);
  if (!running) return Check::bad_version;
  std::lock_guard lock(mutex_);
  if (!error_.empty() || bytes_.empty()) return Check::unavailable;
  // An equal or older release is not offered: a client on 1.2.0 is up to date when the release is
  // 1.2.0-rc.1.
  if (compare_semver(*parse_semver(version_), *running) <= 0) return Check::up_to_date;
  json platform = {{"signature", signature_},
                   {"url", base_url + "/v1/releases/download/" + version_ + "/" + archive_name()}};
  json platforms = {{"windows-x86_64", platform}};
  // The client's own platform is listed with the same archive, so "linux" and "aarch64" add
  // "linux-aarch64". For windows and x86_64 this only rewrites the entry above.
  platforms[target + "-" + arch] = platform;
  out = {{"version", version_}, {"notes", notes_ ? json(*notes_) : json(nullptr)}, {"pub_date", pub_date_},
         {"platforms", platforms}};
  return Check::offer;
}

std::optional<std::string> Releases::archive(const std::string& version, const std::string& file) const {
  std::lock_guard lock(mutex_);
  // Both names must match the present release exactly, so a link from an earlier manifest finds
  // nothing once the version has changed.
  if (version != version_ || file != archive_name() || bytes_.empty()) return std::nullopt;
  std::string bytes = bytes_;
  // Flips one bit in the copy, leaving bytes_ intact. The size stays the same but the signature no
  // longer fits; back() needs the non-empty check above.
  if (tamper_) bytes.back() = char(bytes.back() ^ 0x01);
  return bytes;
}

}  // namespace standin
