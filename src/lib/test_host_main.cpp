// The browser test host: the program's back end with its pages, dispatcher
// and events served over loopback HTTP and WebSocket instead of the
// desktop's windows (testhost/testhost.h), and the stand-ins it runs with
// (testhost/stand_ins.h). A program of its own; the desktop program links
// none of it.
#include <atomic>
#include <clocale>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "app_config/context.h"
#include "audio/system_audio.h"
#include "core/json.h"
#include "core/signals.h"
#include "lib/app.h"
#include "platform/linux/desktop/second_launch.h"
#include "testhost/fake_windows.h"
#include "testhost/stand_ins.h"
#include "testhost/testhost.h"

namespace parlevo::lib {
namespace {

class TestHost final : public Headless {
 public:
  TestHost() : windows_(app_config::app_config().windows) {}

  ipc::ServiceFn dialog_service() override { return testhost::StandIns::dialog_service(); }
  // The windows are records that answer as the shell's would.
  commands::WindowOps& windows() override { return windows_; }
  void adjust_updater(app_config::UpdaterConfig& updater, std::filesystem::path& install_path) override {
    testhost::StandIns::adjust_updater(updater, install_path);
  }
  void adjust_local_engines(ruzado::client::LocalEngines& engines) override {
    testhost::StandIns::adjust_local_engines(engines);
  }
  void post(std::function<void()> task) override {
    if (auto* server = server_.load()) server->post(std::move(task));
  }

  int serve(const app_config::AppContext& context, ipc::Bridge& bridge, ipc::EventBus& bus) override {
    auto* server = new testhost::Server(*context.assets, context.config->csp_text(), bus);
    server->set_hooks({
        .opened = [this] { return stand_ins_.opened_json(); },
        .windows = [this] { return windows_.state_json(); },
        .deep_link = [&bus](const std::string& link) -> core::Status {
          auto links = platform::desktop::deep_link_args({link});
          if (links.empty()) return core::err("not a link of this program");
          bus.emit(platform::desktop::kDeepLinkEvent, nlohmann::json(links));
          return core::ok_status();
        },
    });
    server->set_bridge(&bridge);
    server_.store(server);
    audio::system_audio::set_event_sink(&bus);
    std::printf("PARLEVO_TEST_HOST %s\n",
                core::json::write(nlohmann::json{{"url", server->url()}, {"token", server->token()}}).c_str());
    std::fflush(stdout);
    core::signals::wait_for_stop_signal();
    server->stop();
    return 0;
  }

 private:
  testhost::StandIns stand_ins_;
  testhost::FakeWindows windows_;
  std::atomic<testhost::Server*> server_{nullptr};
};

}  // namespace
}  // namespace parlevo::lib

int main(int argc, char** argv) {
  // The window system takes the user's locale when it starts; without it the
  // test host does the same, so what it writes is what users get.
  std::setlocale(LC_ALL, "");
  // The test host ends on SIGINT or SIGTERM, taken at the end of serve();
  // every thread started from here on inherits the blocked mask.
  parlevo::core::signals::block_stop_signals();
  // Lives until the process ends (a worker may still use it then).
  auto* host = new parlevo::lib::TestHost();
  return parlevo::lib::run(argc, argv, {.shell_options = {}, .headless = host});
}
