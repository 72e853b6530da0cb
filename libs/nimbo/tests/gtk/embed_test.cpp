// nimbo-embed: the generated source holds every file of the folder,
// brotli-compressed, with its type, size, script mark and SHA-256; it is
// rewritten only when the front end changed.
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Resolved through /proc/self/exe, so the result does not depend on the directory the test is
// started from.
fs::path tool() {
  // Built beside this test program.
  return fs::read_symlink("/proc/self/exe").parent_path() / "nimbo-embed";
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// ofstream creates no folders, hence create_directories first. The temporary stream closes at the
// end of its statement, so the bytes are on file before run() starts the tool.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The single quotes let paths hold spaces, but a path must not itself contain a single quote.
// Returns the exit code, or -1 when the shell did not exit normally; real exit codes are 0 to 255,
// so the two cannot be confused.
int run(const fs::path& dist, const fs::path& out) {
  std::string cmd = "'" + tool().string() + "' '" + dist.string() + "' '" + out.string() + "' >/dev/null 2>&1";
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The 32 digest bytes become 44 base64 characters, padding included. EVP_EncodeBlock also writes a
// closing NUL, which fits in the 64 bytes and is not counted in n.
std::string sha256_b64(const std::string& data) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char out[64];
  int n = EVP_EncodeBlock(out, digest, static_cast<int>(len));
  return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
}

// One table row of the generated source: size is the stored, compressed length, raw_size the
// length after decompression.
struct Generated {
  std::string path, mime, hash;
  std::size_t size = 0, raw_size = 0;
  bool script = false;
  std::string contents;  // decompressed from the byte array
};

// Reads the generated C++ back as text. Each row matching the pattern names its byte array by
// number (group 3), and that array is then looked up and decompressed. Rows keep their order in
// the source, which the test relies on when it compares by index.
std::vector<Generated> parse(const std::string& source) {
  std::vector<Generated> out;
  std::regex entry(R"re(\{"([^"]*)", "([^"]*)", kAsset(\d+), (\d+), (\d+), (true|false), "([^"]*)"\})re");
  for (std::sregex_iterator it(source.begin(), source.end(), entry), end; it != end; ++it) {
    const auto& m = *it;
    Generated g{m[1], m[2], m[7], std::stoul(m[4]), std::stoul(m[5]), m[6] == "true", {}};
    // The brackets after the number keep kAsset1 from matching kAsset12, and keep the search from
    // stopping at the table row, where a comma follows the name.
    std::string name = "kAsset" + m[3].str() + "[] = {";
    std::size_t from = source.find(name) + name.size();
    std::size_t to = source.find("};", from);
    std::string bytes;
    std::istringstream numbers(source.substr(from, to - from));
    // Pieces without a digit, such as a line break after a trailing comma, are skipped because
    // stoi would throw on them. Values above 127 keep their bit pattern in the cast.
    for (std::string n; std::getline(numbers, n, ',');)
      if (n.find_first_of("0123456789") != std::string::npos) bytes += static_cast<char>(std::stoi(n));
    // The row's size decides, not the array's length: surplus elements are cut off and absent ones
    // become zero bytes.
    bytes.resize(g.size);
    g.contents.resize(g.raw_size);
    // Holds the buffer's capacity going in and the number of bytes written coming out. A longer
    // result makes the decoder fail and a shorter one fails the comparison; either way contents
    // becomes a marker that shows up in the test's message.
    std::size_t decoded = g.raw_size;
    if (BrotliDecoderDecompress(bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()), &decoded,
                                reinterpret_cast<uint8_t*>(g.contents.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != g.raw_size)
      g.contents = "(does not decompress)";
    out.push_back(std::move(g));
  }
  return out;
}

class Embed : public ::testing::Test {
 protected:
  // A skip returns before the folder is made. The test body then does not run but TearDown does,
  // which is why it checks for an empty dir_.
  void SetUp() override {
    if (!fs::exists(tool())) GTEST_SKIP() << "nimbo-embed is not built";
    // mkdtemp overwrites the X's in place, so this must be a writable array.
    char tmpl[] = "/tmp/nimbo-embed-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override {
    // The error_code overload reports a failed removal here instead of throwing out of TearDown.
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(Embed, StoresEveryFileWithItsTypeHashAndScriptMark) {
  const std::string big(100000, 'x');
  // Binary contents are given with an explicit length; without it the string would end at the
  // first NUL, leaving favicon.ico empty.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"index.html", "<!doctype html><p>é</p>"},
      {"favicon.ico", std::string("\0\1\2\3", 4)},
      {"assets/index-Dc1.js", "console.log('a');"},
      {"assets/index-6N.css", big},
      {"assets/mp3-Be5.wasm", std::string("\0asm\1\0\0\0", 8)},
      {"assets/a b.svg", "<svg/>"},
      {"empty.txt", ""},
  };
  for (const auto& [path, text] : files) write(dir_ / "dist" / path, text);
  ASSERT_EQ(run(dir_ / "dist", dir_ / "out/embedded.cpp"), 0);
  std::string source = read(dir_ / "out/embedded.cpp");
  EXPECT_NE(source.find("namespace nimbo_generated {"), std::string::npos);
  EXPECT_NE(source.find("std::vector<nimbo::Asset> embedded_assets()"), std::string::npos);

  auto got = parse(source);
  struct Want {
    const char* path;
    const char* mime;
    bool script;
    std::string contents;
  };
  // Sorted by path, unlike the list above: a space sorts before "i", and "6" before "D". The tool
  // must emit this order for the loop below to match.
  std::vector<Want> want = {
      {"/assets/a b.svg", "image/svg+xml", false, "<svg/>"},
      {"/assets/index-6N.css", "text/css; charset=utf-8", false, big},
      {"/assets/index-Dc1.js", "text/javascript; charset=utf-8", true, "console.log('a');"},
      {"/assets/mp3-Be5.wasm", "application/wasm", false, std::string("\0asm\1\0\0\0", 8)},
      {"/empty.txt", "text/plain; charset=utf-8", false, ""},
      {"/favicon.ico", "image/x-icon", false, std::string("\0\1\2\3", 4)},
      {"/index.html", "text/html; charset=utf-8", false, "<!doctype html><p>é</p>"},
  };
  // Must stop the test on a mismatch, as the loop indexes got by want's length.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].path, want[i].path);
    EXPECT_EQ(got[i].mime, want[i].mime) << want[i].path;
    EXPECT_EQ(got[i].script, want[i].script) << want[i].path;
    EXPECT_EQ(got[i].raw_size, want[i].contents.size()) << want[i].path;
    EXPECT_EQ(got[i].contents, want[i].contents) << want[i].path;
    // The hash covers the original bytes, not the compressed ones.
    EXPECT_EQ(got[i].hash, sha256_b64(want[i].contents)) << want[i].path;
  }
  // Quality 11 on a repetitive file: the stored form is a sliver of it.
  EXPECT_LT(got[1].size, big.size() / 100);
}

TEST_F(Embed, RewritesTheOutputOnlyWhenTheFrontEndChanged) {
  write(dir_ / "dist/index.html", "one");
  const fs::path out = dir_ / "embedded.cpp";
  ASSERT_EQ(run(dir_ / "dist", out), 0);
  auto first = fs::last_write_time(out);
  // Moved back an hour so that a rewrite would show even if both runs fell within one tick of the
  // file clock.
  fs::last_write_time(out, first - std::chrono::hours(1));
  // Read back rather than computed, since the file system may round the time it stores.
  auto backdated = fs::last_write_time(out);

  ASSERT_EQ(run(dir_ / "dist", out), 0);
  EXPECT_EQ(fs::last_write_time(out), backdated);

  // index.html stays as it was; an added file alone must count as a change.
  write(dir_ / "dist/assets/index-New.js", "two");
  ASSERT_EQ(run(dir_ / "dist", out), 0);
  EXPECT_NE(fs::last_write_time(out), backdated);
  EXPECT_NE(read(out).find("/assets/index-New.js"), std::string::npos);
}

TEST_F(Embed, FailsWithoutTheFolder) {
  EXPECT_EQ(run(dir_ / "no-such-dist", dir_ / "embedded.cpp"), 1);
  EXPECT_FALSE(fs::exists(dir_ / "embedded.cpp"));
}

}  // namespace
