// A temporary history folder, settings file and key for one test, through the
// environment variables the store reads; everything is restored afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "history/db.h"
#include "history/export.h"
#include "support/scoped_env.h"

namespace parlevo::test_support {

// 32 bytes 0x00..0x1f.
inline constexpr const char* kTestKeyB64 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

template <typename E>
std::string error_text(const E& e) {
  if constexpr (std::is_same_v<E, history::DbError>) {
    return e.message;
  } else {
    return e;
  }
}

// The value of a call that has to succeed; the test stops with its error text.
template <typename T, typename E>
T must(core::Result<T, E> r) {
  if (!r) throw std::runtime_error(error_text(r.error()));
  return std::move(r).value();
}

// The error text of a call, empty when it succeeded.
template <typename T, typename E>
std::string error_of(const core::Result<T, E>& r) {
  return r ? std::string() : error_text(r.error());
}

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/parlevo-history-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root = tmpl;
    env.set("ROVIZAZ_EDIRIVO_RAD", (root / "db").string());
    env.set("PARLEVO_HISTORY_KEY_B64", std::string(kTestKeyB64));
    env.set("XDG_CONFIG_HOME", (root / "config").string());
    env.set("RUZADO_TEST_CONFIG_PATH", (root / "settings" / "config.json").string());
    must(history::set_current_owner(std::string("owner-1")));
  }
  void TearDown() override {
    (void)history::set_current_owner(std::nullopt);
    history::set_clock_for_tests(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  std::filesystem::path root;
  ScopedEnv env;
};

inline history::TranscriptExportToken tok(std::string text, bool is_final = true,
                                          std::optional<std::string> speaker = {}) {
  history::TranscriptExportToken t;
  t.text = std::move(text);
  t.is_final = is_final;
  t.speaker = std::move(speaker);
  return t;
}

}  // namespace parlevo::test_support
