// make-keys.sh: what it makes, and that a second run keeps it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "standin_process.hpp"

namespace standin::test {
namespace {

namespace fs = std::filesystem;

TEST(MakeKeys, MakesEverythingOnceAndKeepsIt) {
  // "state" does not exist yet, so the script has to create it. The parent is what gets removed at
  // the end.
  auto dir = make_temp_dir("standin-keys") / "state";
  ASSERT_EQ(run_program({STANDIN_MAKE_KEYS, dir.string()}), 0);
  const char* files[] = {"ca.pem", "ca.key", "idp.pem", "idp.key", "minisign.pub", "minisign.key"};
  std::map<std::string, std::string> first;
  for (const char* f : files) {
    ASSERT_TRUE(fs::exists(dir / f)) << f;
    first[f] = read_file(dir / f);
  }
  for (const char* secret : {"ca.key", "idp.key", "minisign.key"}) {
    struct stat st {};
    ASSERT_EQ(stat((dir / secret).c_str(), &st), 0);
    // 077 masks the group and other bits: 0600 passes, 0640 leaves 040 and fails.
    EXPECT_EQ(st.st_mode & 077, 0u) << secret << " is readable by others";
  }
  EXPECT_EQ(run_program({"openssl", "verify", "-CAfile", (dir / "ca.pem").string(), (dir / "idp.pem").string()}), 0);

  ASSERT_EQ(run_program({STANDIN_MAKE_KEYS, dir.string()}), 0);
  for (const char* f : files) EXPECT_EQ(read_file(dir / f), first[f]) << f << " was made again";

  // A server certificate that no longer chains to the CA is replaced.
  fs::remove(dir / "ca.pem");
  fs::remove(dir / "ca.key");
  ASSERT_EQ(run_program({STANDIN_MAKE_KEYS, dir.string()}), 0);
  EXPECT_NE(read_file(dir / "idp.pem"), first["idp.pem"]);
  EXPECT_EQ(run_program({"openssl", "verify", "-CAfile", (dir / "ca.pem").string(), (dir / "idp.pem").string()}), 0);
  // The signing key does not depend on the CA, so renewing the certificate must leave it alone.
  EXPECT_EQ(read_file(dir / "minisign.key"), first["minisign.key"]);
  fs::remove_all(dir.parent_path());
}

TEST(MakeKeys, CertificateServesLocalhostAndTheLoopbackAddress) {
  StandinProcess s;
  for (const char* host : {"localhost", "127.0.0.1"}) {
    httplib::SSLClient c(host, s.idp_port());
    c.set_ca_cert_path((s.state_dir() / "ca.pem").c_str());
    c.enable_server_certificate_verification(true);
    auto res = c.Get("/.well-known/openid-configuration");
    ASSERT_TRUE(res) << host << ": " << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
  }
  // Without the local CA the certificate is not trusted.
  httplib::SSLClient untrusted("localhost", s.idp_port());
  // /dev/null serves as an empty CA list, so verification has nothing to chain to and the request
  // yields no response.
  untrusted.set_ca_cert_path("/dev/null");
  untrusted.enable_server_certificate_verification(true);
  EXPECT_FALSE(untrusted.Get("/.well-known/openid-configuration"));
}

}  // namespace
}  // namespace standin::test
