// The framework updater's own parts: versions, minisign signatures (made by
// the real minisign program), manifests, archives and the installer launch.
// The HTTP road runs against the real stand-in in the application's tests.
#include "nimbo/updater.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>

#include "test_util.hpp"

extern char** environ;

namespace nimbo::updater {
namespace {

using nimbo::test::eventually;
using nimbo::test::read_file;
using nimbo::test::TempDir;
namespace fs = std::filesystem;

TEST(UpdaterVersion, ParsesAndRendersSemanticVersions) {
  struct Case {
    const char* text;
    const char* rendered;  // nullptr: not a version
  };
  // The two long numbers sit on either side of a limit: 18446744073709551615 is the largest that
  // fits 64 bits, and one more is refused rather than wrapped. One leading v is dropped, a second
  // is an error. Leading zeros are refused both in the core numbers (01.3.1) and in a numeric
  // pre-release part (1.3.1-01).
  const Case cases[] = {
      {"1.3.1", "1.3.1"},
      {"v1.4.0", "1.4.0"},
      {"1.4.0-rc.1+build.7", "1.4.0-rc.1+build.7"},
      {"0.0.0", "0.0.0"},
      {"18446744073709551615.0.0", "18446744073709551615.0.0"},
      {"18446744073709551616.0.0", nullptr},
      {"1.3", nullptr},
      {"1.3.1.2", nullptr},
      {"01.3.1", nullptr},
      {"1.3.1-", nullptr},
      {"1.3.1-01", nullptr},
      {"1.3.1-a..b", nullptr},
      {"1.3.1+", nullptr},
      {"1.3.1-ä", nullptr},
      {"", nullptr},
      {"vv1.3.1", nullptr},
      {" 1.3.1", nullptr},
  };
  for (const auto& c : cases) {
    auto v = parse_version(c.text);
    if (c.rendered) {
      ASSERT_TRUE(v) << c.text;
      EXPECT_EQ(v->text(), c.rendered);
    } else {
      EXPECT_FALSE(v) << c.text;
    }
  }
}

TEST(UpdaterVersion, ComparesByPrecedenceThenBuildMetadata) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // Numeric parts compare by value, so beta.2 comes before beta.11. The pair with 20 and 21 digits
  // is too large for 64 bits, so such parts cannot be compared by converting them to integers of
  // that size. The build metadata rows go beyond SemVer, which gives it no weight in precedence.
  const Case cases[] = {
      {"1.3.1", "1.4.0", -1},
      {"1.10.0", "1.9.9", 1},
      {"2.0.0", "2.0.0", 0},
      {"1.3.1", "1.3.2", -1},
      {"1.4.0-beta.1", "1.4.0", -1},
      {"1.4.0-beta.2", "1.4.0-beta.11", -1},
      {"1.4.0-alpha", "1.4.0-alpha.1", -1},
      {"1.4.0-1", "1.4.0-alpha", -1},
      {"1.4.0-alpha.beta", "1.4.0-beta", -1},
      {"1.4.0-99999999999999999999", "1.4.0-100000000000000000000", -1},
      // Build metadata decides only between otherwise equal versions.
      {"1.4.0", "1.4.0+1", -1},
      {"1.4.0+2", "1.4.0+10", -1},
      {"1.4.0+a", "1.4.0+b", -1},
      {"1.4.0+1", "1.4.0+a", -1},
      {"1.4.0+9", "1.4.1", -1},
      {"1.4.0-rc.1+9", "1.4.0", -1},
  };
  for (const auto& c : cases) {
    auto a = parse_version(c.a), b = parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(compare(*a, *b), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(compare(*b, *a), -c.order) << c.b << " vs " << c.a;
  }
}

TEST(UpdaterEndpoint, FillsEveryPlaceholder) {
  EXPECT_EQ(expand_endpoint("https://api.example/v1/releases/updater/{{target}}/{{arch}}/{{current_version}}",
                            "windows", "x86_64", "1.3.1"),
            "https://api.example/v1/releases/updater/windows/x86_64/1.3.1");
  EXPECT_EQ(expand_endpoint("http://h/{{arch}}-{{arch}}?v={{current_version}}", "linux", "aarch64", "2.0.0-rc.1"),
            "http://h/aarch64-aarch64?v=2.0.0-rc.1");
  EXPECT_EQ(expand_endpoint("http://h/static.json", "linux", "x86_64", "1.0.0"), "http://h/static.json");
}

// ---- minisign ---------------------------------------------------------------

int run(const std::vector<std::string>& args) {
  // Runs a program found on PATH with its output discarded and returns its exit code, or -1 when
  // it cannot start or ends by a signal, so callers need only test for non-zero.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Actions run in the order they were added, so descriptor 1 already points to /dev/null when 2
  // is copied from it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Two key pairs made by minisign itself, and signatures made with them.
struct Keys {
  TempDir dir;
  // -W makes keys without a password, so nothing prompts and sign() can run unattended. If
  // generation fails the constructor throws, and the test that asked for the keys fails with that
  // message.
  Keys() {
    for (const char* name : {"a", "b"}) {
      if (run({"minisign", "-G", "-W", "-f", "-p", pub(name).string(), "-s", sec(name).string()}) != 0)
        throw std::runtime_error("minisign -G failed");
    }
  }
  fs::path pub(const std::string& name) const { return dir.path() / (name + ".pub"); }
  fs::path sec(const std::string& name) const { return dir.path() / (name + ".key"); }
  std::string pub_text(const std::string& name) const { return read_file(pub(name)); }
  // The .minisig text for data, signed with key `name`.
  std::string sign(const std::string& data, const std::string& name, bool legacy) const {
    // Both paths are fixed, so one call overwrites the files of the one before; calls must not run
    // at the same time.
    fs::path file = dir.path() / "data.bin", sig = dir.path() / "data.bin.minisig";
    std::ofstream(file, std::ios::binary) << data;
    // A signature left by an earlier call must not be mistaken for this one's.
    fs::remove(sig);
    // The trusted comment is given explicitly with timestamp:1, which keeps it the same in all
    // signatures and gives the tests a known text to alter.
    std::vector<std::string> args = {"minisign", "-S", "-s", sec(name).string(), "-m", file.string(),
                                     "-x", sig.string(), "-t", "timestamp:1\tfile:data.bin"};
    if (legacy) args.insert(args.begin() + 2, "-l");
    if (run(args) != 0) throw std::runtime_error("minisign -S failed");
    return read_file(sig);
  }
};

const Keys& keys() {
  // Made on first use and shared from then on, so the slow key generation is not repeated for each
  // test; the folder goes when the process exits.
  static const Keys k;
  return k;
}

// Standard alphabet with padding. "hello" is five bytes: the loop takes "hel" as aGVs, and the
// last branch turns "lo" into bG8=.
std::string base64(const std::string& text) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < text.size(); i += 3) {
    // The casts keep bytes from 0x80 up from being sign-extended and spilling ones over their
    // neighbours.
    unsigned v = (unsigned char)text[i] << 16 | (unsigned char)text[i + 1] << 8 | (unsigned char)text[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (i + 1 == text.size()) {
    unsigned v = (unsigned char)text[i] << 16;
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == text.size()) {
    unsigned v = (unsigned char)text[i] << 16 | (unsigned char)text[i + 1] << 8;
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

TEST(Minisign, ReadsTheKeyInEachConfiguredForm) {
  const std::string file = keys().pub_text("a");
  const std::string wrapped = base64(file);
  EXPECT_EQ(wrapped.size(), 152u);  // the build setting's form
  const std::string line = file.substr(file.find('\n') + 1);
  auto from_wrapped = decode_public_key(wrapped), from_file = decode_public_key(file), from_line = decode_public_key(line);
  ASSERT_TRUE(from_wrapped) << from_wrapped.error();
  ASSERT_TRUE(from_file) << from_file.error();
  ASSERT_TRUE(from_line) << from_line.error();
  EXPECT_EQ(from_wrapped->key, from_file->key);
  EXPECT_EQ(from_line->key_id, from_file->key_id);

  // Forty-two bytes are the right length for a key record (2 for the algorithm, 8 for the id, 32
  // for the key), so the row of x must be refused for its content, not its size.
  const std::vector<std::string> bad_keys = {"", "   ", "not a key", base64("hello"),
                                             "untrusted comment: x\n" + base64(std::string(42, 'x')),
                                             "untrusted comment: only a comment\n"};
  for (const auto& bad : bad_keys) {
    EXPECT_FALSE(decode_public_key(bad)) << bad;
  }
  EXPECT_EQ(decode_public_key("").error(), "no update-signing public key is configured");
}

TEST(Minisign, VerifiesOnlyTheSignedContentWithTheTrustedKey) {
  const std::string data = "PK\x03\x04 release archive bytes";
  const auto key_a = decode_public_key(keys().pub_text("a")).value();
  const std::string prehashed = keys().sign(data, "a", false);
  const std::string legacy = keys().sign(data, "a", true);
  const std::string foreign = keys().sign(data, "b", false);
  ASSERT_NE(prehashed.find("\n"), std::string::npos);

  // The algorithm field: "ED" for the prehashed form minisign makes by
  // default, "Ed" for the legacy form (base64 "RU…" and "RW…").
  auto algorithm = [](const std::string& minisig) { return minisig.substr(minisig.find('\n') + 1, 2); };
  // D is 0x44 and d is 0x64; the differing bit falls in the second base64 character, which becomes
  // index 20 (U) or 22 (W).
  EXPECT_EQ(algorithm(prehashed), "RU");
  EXPECT_EQ(algorithm(legacy), "RW");

  // The replacement has the same length, so only the digit in the trusted comment changes. The
  // data's own signature still holds, and the global signature, which covers that comment, has to
  // catch it.
  std::string tampered_comment = prehashed;
  tampered_comment.replace(tampered_comment.find("timestamp:1"), 11, "timestamp:2");
  std::string swapped_global = prehashed;  // the legacy file's global signature under the prehashed one
  {
    // Returns start and length of the last line without its line ends: for "aa\nbb\n" the last
    // other character is at 4 and the newline before it at 2, so the result is 3 and 2.
    auto last_line = [](const std::string& s) {
      auto end = s.find_last_not_of('\n');
      auto start = s.rfind('\n', end) + 1;
      return std::pair{start, end + 1 - start};
    };
    auto [ps, pn] = last_line(prehashed);
    auto [ls, ln] = last_line(legacy);
    // Both files carry the same trusted comment and sign the same data. What gives this mix away
    // is that the global signature also covers the data signature, and the two forms differ there.
    swapped_global.replace(ps, pn, legacy.substr(ls, ln));
  }

  struct Case {
    const char* name;
    std::string data;
    std::string minisig;
    bool ok;
  };
  const Case cases[] = {
      {"prehashed", data, prehashed, true},
      {"legacy", data, legacy, true},
      {"CRLF line ends", data, [&] {
         std::string s;
         for (char c : legacy) s += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return s;
       }(), true},
      {"one byte changed", std::string(data).replace(0, 1, "Q"), prehashed, false},
      {"one byte more", data + "x", legacy, false},
      {"empty data", "", prehashed, false},
      {"another key", data, foreign, false},
      {"trusted comment changed", data, tampered_comment, false},
      {"global signature of another file", data, swapped_global, false},
      {"not a signature", data, "hello", false},
      {"truncated", data, prehashed.substr(0, prehashed.size() / 2), false},
  };
  for (const auto& c : cases) {
    auto verified = verify_signature(c.data, c.minisig, key_a);
    EXPECT_EQ(verified.ok(), c.ok) << c.name << ": " << (verified ? "" : verified.error());
  }
  EXPECT_NE(verify_signature(data, foreign, key_a).error().find("key"), std::string::npos);
}

// ---- Manifests --------------------------------------------------------------

TEST(UpdaterManifest, ReadsThePlatformEntryOrTheTopLevelDownload) {
  const auto current = parse_version("1.3.1").value();
  const char* platform = R"({"version":"1.4.0","notes":"Notes","pub_date":"2025-01-01T00:00:00Z",
    "platforms":{"linux-x86_64":{"url":"http://localhost/a.zip","signature":"c2ln","with_elevated_task":true},
                 "windows-x86_64":{"url":"http://localhost/w.zip","signature":"dw=="}}})";
  auto r = parse_manifest(platform, "linux", "x86_64", current);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->available);
  EXPECT_EQ(r->version, "1.4.0");
  EXPECT_EQ(r->notes, "Notes");
  EXPECT_EQ(r->pub_date, "2025-01-01T00:00:00Z");
  EXPECT_EQ(r->download_url, "http://localhost/a.zip");
  EXPECT_EQ(r->signature, "c2ln");
  EXPECT_TRUE(r->with_elevated_task);
  // The same body gives another address for another target, so the entry is picked by target and
  // arch joined with a hyphen.
  EXPECT_EQ(parse_manifest(platform, "windows", "x86_64", current)->download_url, "http://localhost/w.zip");

  // Without a platforms object the download fields are read from the top level. The v is dropped
  // from the version, as parse_version does.
  auto top = parse_manifest(R"({"version":"v1.3.1","url":"http://localhost/t.zip","signature":"s"})", "linux",
                            "x86_64", current);
  ASSERT_TRUE(top) << top.error();
  EXPECT_FALSE(top->available);  // equal is not newer
  EXPECT_EQ(top->version, "1.3.1");
  EXPECT_FALSE(top->notes);
  EXPECT_FALSE(top->with_elevated_task);

  struct Bad {
    std::string body;
    const char* says;
  };
  // The nested row is about 60,000 bytes, well under the size limit, so the depth check has to
  // refuse it. In the last row the notes alone fill 1024 * 1024 = 1048576 bytes, and the text
  // around them takes the body over the limit. The windows-x86_64 row is complete in itself but
  // has no entry for the platform asked for.
  const Bad bad[] = {
      {"not json", "could not be read"},
      {"[]", "could not be read"},
      {R"({"url":"http://h/a","signature":"s"})", "`version`"},
      {R"({"version":"latest","url":"http://h/a","signature":"s"})", "not a semantic version"},
      {R"({"version":"1.4.0","platforms":{"windows-x86_64":{"url":"http://h/a","signature":"s"}}})", "linux-x86_64"},
      {R"({"version":"1.4.0","platforms":{"linux-x86_64":{"signature":"s"}}})", "`url`"},
      {R"({"version":"1.4.0","url":"http://h/a"})", "`signature`"},
      {R"({"version":"1.4.0","notes":7,"url":"http://h/a","signature":"s"})", "`notes`"},
      {R"({"version":"1.4.0","url":"not a url","signature":"s"})", "not a valid address"},
      // Hostile answers are refused before any value is built from them.
      {R"({"version":"1.4.0","url":"http://h/a","signature":"s","x":)" + std::string(30000, '[') +
           std::string(30000, ']') + "}",
       "could not be read: nested deeper than 16 levels"},
      {R"({"version":"1.4.0","url":"http://h/a","signature":"s","size":1e400})", "could not be read: number out of range"},
      {R"({"version":"1.4.0","url":"http://h/a","signature":"s","notes":")" + std::string(1024 * 1024, 'n') + "\"}",
       "could not be read: larger than 1048576 bytes"},
  };
  for (const auto& b : bad) {
    auto out = parse_manifest(b.body, "linux", "x86_64", current);
    ASSERT_FALSE(out) << b.body;
    EXPECT_NE(out.error().find(b.says), std::string::npos) << b.body << " -> " << out.error();
  }
}

// ---- Archives and the installer ---------------------------------------------

struct Entry {
  std::string name;
  std::string content;
  mode_t type = AE_IFREG;
  std::string link;  // for symlinks
};
Entry file(std::string name, std::string content) { return {std::move(name), std::move(content), AE_IFREG, {}}; }
Entry folder(std::string name) { return {std::move(name), {}, AE_IFDIR, {}}; }
Entry symlink(std::string name, std::string target) { return {std::move(name), {}, AE_IFLNK, std::move(target)}; }

std::string zip(const std::vector<Entry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  // 1 turns off padding of the last block, so out ends with the archive's own bytes.
  archive_write_set_bytes_in_last_block(a, 1);
  // libarchive hands over its output in pieces through this callback. Some of it, such as the
  // zip's central directory, comes only at close, so out must stay alive until then and is
  // complete only afterwards.
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* user, const void* buf, size_t len) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(buf), len);
        return static_cast<la_ssize_t>(len);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    // Set-uid on purpose, for folders and links too: the unpack test checks that these bits are
    // not applied.
    archive_entry_set_perm(entry, 04755);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
    archive_entry_set_size(entry, e.type == AE_IFREG ? static_cast<la_int64_t>(e.content.size()) : 0);
    archive_write_header(a, entry);
    if (e.type == AE_IFREG) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

TEST(UpdaterArchive, UnpacksIntoTheFolderAndFindsTheSetupProgram) {
  TempDir dir;
  // Two names fit the setup program. MARVEK_1.4.0_x64-setup.EXE wins because M (0x4D) sorts before
  // b (0x62) in byte order, and its upper-case ending must be accepted.
  auto unpacked = unpack_archive(zip({file("readme.txt", "hello"), folder("docs/"), file("docs/notes.md", "# notes"),
                                      file("MARVEK_1.4.0_x64_en-US.msi", "msi"),
                                      file("MARVEK_1.4.0_x64-setup.EXE", "#!/bin/sh\n"),
                                      file("b-setup.exe", "#!/bin/sh\n")}),
                                 dir.path());
  ASSERT_TRUE(unpacked) << unpacked.error();
  EXPECT_EQ(read_file(dir.path() / "docs/notes.md"), "# notes");
  // The archive's mode bits (set-uid here) are not taken over.
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "readme.txt").c_str(), &st), 0);
  // 07077 selects set-uid, set-gid and sticky plus all group and other bits, so only owner
  // permissions may remain.
  EXPECT_EQ(st.st_mode & 07077, 0u);
  // The first setup program in name order; the MSI has nowhere to go here.
  EXPECT_EQ(find_installer(dir.path()), dir.path() / "MARVEK_1.4.0_x64-setup.EXE");

  TempDir only_msi;
  // sub/x.exe must not be found: only programs at the top of the folder count.
  ASSERT_TRUE(unpack_archive(zip({file("MARVEK.msi", "msi"), file("sub/x.exe", "nested")}), only_msi.path()));
  EXPECT_FALSE(find_installer(only_msi.path()));
}

TEST(UpdaterArchive, RefusesEntriesThatLeaveTheFolderAndLinks) {
  // The second name goes into a, back out and then up once more, so it ends one level above the
  // folder just like the first.
  const std::vector<std::vector<Entry>> cases = {
      {file("../escaped.exe", "#!/bin/sh\n")},
      {file("a/../../escaped.exe", "#!/bin/sh\n")},
      {file("/tmp/absolute.exe", "#!/bin/sh\n")},
      {symlink("link.exe", "/bin/sh")},
  };
  for (const auto& entries : cases) {
    TempDir parent;
    // Unpacking goes into a subfolder so that an entry climbing out would land in parent, where
    // the test can look for it and which is removed afterwards.
    fs::create_directory(parent.path() / "in");
    auto unpacked = unpack_archive(zip(entries), parent.path() / "in");
    ASSERT_FALSE(unpacked) << entries[0].name;
    EXPECT_TRUE(unpacked.error().find("leave the folder") != std::string::npos ||
                unpacked.error().find("not a file or folder") != std::string::npos)
        << unpacked.error();
    EXPECT_FALSE(fs::exists(parent.path() / "escaped.exe"));
    EXPECT_FALSE(fs::exists(parent.path() / "in" / "link.exe"));
  }
  EXPECT_FALSE(fs::exists("/tmp/absolute.exe"));
  TempDir dir;
  EXPECT_FALSE(unpack_archive("not an archive at all", dir.path()));
}

TEST(UpdaterInstaller, StartsTheProgramDetachedWithTheModeSwitch) {
  EXPECT_EQ(installer_args("passive"), std::vector<std::string>{"/P"});
  EXPECT_EQ(installer_args("quiet"), std::vector<std::string>{"/S"});
  EXPECT_TRUE(installer_args("basicUi").empty());

  TempDir dir;
  // The script writes to ran.tmp and renames it at the end, so once ran exists its text is
  // complete and the wait below cannot lead to reading half of it.
  const fs::path marker = dir.path() / "ran";
  const fs::path installer = dir.path() / "setup.exe";
  // Arguments arrive as given, never read by a shell.
  std::ofstream(installer) << "#!/bin/sh\necho \"$# $1 $2 $(pwd)\" > '" << marker.string() << ".tmp'\nmv '"
                           << marker.string() << ".tmp' '" << marker.string() << "'\n";
  // The second argument would create injected if a shell expanded it. The script was written
  // without an execute bit, so launch_installer has to make it runnable itself.
  auto pid = launch_installer(installer, {"/P", "$(touch injected); x"});
  ASSERT_TRUE(pid) << pid.error();
  ASSERT_TRUE(eventually([&] { return fs::exists(marker); }));
  // 2 is the argument count, and the last word is the working directory, which must be the
  // installer's own folder.
  EXPECT_EQ(read_file(marker), "2 /P $(touch injected); x " + dir.path().string() + "\n");
  EXPECT_FALSE(fs::exists(dir.path() / "injected"));
  ::waitpid(*pid, nullptr, 0);

  // A file the system cannot run: its error text.
  const fs::path garbage = dir.path() / "garbage.exe";
  // No shebang and no known executable header, so the system rejects it at exec with ENOEXEC,
  // whose text is expected below. A permission error instead would mean the execute bit was not
  // set.
  std::ofstream(garbage) << "\x7f\x01\x02 not a program";
  auto refused = launch_installer(garbage, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Exec format error");
}

}  // namespace
}  // namespace nimbo::updater
