// A private settings file and clean environment switches for each test.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "support/scoped_env.h"

namespace parlevo::test_support {

// Gives a test its own temporary directory and a settings path inside it, with the variables in
// kSwitches unset. SetUp clears the switches before it publishes the path, because the path
// variable is itself one of them. A test can move the path with use_path, and the helpers that
// take no path then follow it.
class SettingsEnvTest : public ::testing::Test {
 protected:
  static constexpr const char* kSwitches[] = {"RUZADO_TEST_CONFIG_PATH", "PARLEVO_ALLOW_DIRECT_WS",
                                              "RUZADO_PROXY_WS_URL", "RUZADO_API_KEY"};

  void SetUp() override {
    for (const char* name : kSwitches) env_.set(name, std::nullopt);
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/parlevo-settings-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    path_ = dir_ / "app" / "config.json";
    use_path(path_);
  }

  void TearDown() override {
    // With an error_code, a failed removal does not throw out of the teardown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  void use_path(const std::filesystem::path& p) {
    path_ = p;
    env_.set("RUZADO_TEST_CONFIG_PATH", p.string());
  }
  void set_env(const char* name, const char* value) {
    env_.set(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  void direct_mode(bool on) { set_env("PARLEVO_ALLOW_DIRECT_WS", on ? "1" : nullptr); }

  void write_text(const std::string& text) const { write_text(path_, text); }
  static void write_text(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  std::string read_text() const { return read_text(path_); }
  static std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  static unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type: 0100600
    // becomes 0600.
    return st.st_mode & 07777;
  }

  std::filesystem::path dir_;
  std::filesystem::path path_;
  ScopedEnv env_;  // puts the switches back when the test ends
};

}  // namespace parlevo::test_support
