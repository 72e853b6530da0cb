// The update channel: manifest, archive download, minisign signature.
#include <gtest/gtest.h>

#include "releases.hpp"
#include "standin_process.hpp"
#include "util.hpp"

namespace standin::test {
namespace {

namespace fs = std::filesystem;

TEST(SemVer, Precedence) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // The cases cover numeric comparison (10 is above 9, beta.11 above beta.2), a pre-release
  // ranking below its release, a longer pre-release above its own prefix, numbers below words, and
  // build metadata being ignored.
  const Case cases[] = {
      {"1.3.1", "1.4.0", -1},       {"1.10.0", "1.9.9", 1},          {"2.0.0", "2.0.0", 0},
      {"1.4.0-beta.1", "1.4.0", -1}, {"1.4.0-beta.2", "1.4.0-beta.11", -1}, {"1.4.0-alpha", "1.4.0-alpha.1", -1},
      {"1.4.0-1", "1.4.0-alpha", -1}, {"1.4.0+build.7", "1.4.0", 0},
  };
  for (const auto& c : cases) {
    auto a = parse_semver(c.a), b = parse_semver(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(compare_semver(*a, *b), c.order) << c.a << " vs " << c.b;
    // The swapped comparison must give the opposite sign, so each row tests both directions.
    EXPECT_EQ(compare_semver(*b, *a), -c.order) << c.b << " vs " << c.a;
  }
  for (const char* bad : {"1.3", "1.3.1.2", "01.3.1", "1.3.x", "", "1.3.1-", "v1.3.1"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

// minisign's own verdict on an archive and the manifest's signature (the
// .minisig file in base64, decoded here with openssl to stay independent of
// the stand-in's encoder).
bool minisign_verifies(const std::string& archive, const std::string& signature_b64, const fs::path& pubkey) {
  auto dir = make_temp_dir("standin-verify");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // programs below read it.
  std::ofstream(dir / "a.zip", std::ios::binary) << archive;
  std::ofstream(dir / "sig.b64") << signature_b64 << "\n";
  // -A makes openssl read the base64 as one single line, however long it is.
  int decoded = run_program({"openssl", "base64", "-d", "-A", "-in", (dir / "sig.b64").string(), "-out",
                             (dir / "a.zip.minisig").string()});
  int rc = run_program({"minisign", "-V", "-q", "-p", pubkey.string(), "-m", (dir / "a.zip").string(), "-x",
                        (dir / "a.zip.minisig").string()});
  fs::remove_all(dir);
  return decoded == 0 && rc == 0;
}

TEST(Updates, NewerReleaseIsOfferedWithASignedArchive) {
  StandinProcess s;
  auto auth = s.bearer();
  auto res = s.cloud()->Get("/v1/releases/updater/windows/x86_64/1.3.1", auth);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  json manifest = json::parse(res->body);
  auto version = parse_semver(manifest["version"]);
  ASSERT_TRUE(version);
  // No release version is set for this process, so the test asks only for something newer than the
  // client's.
  EXPECT_GT(compare_semver(*version, *parse_semver("1.3.1")), 0);
  EXPECT_TRUE(manifest["notes"].is_string());
  EXPECT_TRUE(manifest["pub_date"].is_string());
  json platform = manifest["platforms"]["windows-x86_64"];
  std::string url = platform["url"];
  std::string prefix = "http://localhost:" + std::to_string(s.cloud_port()) + "/";
  ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;

  std::string path = url.substr(prefix.size() - 1);
  EXPECT_EQ(s.cloud()->Get(path.c_str())->status, 401);  // the archive needs the bearer token too
  auto archive = s.cloud()->Get(path.c_str(), auth);
  ASSERT_TRUE(archive);
  ASSERT_EQ(archive->status, 200);
  EXPECT_EQ(archive->body.substr(0, 4), std::string("PK\x03\x04", 4));  // a zip
  EXPECT_TRUE(minisign_verifies(archive->body, platform["signature"], s.state_dir() / "minisign.pub"));
}

TEST(Updates, SameOrNewerClientGetsNoContent) {
  // Fixes the release at 1.4.0, so that the versions below are equal to it or newer.
  StandinProcess s({"--release-version", "1.4.0"});
  auto auth = s.bearer();
  for (const char* current : {"1.4.0", "1.4.1", "2.0.0"}) {
    auto res = s.cloud()->Get((std::string("/v1/releases/updater/windows/x86_64/") + current).c_str(), auth);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 204) << current;
  }
  // A release candidate ranks below 1.4.0 itself, so this client is offered the update.
  EXPECT_EQ(s.cloud()->Get("/v1/releases/updater/windows/x86_64/1.4.0-rc.1", auth)->status, 200);
  EXPECT_EQ(s.cloud()->Get("/v1/releases/updater/windows/x86_64/latest", auth)->status, 400);
}

TEST(Updates, TamperedOrForeignSignedArchivesDoNotVerify) {
  StandinProcess s;
  auto auth = s.bearer();
  // Reads manifest and archive afresh on each call, so that both reflect the release settings
  // posted just before.
  auto fetch = [&] {
    json manifest = json::parse(s.cloud()->Get("/v1/releases/updater/windows/x86_64/1.3.1", auth)->body);
    json platform = manifest["platforms"]["windows-x86_64"];
    std::string url = platform["url"];
    std::string path = url.substr(url.find("/v1/"));
    return std::pair{s.cloud()->Get(path.c_str(), auth)->body, platform["signature"].get<std::string>()};
  };
  s.control_post("release", {{"tamper", true}});
  auto [tampered, sig1] = fetch();
  EXPECT_FALSE(minisign_verifies(tampered, sig1, s.state_dir() / "minisign.pub"));

  // Tampering is switched off again, which leaves the foreign signer as the reason for the refusal
  // below.
  s.control_post("release", {{"tamper", false}, {"signer", "other"}, {"version", "1.5.0"}, {"notes", nullptr}});
  json manifest = json::parse(s.cloud()->Get("/v1/releases/updater/windows/x86_64/1.3.1", auth)->body);
  EXPECT_EQ(manifest["version"], "1.5.0");
  EXPECT_TRUE(manifest["notes"].is_null());
  auto [foreign, sig2] = fetch();
  EXPECT_FALSE(minisign_verifies(foreign, sig2, s.state_dir() / "minisign.pub"));

  // Only the signer is put back; tampering is still off from the post before, so the archive
  // verifies again.
  s.control_post("release", {{"signer", "setup"}});
  auto [good, sig3] = fetch();
  EXPECT_TRUE(minisign_verifies(good, sig3, s.state_dir() / "minisign.pub"));
}

TEST(Zip, ArchiveListsItsEntries) {
  if (!have_program("unzip")) GTEST_SKIP() << "unzip is not installed";
  auto dir = make_temp_dir("standin-zip");
  // The third field asks for an executable entry; the permission check below shows that it
  // survives unpacking.
  std::ofstream(dir / "a.zip", std::ios::binary) << make_zip({{"setup.exe", "#!/bin/sh\necho hi\n", true},
                                                               {"readme.txt", "hello", false}});
  EXPECT_EQ(run_program({"unzip", "-t", "-q", (dir / "a.zip").string()}), 0);
  EXPECT_EQ(run_program({"unzip", "-q", (dir / "a.zip").string(), "-d", (dir / "out").string()}), 0);
  EXPECT_EQ(read_file(dir / "out" / "readme.txt"), "hello");
  EXPECT_EQ(fs::status(dir / "out" / "setup.exe").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace standin::test
