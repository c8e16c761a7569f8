// Shared by the model store tests: a throw-away folder, small files, and
// .tar.bz2 archives built in the test.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace parlevo::ai::testing {

namespace fs = std::filesystem;

// Owns one uniquely named folder and deletes it with its contents at the end of the scope. Copying
// is disabled because two owners would delete the same path.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "parlevo-ai-XXXXXX").string();
    // mkdtemp creates the folder and overwrites the X's in place, so it needs this writable
    // buffer; the final name is read back from it.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code form reports a failed removal without throwing, since an exception leaving a
    // destructor would end the program.
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Missing parent folders are created and an existing file is replaced. The temporary stream closes
// at the end of its statement, so the data is readable on return.
inline void write_file(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// A file that cannot be opened reads as "", the same as an empty one.
inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The permission bits of `p` (0 when it cannot be read).
inline unsigned mode_of(const fs::path& p) {
  struct stat st {};
  // The mask drops the file type but keeps the setuid, setgid and sticky bits: 0100644 becomes
  // 0644. stat follows links, so a link reports its target's bits.
  return ::stat(p.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0;
}

// Names directly inside `dir`, sorted.
inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // A folder that cannot be opened sets `ec` and skips the loop, giving an empty list.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    out.push_back(it->path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct ArchiveEntry {
  enum class Kind { File, Dir, Symlink, Hardlink, Sparse };
  std::string name;
  std::string data;  // file content, the link target, or a sparse file's last bytes
  Kind kind = Kind::File;
  std::uint64_t length = 0;  // a sparse file's length: a hole, then `data`
};

// A bzip2-compressed tar archive of `entries`, as its bytes.
inline std::string make_tar_bz2(const std::vector<ArchiveEntry>& entries) {
  std::vector<char> buf(1 << 20);
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_bzip2(a);
  archive_write_set_format_pax_restricted(a);
  // The callback appends each block to `out`, so the archive is built in memory without a file.
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* user, const void* data, size_t n) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(data), n);
        // Returning the full count tells libarchive that the whole block was taken.
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, 0644);
    switch (e.kind) {
      case ArchiveEntry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case ArchiveEntry::Kind::Dir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, 0755);
        break;
      case ArchiveEntry::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
      case ArchiveEntry::Kind::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.data.c_str());
        break;
      case ArchiveEntry::Kind::Sparse:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.length));
        // Marks where the real bytes lie: length 1000 with 4 bytes of data gives offset 996.
        // `length` must be at least the data size, or the unsigned subtraction wraps.
        archive_entry_sparse_add_entry(entry, static_cast<la_int64_t>(e.length - e.data.size()),
                                       static_cast<la_int64_t>(e.data.size()));
        break;
    }
    archive_write_header(a, entry);
    if (e.kind == ArchiveEntry::Kind::File || e.kind == ArchiveEntry::Kind::Sparse) {
      archive_write_data(a, e.data.data(), e.data.size());
    }
    archive_entry_free(entry);
  }
  // Closing flushes the compressor and the end of the archive into `out`, so it must come before
  // `out` is returned.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace parlevo::ai::testing
