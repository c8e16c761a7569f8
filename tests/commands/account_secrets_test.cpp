// The account commands as the page calls them, through the dispatcher: on an
// in-memory keyring (what each stored text answers, what each write stores),
// and, run under tests/support/env/with-keyring, one round trip through the
// real Secret Service of a private bus.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cloud_media_transcription/upload.h"
#include "commands/account.h"
#include "commands/builtin.h"
#include "commands/dispatch.h"
#include "commands/registry.h"
#include "keychain/keychain.h"
#include "keychain/own_ai_key.h"
#include "support/scoped_env.h"

namespace parlevo::commands {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Calls the account commands by name with JSON text, as the page does, and checks the answer
// together with what is left behind in the keyring, the upload token slot and the old store file.
// Most tests replace the process-wide keyring backend with a map in SetUp and reset it in
// TearDown, so they can plant stored texts and inspect writes directly. Tests on the AI key also
// move the configuration folder to a temporary one. The last fixture installs no backend and runs
// only when an environment switch is set.
constexpr std::pair<const char*, const char*> kSession{"Parlevo Desktop Session", "parlevo-session"};
// Both halves together address one item. Their order matters: first and second become the map key
// in the order in which the backend methods receive them.
constexpr std::pair<const char*, const char*> kLogin{"Parlevo Desktop Login", "parlevo-login"};

// The map is public so that a test can plant a text no command would write, such as broken JSON,
// and see the exact bytes a command stored.
class MemoryKeyring : public keychain::Backend {
 public:
  std::map<std::pair<std::string, std::string>, std::string> items;
  std::optional<std::string> refuse_writes;  // the error every write answers

