// The protected secret store: the user-private file, the key allow-list and
// size bound, the page commands, and the Secret Service in a private session
// bus with its own unlocked keyring.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "secrets_store.hpp"

namespace fs = std::filesystem;
using namespace nimbo;
using namespace nimbo::secrets;
using json = nimbo::json;

namespace {

// A std::string copy, so that it can serve as a JSON key and in concatenations. The tables below
// spell its text out as "auth:token".
const std::string kKey(kTokenKey);

// A fresh folder for each instance, removed with all its contents at the end of the scope. mkdtemp
// creates it with mode 0700, so a backend placed on it starts from a private folder.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string, which
    // afterwards holds the real path.
    std::string tmpl = (fs::temp_directory_path() / "nimbo-secrets-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    // The overload with an error code does not throw on a failed removal; an exception leaving a
    // destructor would end the whole test run.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Looks at the entry itself and not at what a link points to. A missing entry gives 0, which
// matches none of the expected modes. The mask keeps the setuid, setgid and sticky bits, so a
// stray special bit fails a comparison with 0600 or 0700 too.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A file that cannot be opened gives an empty string, so a json::parse of the result then throws
// and fails the test.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The inner block closes the stream, and so flushes the text, before the mode changes. The chmod
// sets the exact mode, because the mode a file gets at creation is filtered by the umask.
void write_text(const fs::path& p, const std::string& text, mode_t mode) {
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
  }
  ::chmod(p.c_str(), mode);
}

// Sorted, because directory iteration comes in no particular order and callers compare whole
// lists.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// settled tells a command that gave no answer from one that was refused, as ok is false in both
// cases.
struct Reply {
  bool settled = false;
  bool ok = false;
  json payload;
};

// Runs one page command and returns what its callback was given. The lambda shares ownership of
// the reply, so the callback stays valid even if it outlives this function. The reply is copied as
// soon as handle_command returns, so an answer that came later would show up here as not settled.
Reply call(SecretStore& store, const std::string& command, json args) {
  auto reply = std::make_shared<Reply>();
  Invoke invoke(command, std::move(args), "main", [reply](bool ok, json payload) {
    reply->settled = true;
    reply->ok = ok;
    reply->payload = std::move(payload);
  });
  handle_command(store, invoke);
  return *reply;
}

}  // namespace

// ---------------------------------------------------------------- file backend

TEST(SecretsFileTest, KeepsTheRecordInAPrivateFileOfAPrivateFolder) {
  TempDir tmp;
  fs::path dir = tmp.path() / "share" / "ai.example.app";  // parents missing too
  FileBackend file(dir);

  // The result has two layers: the outer one says whether the read worked, the inner one whether
  // there is a record. A store that was never written is a successful read without a record.
  auto none = file.get(kKey);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none.value());
  EXPECT_FALSE(fs::exists(dir)) << "a read must not create the folder";
  EXPECT_TRUE(file.remove(kKey)) << "deleting what is not there is no error";

  ::umask(0);  // the modes must not depend on what the process inherited
  auto set = file.set(kKey, R"({"access_token":"a"})");
  ::umask(022);
  ASSERT_TRUE(set) << set.error();
  // With the umask at 0, a folder or file merely created with 0777 or 0666 would keep those bits,
  // so these modes must come from the backend itself.
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "secrets.json"), 0600u);
  // The file is one JSON object from key to text. The record happens to be JSON as well, but it is
  // kept as a string and not as a nested object.
  EXPECT_EQ(json::parse(slurp(dir / "secrets.json")), (json{{kKey, R"({"access_token":"a"})"}}));

  auto got = file.get(kKey);
  ASSERT_TRUE(got) << got.error();
  ASSERT_TRUE(got.value());
  EXPECT_EQ(*got.value(), R"({"access_token":"a"})");

  ASSERT_TRUE(file.remove(kKey));
  EXPECT_FALSE(fs::exists(dir / "secrets.json")) << "an empty store leaves no file behind";
  EXPECT_FALSE(file.get(kKey).value());
}

