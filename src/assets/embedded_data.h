// The generated asset table's raw form (written by the asset packer).
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace parlevo::assets::embedded {

struct Record {
  const char* key;
  std::size_t offset;    // of the compressed bytes in blob()
  std::size_t size;      // compressed size
  std::size_t original;  // size of the file
};

const unsigned char* blob();
const std::vector<Record>& records();
const std::vector<std::string>& script_hashes();
const std::map<std::string, std::vector<std::string>>& page_inline_hashes();
std::size_t original_bytes();

}  // namespace parlevo::assets::embedded
