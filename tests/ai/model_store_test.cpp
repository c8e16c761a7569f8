/*
 * Checks how models are kept on disk below one data folder: creating the folders, telling whether
 * a model is present, deleting it, and turning a downloaded archive into a usable package folder.
 * The tests run against real files in temporary folders, so they compare what is on disk
 * afterwards as well as the returned values. Failures are expected as results carrying a text, and
 * several tests compare the start of that text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ai/fixtures.h"
#include "ai/model_manager.h"

namespace parlevo::ai {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using testing::make_tar_bz2;
using testing::mode_of;
using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using Kind = ArchiveEntry::Kind;

// The data folder is only named here, not created, so a test starts with no model folders and the
// code under test has to make them. The path lies inside `tmp`, which must therefore live as long
// as the store is used.
struct Store {
  TempDir tmp;
  ModelStore store;
  Store() { store.data_dir = tmp.path() / "data"; }
  fs::path models() const { return store.data_dir / "models"; }
  fs::path packages() const { return store.data_dir / "sherpa-models"; }
};

TEST(ModelStore, FoldersAreCreatedOrTold) {
  Store s;
  auto models = get_models_dir(s.store);
  ASSERT_TRUE(models.ok()) << models.error();
  EXPECT_EQ(*models, s.models());
  EXPECT_TRUE(fs::is_directory(s.models()));
  auto packages = get_sherpa_models_dir(s.store);
  ASSERT_TRUE(packages.ok());
  EXPECT_EQ(*packages, s.packages());
  // Private to the user, also where an older build left them open.
  for (const fs::path& dir : {s.store.data_dir, s.models(), s.packages()}) EXPECT_EQ(mode_of(dir), 0700u) << dir;
  ::chmod(s.store.data_dir.c_str(), 0755);
  ::chmod(s.models().c_str(), 0755);
  // The folders already exist by now, so this call shows that asking for a folder also resets the
  // mode of an existing one, from 0755 back to 0700, on the data folder as well as on the models
  // folder.
  ASSERT_TRUE(get_models_dir(s.store).ok());
  EXPECT_EQ(mode_of(s.store.data_dir), 0700u);
  EXPECT_EQ(mode_of(s.models()), 0700u);

  // A plain file at the data folder's path makes creating anything below it fail. The getters
  // report that as an error, while the two existence checks simply answer false.
  Store blocked;
  write_file(blocked.store.data_dir, "a file where the data folder should be");
  auto m = get_models_dir(blocked.store);
  ASSERT_FALSE(m.ok());
  EXPECT_TRUE(m.error().starts_with("Failed to create models directory: ")) << m.error();
  auto p = get_sherpa_models_dir(blocked.store);
  ASSERT_FALSE(p.ok());
  EXPECT_TRUE(p.error().starts_with("Failed to create sherpa-models directory: ")) << p.error();
  EXPECT_FALSE(check_local_model_exists(blocked.store, "base"));
  EXPECT_FALSE(check_sherpa_model_exists(blocked.store, "sherpa-zipformer-ko"));
}

TEST(ModelStore, WhisperTypeNames) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Outer whitespace and the two prefixes are removed, but case counts: "Small" and "TINY" are not
  // recognised. Whatever is not tiny or small ends as "base", the empty string included, so the
  // function has no failure result.
  const Case cases[] = {
      {"tiny", "tiny"},   {" tiny\t", "tiny"},       {"expanded-tiny", "tiny"},   {"local-ai-expanded-tiny", "tiny"},
      {"small", "small"}, {" small ", "small"},      {"expanded-small", "small"}, {"local-ai-expanded-small", "small"},
      {"Small", "base"},  {"base", "base"},          {"large", "base"},           {"", "base"},
      {"TINY", "base"},   {"expanded-base", "base"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_whisper_model_type(c.in), c.want) << "'" << c.in << "'";
}

TEST(ModelStore, WhisperFilePresenceAndDeletion) {
  Store s;
  write_file(s.models() / "ggml-tiny.bin", "model");
  write_file(s.models() / "ggml-small.bin", "");  // what a broken write leaves
  struct Case {
    const char* type;
    bool present;
  };
  // "large" is false because it normalizes to "base", whose file is not there. "small" is false
  // although its file exists, because an empty file does not count as a model.
  for (const Case& c : {Case{"tiny", true}, Case{" tiny ", true}, Case{"expanded-tiny", true}, Case{"base", false},
                        Case{"large", false}, Case{"small", false}}) {
    EXPECT_EQ(check_local_model_exists(s.store, c.type), c.present) << c.type;
  }
  // Deleting a model that has no file succeeds, so callers need not check for it first.
  EXPECT_TRUE(delete_model(s.store, "base").ok());
  EXPECT_TRUE(delete_model(s.store, "local-ai-expanded-tiny").ok());
  EXPECT_FALSE(fs::exists(s.models() / "ggml-tiny.bin"));
  EXPECT_FALSE(check_local_model_exists(s.store, "tiny"));

  // A non-empty folder in place of the model file makes the removal fail. The error is the bare
  // system message with no prefix, and the folder is not deleted recursively.
  fs::create_directories(s.models() / "ggml-base.bin" / "inside");
  auto refused = delete_model(s.store, "base");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), std::make_error_code(std::errc::directory_not_empty).message());
}

TEST(ModelStore, PackageStatusesAndDeletion) {
  Store s;
  auto statuses = list_sherpa_models(s.store);
  // The list has one entry per catalog model whether or not it is on disk, so this number has to
  // follow the catalog.
  ASSERT_EQ(statuses.size(), 14u);
  for (const auto& st : statuses) EXPECT_FALSE(st.downloaded) << st.info.id;
  // In alphabetical order "downloaded" would come first, so this holds only while the JSON object
  // keeps the order of insertion.
  EXPECT_EQ(to_json(statuses[0]).begin().key(), "info");
  EXPECT_EQ(to_json(statuses[0])["downloaded"], false);

  for (const char* f : {"encoder.int8.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt"}) {
    write_file(s.packages() / "sherpa-zipformer-ko" / f, "x");
  }
  // A complete-looking folder is not enough: an id outside the catalog is neither listed nor
  // reported as existing. It can still be deleted by name, as the end of this test shows.
  write_file(s.packages() / "not-in-catalog" / "tokens.txt", "x");
  statuses = list_sherpa_models(s.store);
  for (const auto& st : statuses) EXPECT_EQ(st.downloaded, st.info.id == "sherpa-zipformer-ko") << st.info.id;
  EXPECT_TRUE(check_sherpa_model_exists(s.store, "sherpa-zipformer-ko"));
  EXPECT_FALSE(check_sherpa_model_exists(s.store, "not-in-catalog"));

  // Names that are not one folder name delete nothing and succeed.
  for (const std::string& id : std::vector<std::string>{"", ".", "..", "../data", "sherpa-zipformer-ko/tokens.txt",
                                                        "a/b", std::string("sherpa-zipformer-ko\0x", 21)}) {
    // The last id is 21 bytes long: the 19 of the real package name, a NUL and an "x". Cut at the
    // NUL it would name the installed package, which must survive this loop.
    EXPECT_TRUE(delete_sherpa_model(s.store, id).ok()) << id;
  }
  EXPECT_TRUE(check_sherpa_model_exists(s.store, "sherpa-zipformer-ko"));
  EXPECT_TRUE(fs::exists(s.packages() / "sherpa-zipformer-ko" / "tokens.txt"));
  // The id ".." would resolve from the packages folder to the data folder itself.
  EXPECT_TRUE(fs::exists(s.store.data_dir));

  EXPECT_TRUE(delete_sherpa_model(s.store, "sherpa-zipformer-ko").ok());
  EXPECT_FALSE(check_sherpa_model_exists(s.store, "sherpa-zipformer-ko"));
  EXPECT_TRUE(delete_sherpa_model(s.store, "sherpa-zipformer-ko").ok());
  EXPECT_TRUE(delete_sherpa_model(s.store, "not-in-catalog").ok());
  EXPECT_FALSE(fs::exists(s.packages() / "not-in-catalog"));
}

TEST(ModelStore, ArchiveAddresses) {
  struct Case {
    const char* url;
    bool archive;
  };
  // The ending is compared with its case and must close the string, so a query after ".tar.bz2"
  // makes the answer false. "zip" without the dot is no ending either.
  for (const Case& c : {Case{"a.tar.bz2", true}, Case{"https://x/a.tar.gz", true}, Case{"a.tgz", true},
                        Case{"a.zip", true}, Case{"a.TAR.BZ2", false}, Case{"zip", false}, Case{"", false},
                        Case{"model.onnx", false}, Case{"a.tar.bz2?x=1", false}}) {
    EXPECT_EQ(is_archive_url(c.url), c.archive) << c.url;
  }
}

TEST(ModelStore, DigestTable) {
  const std::string d = std::string(64, 'a');
  // Comments and blank lines are skipped, and spaces or a tab may separate the fields. The
  // upper-case digest has to come back in lower case, so later comparisons need only one form.
  auto ok = parse_digest_table("# comment\n\n" + std::string(64, 'A') + "  https://x/a.bin\n" + d + "\thttps://x/b\n");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->size(), 2u);
  EXPECT_EQ(ok->at("https://x/a.bin"), d);
  EXPECT_EQ(ok->at("https://x/b"), d);
  // The three bad tables hold a digest that is too short, a digest with no address, and one of the
  // right length, 63 + 1 characters, whose last is not hexadecimal.
  for (const std::string& bad :
       std::vector<std::string>{"abc https://x/a", d + "\n", std::string(63, 'a') + "g https://x/a"}) {
    EXPECT_FALSE(parse_digest_table(bad).ok()) << bad;
  }
  EXPECT_TRUE(known_digests().empty());
}

// Hostile archives are the package download's table; here the unpacking
// itself: what it writes, and the archives it cannot read.
TEST(ModelStore, Unpacking) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "dest");
  write_file(tmp.path() / "a.tar.bz2", make_tar_bz2({{"pkg/", "", Kind::Dir}, {"pkg/tokens.txt", "tokens"}}));
  ASSERT_TRUE(extract_tar_bz2(tmp.path() / "a.tar.bz2", tmp.path() / "dest", 1 << 20).ok());
  EXPECT_EQ(read_file(tmp.path() / "dest/pkg/tokens.txt"), "tokens");
  EXPECT_FALSE(extract_tar_bz2(tmp.path() / "a.tar.bz2", tmp.path() / "dest", 5).ok());  // six bytes unpacked

  auto missing = extract_tar_bz2(tmp.path() / "none.tar.bz2", tmp.path() / "dest", 1 << 20);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().starts_with("Failed to open archive: ")) << missing.error();
  write_file(tmp.path() / "junk.tar.bz2", "not an archive");
  auto junk = extract_tar_bz2(tmp.path() / "junk.tar.bz2", tmp.path() / "dest", 1 << 20);
  ASSERT_FALSE(junk.ok());
  EXPECT_TRUE(junk.error().starts_with("Failed to extract archive: ")) << junk.error();
  // The first call had put pkg/tokens.txt here, so an empty listing means that failed calls also
  // removed what was there before them. Do not unpack into a folder whose content must be kept.
  EXPECT_EQ(names_in(tmp.path() / "dest"), std::vector<std::string>{});
}

TEST(ModelStore, FlatteningLiftsOneFolder) {
  TempDir tmp;
  const fs::path d = tmp.path();
  write_file(d / "a-other" / "notes.txt", "n");
  write_file(d / "b-pkg" / "tokens.txt", "t");
  write_file(d / "b-pkg" / "model.onnx", "m");
  write_file(d / "b-pkg" / "taken", "from the folder");
  write_file(d / "taken", "already here");
  write_file(d / "c-second" / "tokens.txt", "second");
  write_file(d / "c-second" / "model.onnx", "second");
  flatten_extracted_dir(d, {"model.onnx", "tokens.txt"});
  // Listing order decides which candidate is lifted; exactly one is, whole.
  const bool b_lifted = !fs::exists(d / "b-pkg");
  const bool c_lifted = !fs::exists(d / "c-second");
  // Both b-pkg and c-second hold the two wanted files, so either may be chosen. The checks below
  // follow the choice instead of assuming a listing order.
  ASSERT_NE(b_lifted, c_lifted);
  const std::string kept = b_lifted ? "c-second" : "b-pkg";
  EXPECT_EQ(read_file(d / "tokens.txt"), b_lifted ? "t" : "second");
  EXPECT_EQ(read_file(d / "model.onnx"), b_lifted ? "m" : "second");
  // A name that already exists in the target is not overwritten. If b-pkg was lifted, its own
  // "taken" is gone together with the folder.
  EXPECT_EQ(read_file(d / "taken"), "already here");
  EXPECT_EQ(read_file(d / kept / "tokens.txt"), b_lifted ? "second" : "t");
  EXPECT_EQ(read_file(d / "a-other" / "notes.txt"), "n");
  // The expected list is in sorted order for either outcome, since "b-pkg" and "c-second" both
  // fall between "a-other" and "model.onnx".
  EXPECT_EQ(names_in(d), (std::vector<std::string>{"a-other", kept, "model.onnx", "taken", "tokens.txt"}));

  TempDir none;
  write_file(none.path() / "pkg" / "tokens.txt", "t");
  // With no wanted files every folder would match trivially, yet nothing may be lifted. A missing
  // folder is likewise left alone without an exception.
  flatten_extracted_dir(none.path(), {});
  flatten_extracted_dir(none.path() / "missing", {"tokens.txt"});
  EXPECT_EQ(names_in(none.path()), std::vector<std::string>{"pkg"});
}

}  // namespace
}  // namespace parlevo::ai