TEST(SecretsFileTest, TightensAnExistingFolderThatOthersCouldEnter) {
  TempDir tmp;
  fs::path dir = tmp.path() / "data";
  // mkdir filters its mode through the umask, so the chmod after it makes sure the folder really
  // is 0755 before the backend sees it.
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  ::chmod(dir.c_str(), 0755);
  FileBackend file(dir);
  ASSERT_TRUE(file.set(kKey, "v"));
  EXPECT_EQ(mode_of(dir), 0700u);
}

TEST(SecretsFileTest, RefusesAFileOthersMayReadOrWrite) {
  // The first four modes open one bit each: group read, others read, group write, others write. A
  // check that left out one of them would fail its own row.
  for (mode_t mode : {0640, 0604, 0620, 0602, 0644, 0666}) {
    // The trace prints the mode in decimal, so a failure for 0640 is reported as 416.
    SCOPED_TRACE(mode);
    TempDir tmp;
    write_text(tmp.path() / "secrets.json", json{{kKey, "leaked"}}.dump(), mode);
    FileBackend file(tmp.path());
    auto got = file.get(kKey);
    ASSERT_FALSE(got) << "a file open to other users must not be read";
    EXPECT_NE(got.error().find("open to other users"), std::string::npos) << got.error();

    // Writing replaces it with a private file instead of merging with it.
    ASSERT_TRUE(file.set(kKey, "fresh"));
    EXPECT_EQ(mode_of(tmp.path() / "secrets.json"), 0600u);
    EXPECT_EQ(*file.get(kKey).value(), "fresh");
  }
}

TEST(SecretsFileTest, RefusesASymbolicLinkInThePlaceOfTheFile) {
  TempDir tmp;
  fs::path target = tmp.path() / "elsewhere.json";
  // The target has mode 0600 and a well-formed record, so the link itself is the one ground for
  // refusing it.
  write_text(target, json{{kKey, "theirs"}}.dump(), 0600);
  fs::create_symlink(target, tmp.path() / "secrets.json");
  FileBackend file(tmp.path());

  auto got = file.get(kKey);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("symbolic link"), std::string::npos) << got.error();

  // The write has to put a regular file where the link was. Writing through the link would change
  // the target, which is checked last.
  ASSERT_TRUE(file.set(kKey, "mine"));
  EXPECT_FALSE(fs::is_symlink(tmp.path() / "secrets.json"));
  EXPECT_EQ(json::parse(slurp(target))[kKey], "theirs") << "the link's target must stay untouched";
}

