#include "lib/app.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app_config/app_config.h"
#include "app_config/context.h"
#include "assets/assets.h"
#include "audio/system_audio.h"
#include "commands/dispatch.h"
#include "commands/registry.h"
#include "commands/session.h"
#include "core/diag.h"
#include "core/paths.h"
#include "history/db.h"
#include "ipc/bridge.h"
#include "ipc/event_bus.h"
#include "ipc/services.h"
#include "lib/startup.h"
#include "overlay_window/commands.h"
#include "platform/linux/desktop/overlay_windows.h"
#include "platform/linux/shell/shell.h"
#include "platform/linux/single_instance/single_instance.h"
#include "platform/linux/tray/wiring.h"
#include "platform/linux/updater/updater.h"
#include "ruzado/local_session.h"
#include "screen_recording_commands/recorder.h"
#include "state/app_state.h"
#include "state/settings_effects.h"

namespace parlevo::lib {

namespace {

// One running program per user: a later launch hands its arguments to the
// first one and ends here. Without a usable runtime folder the program runs
// on unguarded.
platform::single_instance::Guard* register_single_instance(const std::vector<std::string>& args) {
  std::error_code ec;
  auto claim = platform::single_instance::claim(platform::single_instance::runtime_dir(), "parlevo", args,
                                                std::filesystem::current_path(ec).string());
  if (claim.forwarded) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
  if (!claim.guard) core::diag::eprintln("Failed to set up the single-instance guard: " + claim.error);
  return claim.guard.release();
}

// A live session runs on while its main page reloads; when no main page has
// listened to its captions for this long, the page is gone for good and the
// session is stopped and filed as the page would have at its stop. Tests
// shorten the wait with PARLEVO_TEST_ORPHANED_AFTER_MS.
std::chrono::milliseconds orphaned_after() {
  const char* text = std::getenv("PARLEVO_TEST_ORPHANED_AFTER_MS");
  std::uint32_t ms = 20000;
  if (text && *text) {
    std::uint32_t parsed = 0;
    const char* end = text + std::strlen(text);
    if (auto [at, ec] = std::from_chars(text, end, parsed); ec == std::errc() && at == end) ms = parsed;
  }
  return std::chrono::milliseconds(ms);
}

void watch_for_orphaned_session(state::AppState& app_state, ipc::EventBus& bus) {
  std::thread([&app_state, &bus, after = orphaned_after()] {
    const auto step = std::min<std::chrono::milliseconds>(std::chrono::seconds(1),
                                                          std::max(after / 4, std::chrono::milliseconds(50)));
    auto since = std::chrono::steady_clock::now();
    for (;;) {
      std::this_thread::sleep_for(step);
      const auto now = std::chrono::steady_clock::now();
      if (!app_state.is_running() || bus.is_listening("main", "transcript-response")) {
        since = now;
      } else if (now - since >= after) {
        commands::end_orphaned_session(app_state);
        since = now;
      }
    }
  }).detach();
}

[[noreturn]] void finish(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

// The shell's services, in order: the window system's when there is a
// shell, the test host's otherwise. They live until the process ends.
ipc::ServiceRouter* shell_services(platform::shell::Shell* shell, Headless* headless,
                                   const std::vector<std::string>& start_links, ipc::EventBus* bus) {
  const app_config::AppConfig& config = app_config::app_config();
  auto* services = new ipc::ServiceRouter();
  services->add("deep-link", ipc::deep_link_service(start_links));
  if (shell) services->add("dialog", shell->dialog_service());
  if (headless) services->add("dialog", headless->dialog_service());
  auto* stores = new ipc::StoreSet(core::paths::config_dir(), bus);
  services->add("store", ipc::store_service(*stores));
  if (shell) services->add("notification", shell->notification_service());
  services->add("process", ipc::process_service([shell]() -> core::Status {
                  if (!shell) return core::err("restart is not available in the test host");
                  return shell->request_restart();
                }));
  services->add("event", ipc::event_service(*bus));
  services->add("app", ipc::app_service(config.package, config.identifier));
  if (shell) services->add("window", shell->window_service());
  if (headless) services->add("window", ipc::window_service(headless->windows()));
  return services;
}

// The window-event handler and the setup step. Every path that hides the
// overlay first leaves its cover-screen mode.
void wire_window_events(platform::shell::Shell* shell, ipc::ShellHandle* handle, state::AppState* app_state,
                        ipc::EventBus* bus, platform::single_instance::Guard* instance) {
  auto leave_cover = [handle, app_state] {
    overlay_window::leave_overlay_cover_before_hide(platform::desktop::OverlayCall(handle, app_state).env);
  };
  shell->set_close_handler([handle, app_state, leave_cover](std::string_view label) {
    return on_close_requested(label, *handle, *app_state,
                              [leave_cover](ipc::ShellHandle&, state::AppState&) { leave_cover(); });
  });
  // The live session is the main page's: without that page nothing shows
  // it, so capture stops and what was captioned is filed at once (off the
  // UI thread: the filing waits for the keyring).
  shell->set_page_gone_handler(
      [app_state](std::string_view label) {
        if (label != "main" || !app_state->is_running()) return;
        std::thread([app_state] { commands::end_orphaned_session(*app_state); }).detach();
      },
      [app_state] { return app_state->is_running(); });
  shell->set_setup([handle, app_state, bus, shell, instance, leave_cover] {
    auto desktop = platform::tray::desktop_wiring(*handle, *app_state, leave_cover, [shell] { shell->quit(); });
    run_setup(setup_tasks(
        *handle, *app_state,
        {std::move(desktop.system_tray), std::move(desktop.close_window_menu), std::move(desktop.global_shortcuts)}));
    audio::system_audio::set_event_sink(bus);
    if (instance) instance->serve(std::move(desktop.on_second_launch));
  });
}

}  // namespace

// The composition root: each part is made once, in the order the next one needs
// it, and lives until the process ends; it reads best top to bottom.
int run(int argc, char** argv, const Variant& variant) {
  const app_config::AppConfig& config = app_config::app_config();
  // The arguments as given (a later launch forwards them so), then the deep
  // links taken out of the process's own arguments before anything else runs.
  const std::vector<std::string> args(argv, argv + argc);
  const std::vector<std::string> start_links = take_deep_links(argc, argv, config.deep_link_schemes);
  // What a restart runs again: the arguments without the links, which were
  // handled once already.
  const std::vector<std::string> restart_args(argv, argv + argc);
  Headless* headless = variant.headless;
  platform::shell::Shell::Options options;
  options.argv = restart_args;
  if (variant.shell_options && !variant.shell_options(options)) return 1;

  // A later launch hands its arguments to the running program and ends here,
  // before the window system or the shell are set up.
  platform::single_instance::Guard* instance = headless ? nullptr : register_single_instance(args);

  if (!headless && !platform::shell::Shell::init_toolkit(&argc, &argv)) {
    core::diag::eprintln("Failed to initialize the window system: no display");
    return 1;
  }

  // The application builder: the event bus and the shell's services. These
  // live until the process ends (a worker may still use them then).
  auto* bus = new ipc::EventBus();
  platform::shell::Shell* shell = nullptr;
  if (!headless) shell = new platform::shell::Shell(*bus, std::move(options));

  auto* services = shell_services(shell, headless, start_links, bus);

  // Managed state.
  auto* app_state = new state::AppState();

  auto* handle = new ipc::ShellHandle(
      *bus,
      [shell, headless](std::function<void()> task) {
        if (shell)
          shell->post_main(std::move(task));
        else
          headless->post(std::move(task));
      },
      shell ? &shell->windows() : &headless->windows());

  // What a settings save sets off: the history retention purge and the
  // overlay's click-through.
  state::install_settings_effects({
      .purge_expired_sessions = history::apply_retention,
      .apply_overlay_click_through = [handle, app_state](bool enabled) -> core::Status {
        return overlay_window::apply_overlay_click_through(platform::desktop::OverlayCall(handle, app_state).env,
                                                           enabled);
      },
  });

  if (shell) wire_window_events(shell, handle, app_state, bus, instance);
  // The updater: signed releases from the configured endpoint.
  app_config::UpdaterConfig updater_config = config.updater;
  std::filesystem::path install_path;
  if (headless) headless->adjust_updater(updater_config, install_path);
  services->add("updater", platform::updater::updater_service(
                               *new platform::updater::Updater(updater_config, config.version, install_path), *bus));

  // Live sessions' local engines and sound devices: the program's own, or
  // the test host's stand-ins.
  const auto local_engines = ruzado::client::default_local_engines();
  if (headless) headless->adjust_local_engines(*local_engines);

  // Screen recording through the helper program beside us.
  screen_recording_commands::install_platform(local_engines->audio_host);

  // The command handler, last.
  auto* registry = new commands::Registry();
  commands::register_all_groups(*registry, local_engines);
  auto* dispatcher = new commands::Dispatcher(*registry, handle, app_state);
  auto* bridge = new ipc::Bridge(*dispatcher, *services);

  // The application context, on a thread with a large stack.
  auto* context = new app_config::AppContext(
      build_context_on_thread([] { return app_config::build_context(assets::AssetTable::embedded()); }));

  watch_for_orphaned_session(*app_state, *bus);
  if (shell) {
    const int status = shell->run(*context, *bridge);
    commands::end_orphaned_session(*app_state);
    finish(status);
  }

  const int status = headless->serve(*context, *bridge, *bus);
  commands::end_orphaned_session(*app_state);
  finish(status);
}

}  // namespace parlevo::lib
