// A throw-away folder for package files, removed with its contents at scope end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>

namespace parlevo::ai::testing {

// Owns the temporary folder for as long as the object lives.
class PackageDir {
 public:
  explicit PackageDir(std::string_view leaf = "pkg", std::initializer_list<std::string_view> files = {}) {
    // mkdtemp writes the chosen name over the six X, so the template must be a modifiable string
    // that ends in them.
    std::string tmpl = (std::filesystem::temp_directory_path() / "parlevo-ai-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data()) ? std::filesystem::path(tmpl) : std::filesystem::path();
    path_ = root_ / leaf;
    std::filesystem::create_directories(path_);
    // One byte each, so that the files do not count as empty.
    for (auto name : files) write(name, "x");
  }
  ~PackageDir() {
    // With an error code remove_all reports failures instead of throwing, which a destructor must
    // not do.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // Two copies would both remove the same folder.
  PackageDir(const PackageDir&) = delete;
  PackageDir& operator=(const PackageDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file(std::string_view name) const { return path_ / name; }
  void write(std::string_view name, std::string_view data) const {
    std::ofstream(path_ / name, std::ios::binary) << data;
  }

 private:
  std::filesystem::path root_;
  std::filesystem::path path_;
};

}  // namespace parlevo::ai::testing