TEST(SecretsFileTest, RefusesAFileOrFolderOwnedByAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  // chown takes plain numbers, so no account with this uid needs to exist. It only has to differ
  // from the caller's uid, which is 0 here.
  constexpr uid_t kOther = 4242;
  {
    TempDir tmp;
    // Mode and contents are fine, which leaves the owner as the one reason to refuse the file.
    write_text(tmp.path() / "secrets.json", json{{kKey, "foreign"}}.dump(), 0600);
    ASSERT_EQ(::chown((tmp.path() / "secrets.json").c_str(), kOther, kOther), 0);
    FileBackend file(tmp.path());
    auto got = file.get(kKey);
    ASSERT_FALSE(got) << "a foreign file must not be read";
    EXPECT_NE(got.error().find("owned by uid 4242"), std::string::npos) << got.error();

    // The folder still belongs to the caller, so a write may replace the foreign file. The new
    // file then carries the caller's uid.
    ASSERT_TRUE(file.set(kKey, "own"));
    struct stat st {};
    ASSERT_EQ(::stat((tmp.path() / "secrets.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(*file.get(kKey).value(), "own");
  }
  {
    // The reverse case: the file is the caller's own and private, but the folder is not. Whoever
    // owns a folder can swap the files in it, so reads and writes are both refused.
    TempDir tmp;
    fs::path dir = tmp.path() / "data";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    write_text(dir / "secrets.json", json{{kKey, "planted"}}.dump(), 0600);
    ASSERT_EQ(::chown(dir.c_str(), kOther, kOther), 0);
    FileBackend file(dir);
    auto got = file.get(kKey);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find("folder"), std::string::npos) << got.error();
    // The kernel would normally let root write here, so this failure has to come from the
    // backend's own look at the folder's owner.
    EXPECT_FALSE(file.set(kKey, "x")) << "nothing is written into a folder another user controls";
    EXPECT_EQ(json::parse(slurp(dir / "secrets.json"))[kKey], "planted");
  }
}

TEST(SecretsFileTest, DamagedFileIsAnErrorOnReadAndReplacedOnWrite) {
  // In turn: no JSON at all, JSON that is not an object, a value that is not text, and an empty
  // file. The last differs from a missing file, which reads as no record and not as an error.
  for (std::string text : {"not json", "[1,2]", "{\"auth:token\": 5}", ""}) {
    SCOPED_TRACE(text);
    TempDir tmp;
    write_text(tmp.path() / "secrets.json", text, 0600);
    FileBackend file(tmp.path());
    auto got = file.get(kKey);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find("damaged"), std::string::npos) << got.error();
    ASSERT_TRUE(file.set(kKey, "ok"));
    EXPECT_EQ(*file.get(kKey).value(), "ok");
  }
  TempDir tmp;
  write_text(tmp.path() / "secrets.json", "garbage", 0600);
  // Removal must work without being able to parse the file; otherwise a damaged file could not be
  // cleared by deleting its record.
  ASSERT_TRUE(FileBackend(tmp.path()).remove(kKey));
  EXPECT_FALSE(fs::exists(tmp.path() / "secrets.json"));
}

TEST(SecretsFileTest, ReplacesTheFileAtomically) {
  TempDir tmp;
  // Long values of equal length give an in-place write more time to be caught half done, and the
  // size of the file would not give the mixture away. The two backends share nothing but the
  // folder, like two processes.
  const std::string a(40000, 'a'), b(40000, 'b');
  FileBackend writer(tmp.path()), reader(tmp.path());
  ASSERT_TRUE(writer.set(kKey, a));

  // A hard link keeps the old file: a rename leaves its content alone, an
  // in-place rewrite would change it.
  fs::create_hard_link(tmp.path() / "secrets.json", tmp.path() / "before");
  ASSERT_TRUE(writer.set(kKey, b));
  EXPECT_EQ(json::parse(slurp(tmp.path() / "before"))[kKey], a);
  fs::remove(tmp.path() / "before");

  // Another reader (the other window, another process) sees the old record
  // or the new one, never a torn or empty file.
  std::atomic<bool> stop{false};
  std::atomic<int> writes{0};
  std::atomic<bool> writer_failed{false};
  std::thread t([&] {
    // Alternating values make successive writes differ, starting with b. After a failure the flag
    // is set and the loop ends, which the reading loop relies on to stop.
    for (int i = 0; !stop; ++i) {
      if (!writer.set(kKey, i % 2 ? a : b)) {
        writer_failed = true;
        break;
      }
      ++writes;
    }
  });
  // Problems are counted instead of asserted inside the loop: a fatal assertion would return while
  // the thread is still joinable, and destroying such a thread ends the process.
  int bad = 0;
  // Makes at least 200 reads and goes on until ten writes are done, so that reads and writes
  // really overlap. Once the writer has failed the count can no longer grow, so the flag has to
  // end the wait.
  for (int i = 0; i < 200 || (writes < 10 && !writer_failed); ++i) {
    auto got = reader.get(kKey);
    // A read error, a missing record and a value that is neither a nor b all count as bad. The
    // missing record would betray a moment in which the file was gone or empty.
    if (!got || !got.value() || (*got.value() != a && *got.value() != b)) ++bad;
  }
  stop = true;
  t.join();
  EXPECT_FALSE(writer_failed);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"secrets.json"}) << "no temporary file stays behind";
}

