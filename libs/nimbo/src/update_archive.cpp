// Release archives: unpacked with libarchive into a folder no entry may
// leave, and the installer found among what they hold.
#include <archive.h>
#include <archive_entry.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "nimbo/updater.hpp"
#include "updater_text.hpp"

namespace nimbo::updater {
namespace {

using detail::split;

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

}  // namespace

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

}  // namespace nimbo::updater
