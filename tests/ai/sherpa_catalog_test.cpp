/*
 * Checks the built-in list of speech model packages and the rule for when a package folder is
 * complete. The fixture swaps the model sources for three .test hosts, so the expected download
 * addresses are fixed text whatever the program was set up with. The catalog is then compared row
 * by row, looked up by id, written as JSON and changed through a returned copy. The last test
 * builds small folders in a temporary directory and asks is_sherpa_model_ready about them, taking
 * the required files of each package from the same catalog.
 */
#include "ai/sherpa_catalog.h"

#include <gtest/gtest.h>

#include <set>

#include "ai/fixtures.h"

namespace parlevo::ai {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

class Catalog : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the override and put back in TearDown. The sources outlive a single test, so
    // without this later tests in the same program would see the .test hosts.
    saved_ = model_sources();
    // Each source serves different rows: the first the vi-local-rnnt-v1 files, the second the
    // direct SenseVoice files, the third the release archives. Only the second ends in a slash,
    // yet the expected addresses have a single slash after each base, so joining has to cope with
    // both forms.
    set_model_sources({"https://dl.test", "https://hub.test/acct/", "https://rel.test"});
  }
  void TearDown() override { set_model_sources(saved_); }
  ModelSources saved_;
};

TEST_F(Catalog, EntriesInOrderWithTheirSources) {
  const std::string rel = "https://rel.test/k2-fsa/sherpa-onnx/releases/download/asr-models/";
  struct Want {
    const char* id;
    std::uint32_t size_mb;
    const char* language;
    const char* type;
    std::size_t required;
    std::string first_url;
    std::size_t url_count;
  };
  // Row i is compared with catalog entry i, so the order is part of the check. A new package needs
  // its row at the same position here, and the count of 14 in EveryCallGetsItsOwnCopy changes with
  // it.
  const Want want[] = {
      {"vi-local-rnnt-v1", 73, "vi", "zipformer_transducer", 5,
       "https://dl.test/downloads/models/local/vi-rnnt-v1.5/int8/encoder.onnx", 5},
      {"sherpa-whisper-tiny-onnx", 75, "multilingual", "whisper_onnx", 3, rel + "sherpa-onnx-whisper-tiny.tar.bz2", 1},
      {"sherpa-whisper-base-onnx", 142, "multilingual", "whisper_onnx", 3, rel + "sherpa-onnx-whisper-base.tar.bz2", 1},
      {"sherpa-whisper-small-onnx", 466, "multilingual", "whisper_onnx", 3, rel + "sherpa-onnx-whisper-small.tar.bz2",
       1},
      {"sherpa-zipformer-en-small", 15, "en", "zipformer_transducer", 4,
       rel + "sherpa-onnx-streaming-zipformer-en-2023-06-26.tar.bz2", 1},
      {"sherpa-zipformer-en-medium", 70, "en", "zipformer_transducer", 4,
       rel + "sherpa-onnx-streaming-zipformer-en-20M-2023-02-17.tar.bz2", 1},
      {"sherpa-zipformer-zh-int8", 130, "zh", "zipformer_transducer", 4,
       rel + "sherpa-onnx-streaming-zipformer-zh-int8-2025-06-30.tar.bz2", 1},
      {"sherpa-zipformer-ko", 400, "ko", "zipformer_transducer", 4,
       rel + "sherpa-onnx-streaming-zipformer-korean-2024-06-16.tar.bz2", 1},
      {"sherpa-zipformer-fr", 400, "fr", "zipformer_transducer", 4,
       rel + "sherpa-onnx-streaming-zipformer-fr-2023-04-14.tar.bz2", 1},
      {"sherpa-paraformer-zh-en", 80, "zh,en", "paraformer", 2, rel + "sherpa-onnx-paraformer-zh-2023-09-14.tar.bz2",
       1},
      {"sherpa-sensevoice-small-int8-v2", 240, "zh,en,ja,ko,yue", "sense_voice", 2,
       "https://hub.test/acct/sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17/resolve/main/model.int8.onnx", 2},
      {"sherpa-xasr-zipformer-zh-en-int8", 137, "zh,en", "zipformer_offline_transducer", 4,
       rel + "sherpa-onnx-x-asr-zipformer-transducer-zh-en-int8-2026-06-03.tar.bz2", 1},
      {"sherpa-parakeet-tdt-v3-int8", 487, "fr,de,es,en", "nemo_offline_transducer", 4,
       rel + "sherpa-onnx-nemo-parakeet-tdt-0.6b-ultra-int8.tar.bz2", 1},
      {"sherpa-sensevoice-zh-en-ja-ko", 1048, "zh,en,ja,ko,yue", "sense_voice", 2,
       rel + "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17.tar.bz2", 1},
  };
  const auto catalog = sherpa_model_catalog();
  // Fatal on a mismatch, because the loop indexes want by catalog position and a longer catalog
  // would read past the array.
  ASSERT_EQ(catalog.size(), std::size(want));
  std::set<std::string> ids;
  for (std::size_t i = 0; i < catalog.size(); ++i) {
    const auto& e = catalog[i];
    SCOPED_TRACE(e.id);
    EXPECT_EQ(e.id, want[i].id);
    EXPECT_EQ(e.size_mb, want[i].size_mb);
    EXPECT_EQ(e.language, want[i].language);
    EXPECT_EQ(model_type_name(e.model_type), want[i].type);
    EXPECT_EQ(e.required_files.size(), want[i].required);
    // Also fatal: every row wants at least one address, so passing this makes front() valid below.
    ASSERT_EQ(e.download_urls.size(), want[i].url_count);
    EXPECT_EQ(e.download_urls.front(), want[i].first_url);
    EXPECT_FALSE(e.name.empty());
    EXPECT_FALSE(e.description.empty());
    // An archive package has one .tar.bz2; a direct one an address per file, named like it.
    if (e.download_urls.size() == 1) {
      EXPECT_TRUE(e.download_urls[0].ends_with(".tar.bz2"));
    } else {
      for (std::size_t f = 0; f < e.required_files.size(); ++f) {
        EXPECT_TRUE(e.download_urls[f].ends_with("/" + e.required_files[f])) << e.download_urls[f];
      }
    }
    // insert gives false in second for an id that is already in the set, so a duplicate fails
    // here.
    EXPECT_TRUE(ids.insert(e.id).second);
  }
}