TEST(SecretsFileTest, SweepsTemporaryFilesLeftByAnInterruptedWrite) {
  TempDir tmp;
  fs::path old_temp = tmp.path() / ".secrets.json.999.0.tmp";
  fs::path young_temp = tmp.path() / ".secrets.json.998.0.tmp";
  write_text(old_temp, "{\"auth:token\":\"half", 0600);
  write_text(young_temp, "{\"auth:token\":\"busy", 0600);
  // The first entry is the access time and the second the modification time, both set one hour
  // back. The other file keeps its fresh times, so age is what separates two files of the same
  // mode and the same kind of name.
  struct timespec times[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, old_temp.c_str(), times, 0), 0);

  ASSERT_TRUE(FileBackend(tmp.path()).set(kKey, "v"));
  EXPECT_FALSE(fs::exists(old_temp));
  EXPECT_TRUE(fs::exists(young_temp)) << "a young temporary file may belong to a writer at work";
}

// ---------------------------------------------------------------- the store

TEST(SecretsStoreTest, AcceptsOnlyTheTokenKey) {
  // The match has to be exact: a longer key, other letter case, a path in front and a trailing
  // space are all refused, so the key is neither trimmed nor folded nor compared by its beginning.
  for (std::string key : {"auth:token2", "", "AUTH:TOKEN", "../auth:token", "settings:u1", "auth:token "}) {
    SCOPED_TRACE(key);
    TempDir tmp;
    SecretStore store(std::make_unique<FileBackend>(tmp.path()));
    // The key is quoted as it was given, so the empty key yields: secret key not allowed: "".
    const std::string expected = "secret key not allowed: \"" + key + "\"";
    auto s = store.set(key, "v");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), expected);
    auto g = store.get(key);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error(), expected);
    auto d = store.remove(key);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), expected);
    // The refusal comes before the backend writes anything, so even a refused set leaves no file
    // in the folder.
    EXPECT_TRUE(fs::is_empty(tmp.path()));
  }
}

// A refused file reaches the page as an error text; the log must say so
// too, without a byte of what the file holds.
TEST(SecretsStoreTest, LogsEveryRefusedFileWithoutItsContents) {
  const std::string secret = "SECRET-CONTENT-4711";
  const std::string record = json{{kKey, secret}}.dump();
  // Each row has one ground for refusal, and reason is the text that must name it. The 10 MB row
  // is a valid record followed by spaces, which JSON allows, so only its size is at fault. The
  // nesting row holds a valid record too, next to a value nested 100000 deep where 8 levels are
  // the limit.
  struct Case {
    const char* name;
    std::string text;
    mode_t mode;
    bool link;
    const char* reason;
  } cases[] = {
      {"garbage", secret + " is not JSON", 0600, false, "damaged: invalid JSON at byte"},
      {"truncated", record.substr(0, record.size() - 3), 0600, false, "damaged: invalid JSON at byte"},
      {"wrong type", json{{kKey, {secret}}}.dump(), 0600, false, "damaged: the value of \"auth:token\" is not text"},
      {"not an object", json::array({secret}).dump(), 0600, false, "damaged: it is not a JSON object"},
      {"open to others", record, 0644, false, "open to other users (mode 0644)"},
      {"symbolic link", record, 0600, true, "is a symbolic link"},
      {"10 MB", record + std::string(10 * 1024 * 1024, ' '), 0600, false, "too large"},
      {"deep nesting", "{\"" + std::string(kKey) + "\":\"" + secret + "\",\"x\":" + std::string(100000, '[') +
                           std::string(100000, ']') + "}",
       0600, false, "damaged: nested deeper than 8 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    fs::path file = tmp.path() / kFileName;
    if (c.link) {
      // The text and mode go to the target, which is a valid record with mode 0600 in this row, so
      // the refusal is due to the link alone.
      write_text(tmp.path() / "elsewhere.json", c.text, c.mode);
      fs::create_symlink(tmp.path() / "elsewhere.json", file);
    } else {
      write_text(file, c.text, c.mode);
    }
    SecretStore store(std::make_unique<FileBackend>(tmp.path()));
    // The capture starts after the store is built and ends right after the command, so the log
    // checked below holds what the command itself wrote.
    testing::internal::CaptureStderr();
    auto reply = call(store, "plugin:secrets|get", {{"key", kKey}});
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reply.settled);
    EXPECT_FALSE(reply.ok);
    const std::string text = reply.payload.get<std::string>();
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    EXPECT_NE(log.find("WARN"), std::string::npos) << log;
    // The log has to carry the same text the page was given, behind the "secrets: " prefix, so
    // that a report from a user can be matched with the log.
    EXPECT_NE(log.find("secrets: " + text), std::string::npos) << log;
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
}

TEST(SecretsStoreTest, BoundsTheValueSize) {
  TempDir tmp;
  SecretStore store(std::make_unique<FileBackend>(tmp.path()));
  // The limit is inclusive: 65536 bytes are stored, and one byte more is refused with both numbers
  // in the error text.
  const std::string largest(kMaxValueBytes, 'x');
  ASSERT_TRUE(store.set(kKey, largest));
  auto s = store.set(kKey, largest + "y");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "secret value too large: 65537 bytes, at most 65536");
  EXPECT_EQ(*store.get(kKey).value(), largest) << "a refused value leaves the record as it was";
}

