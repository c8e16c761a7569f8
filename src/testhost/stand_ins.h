// What the test host stands in for: the open tool (requests are recorded,
// nothing is started), the sound devices when PARLEVO_TEST_AUDIO=tone, and
// the update server and signing key when PARLEVO_TEST_UPDATER_ENDPOINT and
// PARLEVO_TEST_UPDATER_PUBKEY are set (without an endpoint there is none). An
// update is installed at PARLEVO_TEST_UPDATER_INSTALL_PATH, else in the
// settings folder, never over the program itself. PARLEVO_TEST_MODEL_SOURCE
// replaces the model download sources and the translation hub (a loopback
// server's address; without it they are a closed loopback port).
// PARLEVO_TEST_TRANSLATOR=fake puts a stand-in in place of the on-device
// translator, which starts once the pack is on disk; =missing one whose library
// cannot be loaded, as on a machine without it.
// PARLEVO_TEST_LOCAL_ENGINE=fake puts a scripted recognizer behind local
// sessions and file transcription, =captions only the recognizer of local
// sessions (testhost/local_engine.h).
// PARLEVO_TEST_SAVE_DIR stands in for the user's answer to the save dialog:
// the proposed file name in that folder (without it the dialog is cancelled).
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app_config/app_config.h"
#include "ipc/services.h"

namespace parlevo::ruzado::client {
struct LocalEngines;
}

namespace parlevo::testhost {

class StandIns {
 public:
  // Replaces the open tool for the whole process and points the model
  // sources at the stand-in server.
  StandIns();
  ~StandIns();
  StandIns(const StandIns&) = delete;
  StandIns& operator=(const StandIns&) = delete;

  // What the program was asked to open, as a JSON array text.
  std::string opened_json();

  // Puts into the engines the commands and sessions use: the stand-in
  // recognizer chosen by PARLEVO_TEST_LOCAL_ENGINE, the tone devices of
  // PARLEVO_TEST_AUDIO=tone, the translator of PARLEVO_TEST_TRANSLATOR
  // ("fake" or "missing") and the stand-in server as the translation hub.
  static void adjust_local_engines(ruzado::client::LocalEngines& engines);

  // Points the updater at the stand-in server and key, and chooses where an
  // update is installed.
  static void adjust_updater(app_config::UpdaterConfig& updater, std::filesystem::path& install_path);

  // The dialog service: "save" answers the last part of the proposed name
  // in PARLEVO_TEST_SAVE_DIR and records it as the user's choice, as the
  // shell's dialog does; a name that is no plain file name, a missing
  // folder, and "open" answer null (cancelled).
  static ipc::ServiceFn dialog_service();

 private:
  std::mutex mu_;
  std::vector<std::string> opened_;
};

}  // namespace parlevo::testhost