  core::Result<std::optional<std::string>> read(std::string_view s, std::string_view a) override {
    auto it = items.find({std::string(s), std::string(a)});
    // A missing item is a success holding an empty optional, not an error; the commands turn it
    // into the answer "null".
    if (it == items.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  core::Status write(std::string_view s, std::string_view a, std::string_view v) override {
    // Checked before the map is touched, so a refused write leaves an earlier value in place.
    // Reading and removing ignore the switch.
    if (refuse_writes) return core::err(*refuse_writes);
    items[{std::string(s), std::string(a)}] = std::string(v);
    return core::ok_status();
  }
  core::Status remove(std::string_view s, std::string_view a) override {
    // Erasing an absent key does nothing, so removing succeeds with or without an item.
    items.erase({std::string(s), std::string(a)});
    return core::ok_status();
  }
};

// The registry and dispatcher the program builds for these commands.
class Commands {
 public:
  Commands() {
    register_builtin_commands(reg_);
    register_account_commands(reg_);
  }
  // Turns the dispatcher's callback into a plain return value: the callback fulfils the promise
  // and the caller blocks on its future. An empty body leaves the arguments untouched, for
  // commands that take none.
  Answer call(const std::string& name, const std::string& body = "") const {
    Dispatcher d(reg_, nullptr, nullptr);
    Call c;
    c.command = name;
    if (!body.empty()) c.args = json::parse(body);
    c.window = "main";
    std::promise<Answer> got;
    auto future = got.get_future();
    EXPECT_TRUE(d.invoke_handler(std::move(c), [&got](Answer a) { got.set_value(std::move(a)); }));
    if (future.wait_for(10s) != std::future_status::ready) {
      // ADD_FAILURE is used because the fatal ASSERT macros need a function returning void. The
      // made-up error answer then lets the calling test go on to its own comparison.
      ADD_FAILURE() << name << ": no answer within 10 s";
      return {Answer::Kind::Error, "\"timeout\""};
    }
    return future.get();
  }

 private:
  Registry reg_;
};

// The prefix keeps a refusal apart from a success with the same body. Bodies are JSON, so a text
// answer carries its quotes: "error \"the key is empty\"" against "\"AIza-1\"".
std::string shown(const Answer& a) { return (a.kind == Answer::Kind::Error ? "error " : "") + a.body; }

// A configuration folder of the test's own, holding the old recap store file.
class ConfigFolder {
 public:
  ConfigFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "parlevo-ownkey-XXXXXX").string();
    // mkdtemp writes the final name over the X's in the string's own buffer, so tmpl holds the
    // real folder only after the call.
    if (::mkdtemp(tmpl.data())) root_ = tmpl;
    // Must come before store() is called, or the path would be worked out from the user's own
    // configuration folder.
    env_.set("XDG_CONFIG_HOME", root_.string());
    // Only the folder is made. The file stays absent until write_store, which lets a test show
    // that no command created it.
    std::filesystem::create_directories(store().parent_path());
  }
  ~ConfigFolder() {
    std::error_code ec;
    // The overload with an error code doesn't throw, which a destructor must not do.
    std::filesystem::remove_all(root_, ec);
  }
  std::filesystem::path store() const { return keychain::legacy_recap_store_path(); }
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // next command reads it. Earlier content is replaced.
  void write_store(const std::string& text) const { std::ofstream(store(), std::ios::binary) << text; }
  // The file's text, or "absent".
  std::string store_text() const {
    std::ifstream in(store(), std::ios::binary);
    if (!in) return "absent";
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // Parsing ignores spacing and key order. Use it only where the file must exist: the word
  // "absent" is not JSON and would throw.
  json store_json() const { return json::parse(store_text()); }

 private:
  std::filesystem::path root_;
  test_support::ScopedEnv env_;
};

std::string own_key_body(const std::string& owner, const std::optional<std::string>& key = std::nullopt) {
  json body{{"ownerId", owner}};
  // Without a key the member is left out altogether, not sent as null. dump() writes a NUL inside
  // the text as an escape, so such a value reaches the command intact.
  if (key) body["key"] = *key;
  return body.dump();
}

class AccountSecretsOnAMemoryKeyring : public ::testing::Test {
 protected:
  // The commands were registered when the fixture was constructed, before this runs, so they have
  // to look the backend up at each call to see this one. It is process-wide, hence the reset in
  // TearDown.
  void SetUp() override { keychain::set_backend_for_tests(keyring); }
  void TearDown() override { keychain::set_backend_for_tests(nullptr); }
  // The map's operator[] creates an empty item when there is none, so use this to plant or compare
  // a value and has() to ask whether one exists.
  std::string& item(std::pair<const char*, const char*> which) { return keyring->items[{which.first, which.second}]; }
  bool has(std::pair<const char*, const char*> which) { return keyring->items.contains({which.first, which.second}); }
  std::shared_ptr<MemoryKeyring> keyring = std::make_shared<MemoryKeyring>();
  Commands commands;
};

TEST_F(AccountSecretsOnAMemoryKeyring, StoredTextsAsTheyAreAnswered) {
  struct Case {
    std::pair<const char*, const char*> which;
    const char* command;
    const char* stored;
    std::string answer;  // exact, or the start of an error text
  };
  // Blank text counts as no session, while an empty access token is a value and is kept. Unknown
  // members such as "x" are dropped, and a missing refreshToken is answered as null. A login needs
  // a non-blank email and a non-empty password, yet a password of two blanks is valid, since
  // blanks may belong to it.
  const Case cases[] = {
      {kSession, "read_session_secret", " \n\t", "null"},
      {kSession, "read_session_secret", "{\"refreshToken\":\"R\",\"accessToken\":\"A\",\"x\":1}\n",
       R"({"accessToken":"A","refreshToken":"R"})"},
      {kSession, "read_session_secret", R"({"accessToken":"A"})", R"({"accessToken":"A","refreshToken":null})"},
      {kSession, "read_session_secret", R"({"accessToken":"","refreshToken":"R"})",
       R"({"accessToken":"","refreshToken":"R"})"},
      {kSession, "read_session_secret", "not json", "error \"failed to parse stored session payload: "},
      {kLogin, "read_saved_login_credential", R"({"email":"  ","password":"pw"})", "null"},
      {kLogin, "read_saved_login_credential", R"({"email":"a@b.c","password":""})", "null"},
      {kLogin, "read_saved_login_credential", R"({"email":"a@b.c","password":"  "})",
       R"({"email":"a@b.c","password":"  "})"},
      {kLogin, "read_saved_login_credential", "[", "error \"failed to parse saved login credential: "},
  };
  for (const auto& c : cases) {
    item(c.which) = c.stored;
    std::string got = shown(commands.call(c.command));
    // Only the start is compared because the error rows end where the JSON parser's own message
    // begins, before the closing quote.
    EXPECT_TRUE(got.starts_with(c.answer)) << c.command << " of " << c.stored << " answered " << got;
  }
  keyring->items.clear();
  EXPECT_EQ(shown(commands.call("read_session_secret")), "null") << "no item";
  EXPECT_EQ(shown(commands.call("read_saved_login_credential")), "null") << "no item";
}

TEST_F(AccountSecretsOnAMemoryKeyring, WritesStoreCompactJsonInKeyOrder) {
  struct Case {
    const char* command;
    const char* body;
    std::string answer;
    std::pair<const char*, const char*> which;
    const char* stored;  // nullptr: nothing stored
  };
  const Case cases[] = {
      {"write_session_secret", R"({"payload":{"refreshToken":"R","accessToken":"A"}})", "null", kSession,
       R"({"accessToken":"A","refreshToken":"R"})"},
      {"write_session_secret", R"({"payload":{"accessToken":"A","refreshToken":null}})", "null", kSession,
       R"({"accessToken":"A","refreshToken":null})"},
      {"write_session_secret", R"({"payload":{"accessToken":"A"}})", "null", kSession,
       R"({"accessToken":"A","refreshToken":null})"},
      {"write_saved_login_credential", R"({"payload":{"email":"  Ann.Lee@Example.COM\t","password":"   "}})", "null",
       kLogin, R"({"email":"ann.lee@example.com","password":"   "})"},
      {"write_saved_login_credential", R"({"payload":{"email":"ann@example.com","password":""}})",
       "error \"email and password are required before saving\"", kLogin, nullptr},
      {"write_saved_login_credential", R"({"payload":{"email":"  ","password":"pw"}})",
       "error \"email and password are required before saving\"", kLogin, nullptr},
  };
  for (const auto& c : cases) {
    // Without this, an item from an earlier row would still be there when a refused row checks
    // that nothing was stored.
    keyring->items.clear();
    EXPECT_EQ(shown(commands.call(c.command, c.body)), c.answer) << c.body;
    if (c.stored)
      EXPECT_EQ(item(c.which), c.stored) << c.body;
    else
      EXPECT_FALSE(has(c.which)) << c.body << ": a refusal stores nothing";
  }
}

TEST_F(AccountSecretsOnAMemoryKeyring, ClearingWorksWithAndWithoutAnItem) {
  item(kSession) = R"({"accessToken":"A","refreshToken":null})";
  item(kLogin) = R"({"email":"a@b.c","password":"pw"})";
  // The first round removes real items, the second finds none; both have to answer alike.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(shown(commands.call("clear_session_secret")), "null") << round;
    EXPECT_EQ(shown(commands.call("clear_saved_login_credential")), "null") << round;
  }
  EXPECT_TRUE(keyring->items.empty());
}

// Sign-out clears the stored session; the token an upload left behind goes with it.
TEST_F(AccountSecretsOnAMemoryKeyring, SignOutForgetsTheUploadToken) {
  // The slot is filled directly, without an upload, and no session item is planted: the token must
  // go even when the keyring has nothing to clear.
  cloud_media_transcription::set_upload_token("access-of-the-last-upload");
  EXPECT_EQ(shown(commands.call("clear_session_secret")), "null");
  EXPECT_EQ(cloud_media_transcription::current_upload_token(), "");
}

TEST_F(AccountSecretsOnAMemoryKeyring, NativeSignInRefusesWhateverItIsSent) {
  // dump() adds the quotes and escapes that an error body carries, so the whole answer can be
  // compared.
  const std::string refusal = "error " + json(std::string(kNativeSignInRefusal)).dump();
  EXPECT_LT(kNativeSignInRefusal.size(), 60u) << "one short text";
  // An empty nonce gets the same refusal as a filled one, so the argument's content makes no
  // difference to the answer.
  for (const char* body : {R"({"nonce":"n"})", R"({"nonce":""})"})
    EXPECT_EQ(shown(commands.call("apple_native_sign_in", body)), refusal) << body;
  for (const char* body : {R"({"url":"https://account.example.test/x"})", R"({"url":""})"})
    EXPECT_EQ(shown(commands.call("web_auth_session", body)), refusal) << body;
  EXPECT_EQ(shown(commands.call("web_auth_cancel")), "null");
  EXPECT_TRUE(keyring->items.empty());
}

// The owner id is the second half of the item's address, so keys of several owners stand side by
// side under one service name. config is constructed before SetUp and the test body, so no command
// in these tests runs against the real configuration folder.
class OwnAiKeyOnAMemoryKeyring : public AccountSecretsOnAMemoryKeyring {
 protected:
  std::string& key_of(const std::string& owner) { return keyring->items[{"Parlevo Desktop AI Key", owner}]; }
  bool has_key(const std::string& owner) { return keyring->items.contains({"Parlevo Desktop AI Key", owner}); }
  ConfigFolder config;
};

TEST_F(OwnAiKeyOnAMemoryKeyring, OneKeyPerOwner) {
  EXPECT_EQ(shown(commands.call("read_own_ai_key", own_key_body("u1"))), "null");
  EXPECT_EQ(shown(commands.call("write_own_ai_key", own_key_body("u1", " AIza-1 \n"))), "null");
  EXPECT_EQ(shown(commands.call("write_own_ai_key", own_key_body("u2", "AIza-2"))), "null");
  EXPECT_EQ(key_of("u1"), "AIza-1") << "stored trimmed, under the owner id";
  EXPECT_EQ(shown(commands.call("read_own_ai_key", own_key_body("u1"))), "\"AIza-1\"");
  EXPECT_EQ(shown(commands.call("read_own_ai_key", own_key_body("u2"))), "\"AIza-2\"");
  // The second round clears a key that is already gone, which is a success too.
  for (int round = 0; round < 2; ++round)
    EXPECT_EQ(shown(commands.call("clear_own_ai_key", own_key_body("u1"))), "null") << round;
  EXPECT_EQ(shown(commands.call("read_own_ai_key", own_key_body("u1"))), "null");
  EXPECT_EQ(shown(commands.call("read_own_ai_key", own_key_body("u2"))), "\"AIza-2\"") << "another owner's key stays";
  EXPECT_EQ(config.store_text(), "absent") << "nothing reaches the store file";
}

// A text argument with a NUL is refused before the command runs, quoting none
// of it (the key is a secret).
std::string nul_refused(const char* key, const char* command) {
  // The byte count is fixed at 3, so callers must use three-byte texts such as "u\0x". The message
  // gives the length in place of the value.
  return std::string("error \"invalid args `") + key + "` for command `" + command +
         "`: invalid value: a string of 3 bytes with a NUL byte, expected a text without NUL bytes\"";
}

TEST_F(OwnAiKeyOnAMemoryKeyring, RefusedOwnersAndKeysStoreNothing) {
  struct Case {
    const char* command;
    std::string body;
    std::string answer;
  };
  // Texts with a NUL are built with an explicit length, since a plain literal would be cut at the
  // NUL. An owner id of 257 bytes and a key of 4097 are refused; the longest accepted lengths are
  // not pinned here. Reading and clearing check the owner as writing does.
  const Case cases[] = {
      {"write_own_ai_key", own_key_body("", "k"), "error \"an owner id is required\""},
      {"write_own_ai_key", own_key_body("  ", "k"), "error \"an owner id is required\""},
      {"write_own_ai_key", own_key_body(std::string("u\0x", 3), "k"), nul_refused("ownerId", "write_own_ai_key")},
      {"write_own_ai_key", own_key_body(std::string(257, 'u'), "k"), "error \"the owner id is too long\""},
      {"write_own_ai_key", own_key_body("u1", " \t"), "error \"the key is empty\""},
      {"write_own_ai_key", own_key_body("u1", std::string("k\0k", 3)), nul_refused("key", "write_own_ai_key")},
      {"write_own_ai_key", own_key_body("u1", std::string(4097, 'k')), "error \"the key is too long\""},
      {"read_own_ai_key", own_key_body(""), "error \"an owner id is required\""},
      {"clear_own_ai_key", own_key_body(std::string("u\0x", 3)), nul_refused("ownerId", "clear_own_ai_key")},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(commands.call(c.command, c.body)), c.answer) << c.body;
  // Nothing is cleared between the rows, so one look at the end covers them all.
  EXPECT_TRUE(keyring->items.empty());
}

TEST_F(OwnAiKeyOnAMemoryKeyring, AKeyInTheOldStoreFileMovesIntoTheKeyring) {
  // An entry is named "geminiKey:" plus the owner id. The blanks around the old value show that it
  // is trimmed on the way into the keyring, as a typed key is.
  config.write_store(R"({"geminiKey:u1":" AIza-old ","geminiKey:u2":"AIza-two","theme":"dark"})");
  EXPECT_EQ(shown(commands.call("read_own_ai_key", own_key_body("u1"))), "\"AIza-old\"");
  EXPECT_EQ(key_of("u1"), "AIza-old");
  // The extra parentheses are needed because the preprocessor would split the macro's arguments at
  // the commas inside the braces.
  EXPECT_EQ(config.store_json(), (json{{"geminiKey:u2", "AIza-two"}, {"theme", "dark"}}))
      << "only that owner's entry leaves the file";
  EXPECT_EQ(shown(commands.call("read_own_ai_key", own_key_body("u1"))), "\"AIza-old\"") << "now from the keyring";

  // The keyring's item wins over an older copy, which is dropped all the same.
  key_of("u2") = "AIza-new";
  EXPECT_EQ(shown(commands.call("read_own_ai_key", own_key_body("u2"))), "\"AIza-new\"");
  EXPECT_EQ(config.store_json(), (json{{"theme", "dark"}}));
}

TEST_F(OwnAiKeyOnAMemoryKeyring, AKeyringFailureKeepsTheOldEntryAndAnswersTheError) {
  const std::string file = R"({"geminiKey:u1":"AIza-old"})";
  config.write_store(file);
  // Reading can fail with a write error because the first read of an old entry also moves it:
  // write to the keyring first, drop from the file second.
  keyring->refuse_writes = "keychain write failed: locked";
  EXPECT_EQ(shown(commands.call("read_own_ai_key", own_key_body("u1"))), "error \"keychain write failed: locked\"");
  // Compared as raw text, so even rewriting the file with the same content in another layout would
  // show.
  EXPECT_EQ(config.store_text(), file) << "the key is not lost before the keyring holds it";
  EXPECT_EQ(shown(commands.call("write_own_ai_key", own_key_body("u1", "AIza-typed"))),
            "error \"keychain write failed: locked\"");
  EXPECT_EQ(config.store_text(), file) << "no clear-text copy is written instead";
  keyring->refuse_writes.reset();
  EXPECT_EQ(shown(commands.call("read_own_ai_key", own_key_body("u1"))), "\"AIza-old\"") << "moved once it can be";
  // The file itself remains, holding an empty object, once its last entry has moved.
  EXPECT_EQ(config.store_json(), json::object());
}

TEST_F(OwnAiKeyOnAMemoryKeyring, WritingOrClearingDropsTheOldEntry) {
  config.write_store(R"({"geminiKey:u1":"AIza-1","geminiKey:u2":"AIza-2"})");
  // u1 was never read, so its key is still only in the file. Clearing must drop it there too, or
  // the next read would move it into the keyring again.
  EXPECT_EQ(shown(commands.call("clear_own_ai_key", own_key_body("u1"))), "null");
  EXPECT_EQ(shown(commands.call("read_own_ai_key", own_key_body("u1"))), "null") << "a removed key never comes back";
  // The typed key wins over "AIza-2", which was not moved before; the old entry is dropped and not
  // migrated later.
  EXPECT_EQ(shown(commands.call("write_own_ai_key", own_key_body("u2", "AIza-typed"))), "null");
  EXPECT_EQ(config.store_json(), json::object());
  EXPECT_EQ(key_of("u2"), "AIza-typed");
  EXPECT_FALSE(has_key("u1"));

  // Text that isn't JSON, JSON that isn't an object and an entry that isn't a text each count as
  // no old key: the answer is null, not an error, and nothing is stored.
  for (const char* unreadable : {"not json", "[1,2]", R"({"geminiKey:u3":17})"}) {
    config.write_store(unreadable);
    EXPECT_EQ(shown(commands.call("read_own_ai_key", own_key_body("u3"))), "null") << unreadable;
    EXPECT_FALSE(has_key("u3")) << unreadable;
  }
}

// Only under the private Secret Service (the wrapped ctest entry sets the switch).
class AccountSecretsOnTheSecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* on = std::getenv("PARLEVO_ACCOUNT_SECRETS_REAL_KEYRING");
    // Skipping in SetUp keeps the test body from running, so an ordinary run sends no command to
    // the user's own keyring. Any value other than "1" skips as well.
    if (!on || std::string(on) != "1") GTEST_SKIP() << "runs under tests/support/env/with-keyring";
  }
  Commands commands;
};

TEST_F(AccountSecretsOnTheSecretService, RoundTrip) {
  // Clearing first shows that a missing item is no error on the real service, and gives the reads
  // below a known start.
  EXPECT_EQ(shown(commands.call("clear_session_secret")), "null") << "a missing item clears";
  EXPECT_EQ(shown(commands.call("read_session_secret")), "null");
  // Asserted because the reads that follow make no sense if the item was never stored.
  ASSERT_EQ(shown(commands.call("write_session_secret", R"({"payload":{"accessToken":"A1","refreshToken":null}})")),
            "null");
  EXPECT_EQ(shown(commands.call("read_session_secret")), R"({"accessToken":"A1","refreshToken":null})");
  ASSERT_EQ(shown(commands.call("write_session_secret", R"({"payload":{"accessToken":"A2","refreshToken":"R2"}})")),
            "null");
  EXPECT_EQ(shown(commands.call("read_session_secret")), R"({"accessToken":"A2","refreshToken":"R2"})")
      << "a later write replaces the earlier one";

  // The same normalising as on the map, seen through a real round trip: the email changes, the
  // blanks around the password survive.
  ASSERT_EQ(shown(commands.call("write_saved_login_credential",
                                R"({"payload":{"email":" Ann@Example.com ","password":" p "}})")),
            "null");
  EXPECT_EQ(shown(commands.call("read_saved_login_credential")), R"({"email":"ann@example.com","password":" p "})");

  // Leaves the service without these items, and the reads afterwards confirm that the clearing
  // took effect there.
  EXPECT_EQ(shown(commands.call("clear_session_secret")), "null");
  EXPECT_EQ(shown(commands.call("clear_saved_login_credential")), "null");
  EXPECT_EQ(shown(commands.call("read_session_secret")), "null");
  EXPECT_EQ(shown(commands.call("read_saved_login_credential")), "null");
}

// Takes one key through its whole life on the real service: moved out of the file, read back,
// replaced by a typed one, hidden from another owner and finally cleared. The unrelated "theme"
// entry must stay in the file.
TEST_F(AccountSecretsOnTheSecretService, OwnAiKeyMovesOutOfTheStoreFile) {
  ConfigFolder config;
  config.write_store(R"({"geminiKey:owner-1":"AIza-old","theme":"dark"})");
  EXPECT_EQ(shown(commands.call("read_own_ai_key", own_key_body("owner-1"))), "\"AIza-old\"");
  EXPECT_EQ(config.store_json(), (json{{"theme", "dark"}}));
  EXPECT_EQ(shown(commands.call("read_own_ai_key", own_key_body("owner-1"))), "\"AIza-old\"") << "from the keyring";
  ASSERT_EQ(shown(commands.call("write_own_ai_key", own_key_body("owner-1", "AIza-new"))), "null");
  EXPECT_EQ(shown(commands.call("read_own_ai_key", own_key_body("owner-1"))), "\"AIza-new\"");
  EXPECT_EQ(shown(commands.call("read_own_ai_key", own_key_body("owner-2"))), "null");
  EXPECT_EQ(shown(commands.call("clear_own_ai_key", own_key_body("owner-1"))), "null");
  EXPECT_EQ(shown(commands.call("read_own_ai_key", own_key_body("owner-1"))), "null");
}

}  // namespace
}  // namespace parlevo::commands