TEST(SecretsStoreTest, MovesARecordFromTheLegacyStoreOnce) {
  TempDir primary_dir, legacy_dir;
  // Separate FileBackend objects on the same folders fill and inspect the stores from outside, so
  // the checks see what is on disk and not what the SecretStore reports.
  ASSERT_TRUE(FileBackend(legacy_dir.path()).set(kKey, "old-record"));
  SecretStore store(std::make_unique<FileBackend>(primary_dir.path()),
                    std::make_unique<FileBackend>(legacy_dir.path()));

  // The primary store is empty, so this read has to find the record in the legacy store, write it
  // to the primary one and then delete the old copy.
  auto got = store.get(kKey);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got.value(), "old-record");
  EXPECT_EQ(*FileBackend(primary_dir.path()).get(kKey).value(), "old-record");
  EXPECT_FALSE(fs::exists(legacy_dir.path() / "secrets.json")) << "the old copy is deleted once moved";

  // A later write or delete leaves no copy behind in either store.
  ASSERT_TRUE(FileBackend(legacy_dir.path()).set(kKey, "stale"));
  // The old copy has to go on a write too. If it stayed, it could come back as the current record
  // once the primary one was deleted.
  ASSERT_TRUE(store.set(kKey, "new"));
  EXPECT_FALSE(fs::exists(legacy_dir.path() / "secrets.json"));
  ASSERT_TRUE(FileBackend(legacy_dir.path()).set(kKey, "stale"));
  // Deleting in the primary store alone would not do: the next get would find "stale" in the
  // legacy store and move it over.
  ASSERT_TRUE(store.remove(kKey));
  EXPECT_FALSE(store.get(kKey).value());
  EXPECT_FALSE(fs::exists(legacy_dir.path() / "secrets.json"));
}

TEST(SecretsStoreTest, FallsBackToTheFileWhenNoSecretServiceAnswers) {
  TempDir tmp;
  // No session bus at all: the probe must say no, not hang.
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // A copy, because a later setenv may invalidate the text getenv returned. Afterwards saved
  // serves only as a flag for whether the variable was set, so that an unset one is unset again
  // and not left empty.
  std::string saved_value = saved ? saved : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (tmp.path() / "no-bus").string()).c_str(), 1);
  std::string why;
  auto service = open_secret_service("ai.example.app", &why);
  // Both attempts are made while the variable points at a socket that does not exist. The skip and
  // the assertions wait until it is restored, because leaving the test earlier would pass the
  // broken address on to later tests.
  auto store = service ? nullptr : open_store(tmp.path() / "data", "ai.example.app");
  if (saved)
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_value.c_str(), 1);
  else
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  if (service) GTEST_SKIP() << "a session bus connection made earlier in this process answered";
  EXPECT_FALSE(why.empty());
  ASSERT_TRUE(store);
  EXPECT_EQ(store->describe(), "the file " + (tmp.path() / "data" / "secrets.json").string());
  ASSERT_TRUE(store->set(kKey, "v"));
  EXPECT_EQ(mode_of(tmp.path() / "data" / "secrets.json"), 0600u);
}

