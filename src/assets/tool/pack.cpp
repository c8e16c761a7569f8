// Build-time packer: turns the front-end folder (plus the vendored files named
// in its vendor map) into a Brotli-compressed asset table for the program.
//
//   asset_pack <ui dir> <repo root> <out.cpp> <out.bin>
//
// Identical files are stored once; every .js file gets its SHA-256 hash-source;
// every page gets the hash-sources of its inline scripts.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/result.h"

namespace fs = std::filesystem;

namespace {

using parlevo::core::err;
using parlevo::core::Result;
using parlevo::core::Status;

Result<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  if (in) s << in.rdbuf();
  if (!in) return err("cannot read " + p.string());
  return s.str();
}

Status write_file(const fs::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  if (!out) return err("cannot write " + p.string());
  return parlevo::core::ok_status();
}

std::string sha256(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), len);
}

std::string base64(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string hash_source(std::string_view data) { return "'sha256-" + base64(sha256(data)) + "'"; }

Result<std::string> compress(const std::string& data) {
  size_t out_size = BrotliEncoderMaxCompressedSize(data.size());
  if (out_size == 0) out_size = data.size() + 1024;
  std::string out(out_size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return err("brotli compression failed");
  }
  out.resize(out_size);
  return out;
}

// Files of the front-end folder that are not served.
bool excluded(const fs::path& rel) {
  const std::string s = rel.generic_string();
  if (s == "package.json" || s == "package-lock.json" || s == "vendor-assets.json" || s == "i18n/keys.txt") return true;
  if (rel.extension() == ".md") return true;
  for (const auto& part : rel) {
    const std::string p = part.string();
    if (p == "node_modules" || (!p.empty() && p[0] == '.')) return true;
  }
  return false;
}

// Bodies of the <script> elements without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  size_t pos = 0;
  while ((pos = html.find("<script", pos)) != std::string::npos) {
    size_t tag_end = html.find('>', pos);
    if (tag_end == std::string::npos) break;
    std::string tag = html.substr(pos, tag_end - pos);
    size_t close = html.find("</script>", tag_end);
    if (close == std::string::npos) break;
    if (tag.find(" src=") == std::string::npos && tag.find(" src =") == std::string::npos) {
      out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    }
    pos = close;
  }
  return out;
}

std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The files to pack by their key: those of `ui`, and the vendored files
// under `root` its vendor map names.
Result<std::map<std::string, fs::path>> asset_sources(const fs::path& ui, const fs::path& root) {
  std::map<std::string, fs::path> sources;  // key -> file
  for (const auto& e : fs::recursive_directory_iterator(ui)) {
    if (!e.is_regular_file()) continue;
    fs::path rel = fs::relative(e.path(), ui);
    if (excluded(rel)) continue;
    sources["/" + rel.generic_string()] = e.path();
  }
  if (fs::exists(ui / "vendor-assets.json")) {
    auto text = PARLEVO_TRY(read_file(ui / "vendor-assets.json"));
    auto map = nlohmann::json::parse(text);
    for (const auto& [key, file] : map.items()) {
      if (key.size() < 2 || key[0] != '/' || key[1] == '/') continue;  // "//" is a comment
      sources[key] = root / file.get<std::string>();
    }
  }
  return sources;
}

// The generated source: the packed files' records (their places in the blob at
// `out_bin`), the scripts' hashes and each page's inline script hashes.
std::string generated_source(const fs::path& out_bin, const std::string& entries, const std::string& scripts,
                             const std::string& pages, size_t original_total) {
  std::ostringstream cpp;
  cpp << "// Generated by the asset packer; do not edit.\n"
      << "#include \"assets/embedded_data.h\"\n\n"
      << "__asm__(\".section .rodata\\n.balign 16\\n.global parlevo_assets_blob\\nparlevo_assets_blob:\\n.incbin "
      << "\\\"" << fs::absolute(out_bin).string() << "\\\"\\n.byte 0\\n.previous\\n\");\n"
      << "extern \"C\" const unsigned char parlevo_assets_blob[];\n\n"
      << "namespace parlevo::assets::embedded {\n"
      << "const unsigned char* blob() { return parlevo_assets_blob; }\n"
      << "const std::vector<Record>& records() {\n  static const std::vector<Record> r = {\n"
      << entries << "  };\n  return r;\n}\n"
      << "const std::vector<std::string>& script_hashes() {\n  static const std::vector<std::string> h = {\n"
      << scripts << "  };\n  return h;\n}\n"
      << "const std::map<std::string, std::vector<std::string>>& page_inline_hashes() {\n"
      << "  static const std::map<std::string, std::vector<std::string>> m = {\n"
      << pages << "  };\n  return m;\n}\n"
      << "std::size_t original_bytes() { return " << original_total << "; }\n"
      << "}  // namespace parlevo::assets::embedded\n";
  return cpp.str();
}

// Packs `ui` (and the vendored files under `root` its vendor map names) into
// `out_cpp` and `out_bin`.
Status pack(const fs::path& ui, const fs::path& root, const fs::path& out_cpp, const fs::path& out_bin) {
  const auto sources = PARLEVO_TRY(asset_sources(ui, root));
  struct Blob {
    size_t offset, size;
  };
  std::map<std::string, size_t> blob_by_digest;
  std::vector<Blob> blobs;
  std::string bin;
  std::ostringstream entries, scripts, pages;
  size_t original_total = 0;
  for (const auto& [key, file] : sources) {
    const auto data = PARLEVO_TRY(read_file(file));
    original_total += data.size();
    const std::string digest = sha256(data);
    auto it = blob_by_digest.find(digest);
    size_t index;
    if (it == blob_by_digest.end()) {
      auto packed = PARLEVO_TRY(compress(data));
      index = blobs.size();
      blobs.push_back({bin.size(), packed.size()});
      bin += packed;
      blob_by_digest.emplace(digest, index);
    } else {
      index = it->second;
    }
    entries << "  {" << cpp_string(key) << ", " << blobs[index].offset << ", " << blobs[index].size << ", "
            << data.size() << "},\n";
    if (key.ends_with(".js")) scripts << "  " << cpp_string(hash_source(data)) << ",\n";
    if (key.ends_with(".html")) {
      pages << "  {" << cpp_string(key) << ", {";
      for (const std::string& s : inline_scripts(data)) pages << cpp_string(hash_source(s)) << ", ";
      pages << "}},\n";
    }
  }

  PARLEVO_TRY(write_file(out_bin, bin));
  return write_file(out_cpp, generated_source(out_bin, entries.str(), scripts.str(), pages.str(), original_total));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: asset_pack <ui dir> <repo root> <out.cpp> <out.bin>\n";
    return 2;
  }
  Status packed = parlevo::core::ok_status();
  try {
    packed = pack(argv[1], argv[2], argv[3], argv[4]);
  } catch (const std::exception& e) {  // the program's root: std::filesystem's walk and nlohmann's parser throw
    packed = err(e.what());
  }
  if (!packed) {
    std::cerr << "asset_pack: " << packed.error() << "\n";
    return 1;
  }
  return 0;
}
