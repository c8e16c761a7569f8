/*
 * Keeps two separate in-memory sets of paths, one for chosen and one for opened files, and answers
 * whether a path is in either. Recording and asking both go through normalize, so two spellings of
 * one file meet as the same key. Each set has its own mutex, held for the set operation but not
 * while the file system is consulted.
 */
#include "core/chosen_paths.h"

#include <mutex>
#include <set>
#include <system_error>

namespace parlevo::core::chosen_paths {
namespace {

struct Registry {
  std::mutex mutex;
  std::set<std::filesystem::path> paths;
};

Registry& registry() {
  static Registry r;
  return r;
}

Registry& opened_registry() {
  static Registry r;
  return r;
}

void record_in(Registry& r, const std::filesystem::path& path) {
  std::filesystem::path n = normalize(path);
  // A path without a normalised form is not stored, and recorded_in answers false for it too.
  if (n.empty()) return;
  std::lock_guard<std::mutex> lock(r.mutex);
  r.paths.insert(std::move(n));
}

bool recorded_in(Registry& r, const std::filesystem::path& path) {
  const std::filesystem::path n = normalize(path);
  if (n.empty()) return false;
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.paths.count(n) > 0;
}

}  // namespace

std::filesystem::path normalize(const std::filesystem::path& path) {
  if (path.empty()) return {};
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) return {};
  std::filesystem::path canon = std::filesystem::weakly_canonical(abs, ec);
  // Resolving can fail, for instance on a loop of links; the textual form still folds "a/../b" to
  // "b".
  if (ec) return abs.lexically_normal();
  return canon;
}

void record_user_chosen_path(const std::filesystem::path& path) { record_in(registry(), path); }

bool is_user_chosen_path(const std::filesystem::path& path) { return recorded_in(registry(), path); }

void record_user_opened_path(const std::filesystem::path& path) { record_in(opened_registry(), path); }

bool is_user_opened_path(const std::filesystem::path& path) { return recorded_in(opened_registry(), path); }

void clear_for_tests() {
  for (Registry* r : {&registry(), &opened_registry()}) {
    std::lock_guard<std::mutex> lock(r->mutex);
    r->paths.clear();
  }
}

}  // namespace parlevo::core::chosen_paths
