// The local model commands through the dispatcher, against a data folder of
// the test's own and a loopback download server.
#include "commands/local_models.h"

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "ai/fixtures.h"
#include "ai/sherpa_catalog.h"
#include "commands/dispatch.h"
#include "commands/registry.h"
#include "core/events.h"
#include "support/fake_http_server.h"
#include "support/scoped_env.h"
#include "test_app.h"

namespace parlevo::commands {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Runs the list, availability, download and delete commands for local models against real files in
// a temp folder. Each call goes through the Dispatcher, and its effect is then checked by a later
// command, by the folder itself or by the progress events in the sink. SetUp points the model
// sources at the loopback server before it registers the commands, and TearDown puts the saved
// sources back. State on disk carries over from one call to the next within a test, so the order
// of the calls matters.
class ModelCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("XDG_DATA_HOME", tmp.path().string());
    saved = ai::model_sources();
    ai::set_model_sources({server.url(""), server.url("/hub"), server.url("")});
    register_local_model_commands(reg, nullptr);
  }
  void TearDown() override { ai::set_model_sources(saved); }

  // With no args given it sends an empty object, which serves commands without parameters and also
  // the check of a missing required key.
  Answer call(const std::string& command, const json& args = json::object()) {
    auto answered = std::make_shared<std::promise<Answer>>();
    auto fut = answered->get_future();
    dispatcher.route(Call{command, "main", true, false, args}, [answered](Answer a) { answered->set_value(a); });
    EXPECT_EQ(fut.wait_for(30s), std::future_status::ready) << command;
    return fut.get();
  }
  json value(const std::string& command, const json& args = json::object()) {
    Answer a = call(command, args);
    EXPECT_EQ(a.kind, Answer::Kind::Json) << command << ": " << a.body;
    return json::parse(a.body);
  }

  ai::testing::TempDir tmp;
  test_support::ScopedEnv env;
  test_support::FakeHttpServer server;
  ai::ModelSources saved;
  Registry reg;
  TestApp app;
  Dispatcher dispatcher{reg, &app, nullptr};
};

TEST_F(ModelCommands, ListTestAndDelete) {
  const json list = value("list_sherpa_models_cmd");
  // The status list and the catalog must both hold 14 entries, so a model added to the catalog has
  // to be counted here too.
  ASSERT_EQ(list.size(), 14u);
  for (const auto& st : list) EXPECT_EQ(st["downloaded"], false);
  EXPECT_EQ(list[0]["info"]["id"], "vi-local-rnnt-v1");
  const json catalog = value("get_sherpa_model_catalog");
  ASSERT_EQ(catalog.size(), 14u);
  // Index 13 is the last of 14; with the check of list[0] above, it pins the order at both ends.
  EXPECT_EQ(catalog[13]["id"], "sherpa-sensevoice-zh-en-ja-ko");

  const auto models = tmp.path() / "com.tamsel.parlevo" / "models";
  // Puts a model in place by hand, without a download: type tiny is stored as ggml-tiny.bin, and
  // the availability rows below must find it.
  ai::testing::write_file(models / "ggml-tiny.bin", "model");
  struct Case {
    const char* command;
    json args;
    json want;
  };
  // The rows run in order on one folder: tiny is present until the ninth row deletes it, and the
  // tenth then sees false. " tiny " is trimmed, and expanded-tiny leads to the same file. Deleting
  // something that isn't installed answers null, as a real delete does, so a repeated delete is no
  // error.
  const Case cases[] = {
      {"is_local_model_available", {{"modelType", " tiny "}}, true},
      {"is_local_model_available", {{"modelType", "expanded-tiny"}}, true},
      {"is_local_model_available", {{"modelType", "large"}}, false},
      {"delete_local_model_cmd", {{"modelType", "base"}}, nullptr},
      {"is_sherpa_model_available", {{"modelId", "not-in-catalog"}}, false},
      {"delete_sherpa_model_cmd", {{"modelId", ".."}}, nullptr},
      {"delete_sherpa_model_cmd", {{"modelId", "../com.tamsel.parlevo"}}, nullptr},
      {"delete_sherpa_model_cmd", {{"modelId", "never-installed"}}, nullptr},
      {"delete_local_model_cmd", {{"modelType", "tiny"}}, nullptr},
      {"is_local_model_available", {{"modelType", "tiny"}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(value(c.command, c.args), c.want) << c.command << " " << c.args.dump();
  // Joined to sherpa-models, the id ".." names the data folder itself. A delete that followed it
  // would take this folder along.
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "com.tamsel.parlevo" / "sherpa-models"));

  Answer missing = call("is_sherpa_model_available");
  EXPECT_EQ(missing.kind, Answer::Kind::Error);
  // The key is present but holds a number, which must be refused as a missing key is, not
  // converted to text.
  Answer wrong = call("delete_sherpa_model_cmd", {{"modelId", 5}});
  EXPECT_EQ(wrong.kind, Answer::Kind::Error);
}

TEST_F(ModelCommands, DownloadsInstallAndReportProgress) {
  // The archive keeps its two files under a folder named top, while the answer below must be a
  // folder named after the model id, so the archive's own name doesn't show in the installed path.
  server.route("GET", "/k2-fsa/sherpa-onnx/releases/download/asr-models/sherpa-onnx-paraformer-zh-2023-09-14.tar.bz2",
               test_support::HttpResponse::with_body(ai::testing::make_tar_bz2(
                   {{"top/model.onnx", std::string(600'000, 'm')}, {"top/tokens.txt", "t"}})));
  const json path = value("download_sherpa_model_cmd", {{"modelId", "sherpa-paraformer-zh-en"}});
  EXPECT_EQ(path, (tmp.path() / "com.tamsel.parlevo" / "sherpa-models" / "sherpa-paraformer-zh-en").string());
  EXPECT_EQ(value("is_sherpa_model_available", {{"modelId", "sherpa-paraformer-zh-en"}}), true);
  const auto events = app.sink.named("model-download-progress");
  // Just a lower bound, because the test fixes the status of the last event and not how many come
  // before it.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(json::parse(events.back().payload)["status"], "completed");

  Answer unknown = call("download_sherpa_model_cmd", {{"modelId", "nope"}});
  EXPECT_EQ(unknown.kind, Answer::Kind::Error);
  // Asking whether an unknown id is available answers false, but downloading one is an error; its
  // body is a JSON string, hence the quotes.
  EXPECT_EQ(unknown.body, "\"Unknown Local AI package.\"");

  server.route("GET", "/downloads/models/local/whisper/ggml-base.bin",
               test_support::HttpResponse::with_body("whisper"));
  // The download answers with the path of the stored file; the type base gives ggml-base.bin, the
  // same naming as for tiny in the test above.
  EXPECT_TRUE(value("download_local_model_cmd", {{"modelType", "base"}}).get<std::string>().ends_with("ggml-base.bin"));

  EXPECT_EQ(value("delete_sherpa_model_cmd", {{"modelId", "sherpa-paraformer-zh-en"}}), nullptr);
  // The same question was answered true after the download, so this shows that the delete removed
  // what the install had made.
  EXPECT_EQ(value("is_sherpa_model_available", {{"modelId", "sherpa-paraformer-zh-en"}}), false);
}

}  // namespace
}  // namespace parlevo::commands