TEST_F(Catalog, JsonFormKeepsItsKeyOrder) {
  auto info = get_sherpa_model_info("sherpa-paraformer-zh-en");
  ASSERT_TRUE(info);
  // The whole text is compared, so key order counts as well as the values: an object type that
  // sorts its keys would put description before id and fail.
  EXPECT_EQ(to_json(*info).dump(),
            R"({"id":"sherpa-paraformer-zh-en","name":"Chinese + English Local Speech Package",)"
            R"("description":"Chinese and English package for local speech recognition.","sizeMb":80,)"
            R"("language":"zh,en","modelType":"paraformer","downloadUrls":["https://rel.test/k2-fsa/sherpa-onnx/)"
            R"(releases/download/asr-models/sherpa-onnx-paraformer-zh-2023-09-14.tar.bz2"],)"
            R"("requiredFiles":["model.onnx","tokens.txt"]})");
}

TEST_F(Catalog, LookupIsExact) {
  struct Case {
    const char* id;
    bool found;
  };
  // The id has to match byte for byte: a capital S, a leading space or a trailing space is not
  // found, and neither is the empty id.
  for (const Case& c :
       {Case{"sherpa-zipformer-ko", true}, Case{"Sherpa-zipformer-ko", false}, Case{" sherpa-zipformer-ko", false},
        Case{"sherpa-zipformer-ko ", false}, Case{"", false}, Case{"vi-local-rnnt-v1", true}}) {
    auto info = get_sherpa_model_info(c.id);
    EXPECT_EQ(info.has_value(), c.found) << "'" << c.id << "'";
    if (info) {
      EXPECT_EQ(info->id, c.id);
    }
  }
}

TEST_F(Catalog, EveryCallGetsItsOwnCopy) {
  auto first = sherpa_model_catalog();
  // Damages the returned list in two ways, emptying the five required files of entry 0 and
  // dropping the last of 14 entries. If calls shared one list, the next ones would report 0 and
  // 13.
  first[0].required_files.clear();
  first.pop_back();
  EXPECT_EQ(sherpa_model_catalog().size(), 14u);
  EXPECT_EQ(sherpa_model_catalog()[0].required_files.size(), 5u);
}