// ---------------------------------------------------------------- page commands

TEST(SecretsCommandTest, AnswersThePageCommands) {
  TempDir tmp;
  SecretStore store(std::make_unique<FileBackend>(tmp.path()));
  struct Case {
    std::string command;
    json args;
    bool ok;
    json payload;
  };
  // The rows run in order against one store and build on each other. Row 1 writes the record that
  // row 2 reads, rows 3 to 7 are refused, and row 8 shows that none of them changed it. After the
  // delete in row 9 the record reads as null, and a second delete still succeeds.
  const std::vector<Case> cases = {
      {"plugin:secrets|get", {{"key", kKey}}, true, nullptr},
      {"plugin:secrets|set", {{"key", kKey}, {"value", "{\"access_token\":\"t\"}"}}, true, nullptr},
      {"plugin:secrets|get", {{"key", kKey}}, true, "{\"access_token\":\"t\"}"},
      {"plugin:secrets|set", {{"key", "settings:1"}, {"value", "x"}}, false, "secret key not allowed: \"settings:1\""},
      {"plugin:secrets|get", json::object(), false,
       "invalid args `key` for command `get`: command get missing required key key"},
      {"plugin:secrets|set", {{"key", kKey}}, false,
       "invalid args `value` for command `set`: command set missing required key value"},
      {"plugin:secrets|set", {{"key", kKey}, {"value", 5}}, false,
       "invalid args `value` for command `set`: invalid type: integer `5`, expected a string"},
      {"plugin:secrets|list", json::object(), false, "command plugin:secrets|list not found"},
      {"plugin:secrets|get", {{"key", kKey}}, true, "{\"access_token\":\"t\"}"},
      {"plugin:secrets|delete", {{"key", kKey}}, true, nullptr},
      {"plugin:secrets|get", {{"key", kKey}}, true, nullptr},
      {"plugin:secrets|delete", {{"key", kKey}}, true, nullptr},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // The index is part of the trace because the same command with the same arguments occurs
    // several times with different expected answers.
    SCOPED_TRACE(std::to_string(i) + " " + c.command + " " + c.args.dump());
    Reply r = call(store, c.command, c.args);
    ASSERT_TRUE(r.settled);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.payload, c.payload);
  }
}

// ---------------------------------------------------------------- Secret Service

