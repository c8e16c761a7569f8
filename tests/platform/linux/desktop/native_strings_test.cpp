/*
 * Checks the texts used outside the web pages, such as tray and menu entries, and how a text is
 * picked for a language code. A fixed table pins each text in twelve languages, so a changed
 * translation has to be changed here too. The fallback rules are tested with small documents
 * passed in through a loader function, without the real ones. The last test joins the lookup to
 * the language saved in the settings file, including a path that cannot be used.
 */
#include "platform/linux/desktop/native_strings.h"

#include <gtest/gtest.h>

#include <array>

#include "state/config.h"
#include "state/settings_fixture.h"

namespace parlevo::platform::desktop {
namespace {

// The order matters: position i here belongs to texts[i] in each Row. A new key needs a larger
// array size in both places and a text at the same position in each language, as a missing one
// would be a null pointer.
constexpr std::array<const char*, 8> kKeys = {"tray.openApp",     "tray.hideApp",           "ui.showOverlay",
                                              "ui.hideOverlay",   "settings.launchAtLogin", "tray.quit",
                                              "menu.closeWindow", "app.alreadyRunning"};

// One language: the code passed to the lookup and its texts by key position.
struct Row {
  const char* code;
  std::array<const char*, 8> texts;
};

// The native texts in every interface language, key order as kKeys.
const Row kRows[] = {
    {"en",
     {"Open Parlevo", "Hide Parlevo", "Show overlay window", "Hide overlay window", "Launch Parlevo at login",
      "Quit Parlevo", "Close Window",
      "Parlevo is already running. The existing window has been brought to the front."}},
    {"vi",
     {"Mở Parlevo", "Ẩn Parlevo", "Hiện cửa sổ overlay", "Ẩn cửa sổ overlay", "Mở Parlevo khi đăng nhập",
      "Thoát Parlevo", "Đóng cửa sổ", "Parlevo đã đang chạy. Cửa sổ hiện có đã được đưa lên trên cùng."}},
    {"de",
     {"Parlevo öffnen", "Parlevo ausblenden", "Overlay-Fenster anzeigen", "Overlay-Fenster ausblenden",
      "Starten Sie Parlevo beim Anmelden", "Parlevo beenden", "Fenster schließen",
      "Parlevo läuft bereits. Das vorhandene Fenster wurde in den Vordergrund geholt."}},
    {"ja",
     {"Parlevo を開く", "Parlevo を隠す", "オーバーレイを表示", "オーバーレイを非表示", "ログイン時にParlevoを起動",
      "Parlevo を終了", "ウインドウを閉じる", "Parlevoはすでに起動しています。既存のウィンドウを前面に表示しました。"}},
    {"zh",
     {"打开 Parlevo", "隐藏 Parlevo", "显示覆盖层窗口", "隐藏覆盖层窗口", "开机自动启动 Parlevo", "退出 Parlevo",
      "关闭窗口", "Parlevo 已在运行，已将现有窗口置于最前。"}},
    {"ko",
     {"Parlevo 열기", "Parlevo 숨기기", "오버레이 창 표시", "오버레이 창 숨기기", "로그인 시 Parlevo 자동 실행",
      "Parlevo 종료", "윈도우 닫기", "Parlevo가 이미 실행 중입니다. 기존 창을 맨 앞으로 가져왔습니다."}},
    {"pt",
     {"Abrir o Parlevo", "Ocultar o Parlevo", "Mostrar janela de sobreposição", "Ocultar janela de sobreposição",
      "Inicie o Parlevo no login", "Sair do Parlevo", "Fechar janela",
      "O Parlevo já está em execução. A janela existente foi trazida para a frente."}},
    {"es",
     {"Abrir Parlevo", "Ocultar Parlevo", "Mostrar ventana superpuesta", "Ocultar ventana superpuesta",
      "Inicie Parlevo al iniciar sesión", "Salir de Parlevo", "Cerrar ventana",
      "Parlevo ya se está ejecutando. La ventana existente se ha traído al frente."}},
    {"fr",
     {"Ouvrir Parlevo", "Masquer Parlevo", "Afficher la fenêtre de superposition",
      "Masquer la fenêtre de superposition", "Lancez Parlevo lors de la connexion", "Quitter Parlevo",
      "Fermer la fenêtre",
      "Parlevo est déjà en cours d'exécution. La fenêtre existante a été placée au premier plan."}},
    {"it",
     {"Apri Parlevo", "Nascondi Parlevo", "Mostra finestra sovrapposta", "Nascondi la finestra di sovrapposizione",
      "Avvia Parlevo all'accesso", "Esci da Parlevo", "Chiudi finestra",
      "Parlevo è già in esecuzione. La finestra esistente è stata portata in primo piano."}},
    {"id",
     {"Buka Parlevo", "Sembunyikan Parlevo", "Tampilkan jendela overlay", "Sembunyikan jendela overlay",
      "Luncurkan Parlevo saat login", "Keluar dari Parlevo", "Tutup jendela",
      "Parlevo sudah berjalan. Jendela yang ada telah dibawa ke depan."}},
    {"th",
     {"เปิด Parlevo", "ซ่อน Parlevo", "แสดงหน้าต่างซ้อนทับ", "ซ่อนหน้าต่างซ้อนทับ", "เปิด Parlevo เมื่อเข้าสู่ระบบ", "ออกจาก Parlevo",
      "ปิดหน้าต่าง", "Parlevo กำลังทำงานอยู่แล้ว นำหน้าต่างเดิมมาไว้ด้านหน้าแล้ว"}},
};

// Texts are compared byte for byte, so spacing, punctuation and the form of accented letters
// count. The language and key are printed on a mismatch because the loop runs through all pairs.
TEST(NativeStrings, EveryLanguageHoldsTheNativeTexts) {
  for (const auto& row : kRows)
    for (std::size_t i = 0; i < kKeys.size(); ++i)
      EXPECT_EQ(localized_ui_string_in(row.code, kKeys[i]), row.texts[i]) << row.code << " " << kKeys[i];
}

// Codes are matched exactly. "Fr", "fr " and "pt-BR" are close to languages in the table but get
// English, so a caller must pass the plain lower-case code.
TEST(NativeStrings, OtherCodesFallBackToEnglish) {
  for (const char* code : {"", "en", "EN", "Fr", "pt-BR", "fr ", "xx"})
    EXPECT_EQ(localized_ui_string_in(code, "tray.quit"), "Quit Parlevo") << "'" << code << "'";
}

TEST(NativeStrings, MissingKeysAndBrokenDocumentsAnswerTheKey) {
  // A known language with an unknown key answers with the key itself, which keeps a label visible
  // and shows what is missing.
  EXPECT_EQ(localized_ui_string_in("fr", "no.such.key"), "no.such.key");
  struct Case {
    const char* name;
    // No value stands for a loader that finds no document.
    std::optional<std::string> doc;
    const char* want;
  };
  // A document is taken whole or not at all. In the third case "k" itself is a good text, but the
  // number beside it spoils the document and the key comes back. After the object only white space
  // may follow.
  const Case cases[] = {
      {"text after the object", R"({"k":"v"} x)", "k"},
      {"trailing white space is fine", "{\"k\":\"v\"}\n  ", "v"},
      {"a value that is not text", R"({"k":"v","n":1})", "k"},
      {"not an object", R"(["k"])", "k"},
      {"no document", std::nullopt, "k"},
  };
  for (const auto& c : cases) {
    // This loader ignores the code it is given, so a try for English would meet the same document
    // and could not hide the fault.
    auto got = localized_ui_string_from([&](std::string_view) { return c.doc; }, "fr", "k");
    EXPECT_EQ(got, c.want) << c.name;
  }
  // A language document lacking a key never borrows the English text.
  auto got = localized_ui_string_from(
      [](std::string_view code) -> std::optional<std::string> {
        // English does hold "k" here, so an answer of "english" would reveal a fallback for single
        // keys. Falling back to English is for unknown codes, as tested above, not for gaps in a
        // known language.
        return code == "en" ? R"({"k":"english"})" : R"({"other":"x"})";
      },
      "de", "k");
  EXPECT_EQ(got, "k");
}

using SavedLanguage = test_support::SettingsEnvTest;

TEST_F(SavedLanguage, FromSettingsOrEmpty) {
  state::AppConfigFile c;
  c.ui_language = "fr";
  // Saving must succeed before the reads below mean anything, hence ASSERT and not EXPECT.
  ASSERT_TRUE(state::save_config(c).ok());
  EXPECT_EQ(saved_ui_language(), "fr");
  EXPECT_EQ(localized_ui_string_in(saved_ui_language(), "tray.openApp"), "Ouvrir Parlevo");

  // `plain` is a regular file, so no folder can exist or be created beneath it and the settings
  // path cannot be used at all. The language then reads as empty instead of raising an error, and
  // the lookup treats that like any unknown code and gives English.
  write_text(dir_ / "plain", "x");
  use_path(dir_ / "plain" / "sub" / "config.json");
  EXPECT_EQ(saved_ui_language(), "");
  EXPECT_EQ(localized_ui_string_in(saved_ui_language(), "tray.openApp"), "Open Parlevo");
}

}  // namespace
}  // namespace parlevo::platform::desktop