TEST_F(Catalog, ReadinessOfPackageFolders) {
  // The seven transducer packages that need four files. vi-local-rnnt-v1 is left out because it
  // needs a fifth, which the last case below relies on.
  const std::vector<std::string> transducer_ids = {"sherpa-zipformer-en-small",  "sherpa-zipformer-en-medium",
                                                   "sherpa-zipformer-zh-int8",   "sherpa-zipformer-ko",
                                                   "sherpa-zipformer-fr",        "sherpa-xasr-zipformer-zh-en-int8",
                                                   "sherpa-parakeet-tdt-v3-int8"};
  struct Case {
    const char* name;
    // Relative paths created; a trailing "/" makes a folder, "name>target" a link.
    std::vector<std::string> files;
    std::vector<std::string> ready_for;
    std::vector<std::string> not_ready_for;
  };
  // A required name may sit inside a longer file name, so tokens.txt.bak satisfies tokens.txt, but
  // model.onnx does not satisfy model.int8.onnx. The match has to be a real file directly in the
  // folder: the same names under pkg/, a folder called model.int8.onnx and symbolic links are all
  // refused.
  const Case cases[] = {
      {"fragments in longer top-level names",
       {"encoder-epoch-99.int8.onnx", "decoder-epoch-99.onnx", "joiner-epoch-99.int8.onnx", "tokens.txt"},
       transducer_ids,
       {"vi-local-rnnt-v1", "sherpa-paraformer-zh-en"}},
      {"the same files one level down",
       {"pkg/encoder.onnx", "pkg/decoder.onnx", "pkg/joiner.onnx", "pkg/tokens.txt"},
       {},
       transducer_ids},
      {"a name only contained in a longer one",
       {"model.onnx", "tokens.txt.bak"},
       {"sherpa-paraformer-zh-en"},
       {"sherpa-sensevoice-small-int8-v2"}},
      {"a required name that is a folder", {"model.int8.onnx/", "tokens.txt"}, {}, {"sherpa-sensevoice-small-int8-v2"}},
      {"required files that are links, to a file outside and to one inside",
       {"model.onnx", "real-tokens", "tokens.txt>/etc/hostname", "encoder.onnx>real-tokens", "decoder.onnx",
        "joiner.onnx"},
       {},
       {"sherpa-paraformer-zh-en", "sherpa-zipformer-ko"}},
      {"one file missing",
       {"encoder.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt"},
       {"sherpa-zipformer-ko"},
       {"vi-local-rnnt-v1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    for (const auto& f : c.files) {
      if (f.ends_with("/")) {
        fs::create_directories(tmp.path() / f);
      } else if (const auto arrow = f.find('>'); arrow != std::string::npos) {
        // The text after the arrow is stored as the link target just as written, so real-tokens
        // resolves from the link's own folder, while /etc/hostname leads out of it.
        fs::create_symlink(f.substr(arrow + 1), tmp.path() / f.substr(0, arrow));
      } else {
        write_file(tmp.path() / f, "x");
      }
    }
    // The lookup result is dereferenced without a check, so the ids in the table must exist in the
    // catalog.
    for (const auto& id : c.ready_for) EXPECT_TRUE(is_sherpa_model_ready(tmp.path(), *get_sherpa_model_info(id))) << id;
    for (const auto& id : c.not_ready_for) {
      EXPECT_FALSE(is_sherpa_model_ready(tmp.path(), *get_sherpa_model_info(id))) << id;
    }
  }
  TempDir tmp;
  for (const auto& info : sherpa_model_catalog()) EXPECT_FALSE(is_sherpa_model_ready(tmp.path() / "missing", info));
  // A package folder that is a link to a complete folder elsewhere.
  for (const char* f : {"model.onnx", "tokens.txt"}) write_file(tmp.path() / "elsewhere" / f, "x");
  fs::create_directory_symlink(tmp.path() / "elsewhere", tmp.path() / "linked");
  // The same two files are accepted through the real path and refused through the link, so the
  // folder itself is checked as well as its entries.
  EXPECT_TRUE(is_sherpa_model_ready(tmp.path() / "elsewhere", *get_sherpa_model_info("sherpa-paraformer-zh-en")));
  EXPECT_FALSE(is_sherpa_model_ready(tmp.path() / "linked", *get_sherpa_model_info("sherpa-paraformer-zh-en")));
  SherpaModelInfo empty;
  // With no required files there is nothing to miss, so the answer is true even for a folder that
  // does not exist. The catalog entries fail on the same path because they have files to find.
  EXPECT_TRUE(is_sherpa_model_ready(tmp.path() / "missing", empty));
}

}  // namespace
}  // namespace parlevo::ai