namespace {

// Asks the shell, whose "command -v" exits with 0 only when it finds the program. The name goes
// into the command line as it stands, so it must be a plain word.
bool on_path(const char* program) {
  std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Runs this test binary again, filtered to this suite, inside a private
// session bus whose keyring is unlocked with a throw-away password; the
// developer's own keyring is never touched.
int run_in_private_keyring(const fs::path& home, const fs::path& log) {
  char self[4096];
  // readlink does not end its result with a zero byte, so one byte is held back for the terminator
  // set below.
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return -1;
  self[n] = '\0';
  pid_t pid = ::fork();
  if (pid == 0) {
    // Both output streams go to the log, which the calling test prints when the run fails; without
    // it only an exit code would be left.
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    ::setenv("NIMBO_SECRETS_KEYRING_CHILD", "1", 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    // sh -c takes the first argument after the script as $0, so the path of this binary needs no
    // quoting inside the script. printf adds no line end, which could otherwise become part of the
    // password. The exec replaces the shell, so the exit code of the test run is what comes back.
    const char* script =
        "printf %s throwaway | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 3; "
        "exec \"$0\" --gtest_filter='SecretServiceTest.*'";
    ::execlp("dbus-run-session", "dbus-run-session", "--", "sh", "-c", script, self, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The result is the child's exit code: 0 when its tests passed, 3 when the keyring could not be
  // unlocked, 127 when dbus-run-session could not be started. A failed fork or wait, or an end by
  // a signal, gives -1.
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Locks the keyring from outside the code under test, by calling the Secret Service directly over
// the session bus. The answer is thrown away; only the exit code of gdbus counts.
bool lock_default_collection() {
  return std::system(
             "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
             "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\" "
             ">/dev/null") == 0;
}

}  // namespace

// This test plays two parts, told apart by NIMBO_SECRETS_KEYRING_CHILD. Without the variable it
// starts the private session, judges its exit code and returns. With it, inside that session, it
// makes the real checks, and the variable keeps it from starting yet another session.
TEST(SecretServiceTest, KeepsTheRecordInTheKeyring) {
  if (!std::getenv("NIMBO_SECRETS_KEYRING_CHILD")) {
    if (!secret_service_compiled()) GTEST_SKIP() << "built without libsecret (pkg-config libsecret-1 not found)";
    if (!on_path("dbus-run-session") || !on_path("gnome-keyring-daemon"))
      GTEST_SKIP() << "needs dbus-run-session and gnome-keyring-daemon (Debian: dbus, gnome-keyring)";
    TempDir home;
    ::chmod(home.path().c_str(), 0700);
    fs::path log = home.path() / "child.log";
    // The log lies inside the temporary home, so it has to be read before that folder goes out of
    // scope.
    int rc = run_in_private_keyring(home.path(), log);
    EXPECT_EQ(rc, 0) << "the keyring run failed; its output:\n" << slurp(log);
    return;
  }

  // In the private session.
  std::string why;
  auto service = open_secret_service("ai.example.app", &why);
  ASSERT_TRUE(service) << why;
  EXPECT_EQ(service->describe(), "the Secret Service");

  auto none = service->get(kKey);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none.value());
  ASSERT_TRUE(service->set(kKey, "first"));
  ASSERT_TRUE(service->set(kKey, "{\"access_token\":\"second\"}")) << "a second store replaces the item";
  EXPECT_EQ(*service->get(kKey).value(), "{\"access_token\":\"second\"}");

  // Opened on the same bus while the first application's record still exists, so finding nothing
  // shows that the identifier separates the items.
  auto other_app = open_secret_service("ai.example.other");
  ASSERT_TRUE(other_app);
  EXPECT_FALSE(other_app->get(kKey).value()) << "items are kept per application";

  ASSERT_TRUE(service->remove(kKey));
  EXPECT_FALSE(service->get(kKey).value());
  EXPECT_TRUE(service->remove(kKey)) << "deleting what is not there is no error";

  // The plugin's store picks the keyring and moves a record that an earlier
  // run left in the file, deleting the file.
  TempDir data;
  // The keyring was emptied just above, so "from-file" can only reach it by way of the file.
  ASSERT_TRUE(FileBackend(data.path()).set(kKey, "from-file"));
  auto store = open_store(data.path(), "ai.example.app");
  EXPECT_EQ(store->describe(), "the Secret Service");
  EXPECT_EQ(*store->get(kKey).value(), "from-file");
  EXPECT_FALSE(fs::exists(data.path() / "secrets.json"));
  EXPECT_EQ(*service->get(kKey).value(), "from-file");
  // Deletes through the combined store and then looks through the direct connection, which shows
  // that the keyring item itself is gone.
  ASSERT_TRUE(store->remove(kKey));
  EXPECT_FALSE(service->get(kKey).value());

  // A locked keyring would need a password prompt: the file takes over.
  ASSERT_TRUE(lock_default_collection());
  std::string locked_why;
  EXPECT_FALSE(open_secret_service("ai.example.app", &locked_why));
  EXPECT_NE(locked_why.find("locked"), std::string::npos) << locked_why;
  // Opening the store still succeeds with the keyring locked; only the backend it describes
  // changes, to the file in the same data folder.
  auto fallback = open_store(data.path(), "ai.example.app");
  EXPECT_EQ(fallback->describe(), "the file " + (data.path() / "secrets.json").string());
}
