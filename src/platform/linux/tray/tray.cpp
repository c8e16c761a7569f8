/*
 * Puts the program in the system tray, binds keys to its windows and shows message boxes. A menu
 * click reaches on_item, which finds the shared Tray through the widget and runs the caller's
 * action or changes launch at login itself. Global keys go another way: grabs on the X11 root
 * window, an event filter there, then the action stored with the grab. The tray icon and the close
 * shortcut use the windows that exist at the time of the call, so those must be created first. All
 * of this belongs on the GTK thread.
 */
#include "platform/linux/tray/tray.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
// Xlib names its int result type Status as a macro; below, Status is the
// program's own result type.
#undef Status

#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/diag.h"
#include "ipc/event_bus.h"
#include "platform/linux/desktop/autostart.h"
#include "platform/linux/desktop/native_strings.h"
#include "platform/linux/single_instance/single_instance.h"

namespace parlevo::platform::tray {

namespace desktop = platform::desktop;

namespace {

// The id selects the action in on_item, the key the label's translation. Signal handlers keep the
// address of each Item, so the array must stay where it is.
struct Item {
  const char* id;
  const char* key;
  GtkWidget* widget = nullptr;
};

// The order of the items matters: index 4 is treated as the check item, and the menu is laid out
// by index.
struct Tray {
  AppIndicator* indicator = nullptr;
  std::array<Item, 6> items{{{"show_app", "tray.openApp"},
                             {"hide_app", "tray.hideApp"},
                             {"show_overlay", "ui.showOverlay"},
                             {"hide_overlay", "ui.hideOverlay"},
                             {"toggle_autostart", "settings.launchAtLogin"},
                             {"quit", "tray.quit"}}};
  TrayActions actions;
  // True while the program itself sets the check mark. GTK emits activate for that too, and
  // without the flag on_item would take it for a click and toggle the setting.
  bool updating_check = false;
};

// The language of a "ui-language-updated" payload, when it has one.
std::optional<std::string> payload_language(const nlohmann::json& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto it = payload.find("language");
  if (it == payload.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void set_check(Tray* tray, bool on) {
  tray->updating_check = true;
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(tray->items[4].widget), on);
  tray->updating_check = false;
}

// The user picked the check item, which GTK has already flipped.
void toggle_launch_at_login(Tray* tray) {
  auto* check = GTK_CHECK_MENU_ITEM(tray->items[4].widget);
  // Negated because GTK flips first: if the item now reads off, it showed on before the click, and
  // a failed read puts that back.
  bool shown_before = !gtk_check_menu_item_get_active(check);
  auto state = desktop::login_item::is_enabled();
  if (!state) {
    core::diag::eprintln("Failed to read launch at login state: " + state.error());
    set_check(tray, shown_before);
    return;
  }
  // The new setting is the opposite of the state just read, not of the check mark, which may be
  // out of date. Reading the state again afterwards lets the mark follow the outcome even when the
  // change failed.
  if (auto set = desktop::login_item::set_enabled(!*state); !set)
    core::diag::eprintln("Failed to change launch at login: " + set.error());
  set_check(tray, desktop::launch_at_login_enabled());
}

// During set_check the autostart branch is skipped and the id matches nothing further, so the call
// has no effect. An action left empty is ignored.
void on_item(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<Item*>(data);
  auto* tray = static_cast<Tray*>(g_object_get_data(G_OBJECT(item->widget), "parlevo-tray"));
  std::string_view id = item->id;
  const TrayActions& a = tray->actions;
  auto run = [](const std::function<void()>& f) {
    if (f) f();
  };
  if (id == "show_app")
    run(a.show_app);
  else if (id == "hide_app")
    run(a.hide_app);
  else if (id == "show_overlay")
    run(a.show_overlay);
  else if (id == "hide_overlay")
    run(a.hide_overlay);
  else if (id == "toggle_autostart" && !tray->updating_check)
    toggle_launch_at_login(tray);
  else if (id == "quit")
    run(a.quit);
}

// The program's window icon as a file the indicator can load, or "".
std::string icon_file() {
  GdkPixbuf* icon = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l && !icon; l = l->next) icon = gtk_window_get_icon(GTK_WINDOW(l->data));
  g_list_free(windows);
  if (!icon) return "";
  // The indicator takes an icon name or path, not pixels, so the image is written to a file, under
  // the same name at each start.
  auto dir = single_instance::runtime_dir();
  if (dir.empty()) return "";
  std::string path = (dir / "parlevo-tray-icon.png").string();
  if (!gdk_pixbuf_save(icon, path.c_str(), "png", nullptr, nullptr)) return "";
  return path;
}

}  // namespace

core::Status setup_system_tray(ipc::EventBus& bus, const PostMain& post_main, const TrayActions& actions) {
  auto* tray = new Tray();  // lives as long as the program
  tray->actions = actions;
  std::string language = desktop::saved_ui_language();

  GtkWidget* menu = gtk_menu_new();
  for (std::size_t i = 0; i < tray->items.size(); ++i) {
    Item& item = tray->items[i];
    std::string label = desktop::localized_ui_string_in(language, item.key);
    item.widget =
        i == 4 ? gtk_check_menu_item_new_with_label(label.c_str()) : gtk_menu_item_new_with_label(label.c_str());
    g_object_set_data(G_OBJECT(item.widget), "parlevo-tray", tray);
    gtk_widget_set_name(item.widget, item.id);
  }
  set_check(tray, desktop::launch_at_login_enabled());
  auto append = [&](GtkWidget* w) { gtk_menu_shell_append(GTK_MENU_SHELL(menu), w); };
  append(tray->items[0].widget);
  append(tray->items[1].widget);
  append(gtk_separator_menu_item_new());
  append(tray->items[2].widget);
  append(tray->items[3].widget);
  append(gtk_separator_menu_item_new());
  append(tray->items[4].widget);
  append(gtk_separator_menu_item_new());
  append(tray->items[5].widget);
  for (auto& item : tray->items) g_signal_connect(item.widget, "activate", G_CALLBACK(on_item), &item);
  gtk_widget_show_all(menu);

  bus.listen_native("ui-language-updated", [tray, post_main](const nlohmann::json& payload) {
    auto language = payload_language(payload);
    if (!language) return;
    // Widgets may be touched only on the UI thread, so the relabelling is posted, with its own
    // copy of the language. The Tray is never deleted, which keeps the bare pointer valid for late
    // events.
    post_main([tray, language = *language] {
      for (auto& item : tray->items)
        gtk_menu_item_set_label(GTK_MENU_ITEM(item.widget),
                                desktop::localized_ui_string_in(language, item.key).c_str());
    });
  });

  std::string icon = icon_file();
  // Without an icon file, the name parlevo is looked up in the icon theme.
  tray->indicator = app_indicator_new("parlevo-tray", icon.empty() ? "parlevo" : icon.c_str(),
                                      APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!tray->indicator) return core::err("the tray icon could not be created");
  app_indicator_set_title(tray->indicator, "Parlevo");
  app_indicator_set_menu(tray->indicator, GTK_MENU(menu));
  // Indicators report no left click; the first item (and a middle click) shows the program.
  app_indicator_set_secondary_activate_target(tray->indicator, tray->items[0].widget);
  app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return core::ok_status();
}

// Gives Ctrl+W to each top-level window that exists at this call; popups are passed over. One
// function object serves all of them and is not told in which window the key was pressed.
core::Status setup_close_window_menu(std::function<void()> hide_focused) {
  auto* action = new std::function<void()>(std::move(hide_focused));  // lives as long as the program
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l; l = l->next) {
    GtkWindow* window = GTK_WINDOW(l->data);
    if (gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL) continue;
    GtkAccelGroup* group = gtk_accel_group_new();
    GClosure* closure = g_cclosure_new(G_CALLBACK(+[](GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
                                         (*static_cast<std::function<void()>*>(data))();
                                         return TRUE;
                                       }),
                                       action, nullptr);
    gtk_accel_group_connect(group, GDK_KEY_w, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE, closure);
    gtk_window_add_accel_group(window, group);
    g_object_unref(group);
  }
  g_list_free(windows);
  return core::ok_status();
}

namespace {

struct Grab {
  KeyCode code;
  unsigned modifiers;
  std::function<void()>* action;
  bool held = false;  // pressed and not yet released: later presses are the key's auto-repeat
};
std::vector<Grab>* grabs = nullptr;  // UI thread only

// Leaves out Caps Lock and Num Lock. Ctrl+Shift with Num Lock on arrives as 4 + 1 + 16 = 21;
// masked it is 5, which equals the grab's modifiers.
constexpr unsigned kRelevantModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// Key presses of the grabbed combinations reach the root window. A combination
// acts once per press: while it is held the key repeats (detectable auto-repeat
// sends presses without releases), and a toggle would flicker on and off.
GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer) {
  auto* event = static_cast<XEvent*>(native);
  if ((event->type != KeyPress && event->type != KeyRelease) || !grabs) return GDK_FILTER_CONTINUE;
  if (event->type == KeyRelease) {
    // Modifiers are not compared here: if Ctrl is let go before the letter, the release no longer
    // carries the full combination, and held would stay set and block the next press.
    for (auto& g : *grabs)
      if (g.code == event->xkey.keycode) g.held = false;
    return GDK_FILTER_CONTINUE;
  }
  unsigned state = event->xkey.state & kRelevantModifiers;
  for (auto& g : *grabs) {
    if (g.code == event->xkey.keycode && g.modifiers == state) {
      if (!g.held) {
        g.held = true;
        (*g.action)();
      }
      return GDK_FILTER_REMOVE;
    }
  }
  return GDK_FILTER_CONTINUE;
}

// Grabs `keysym` with `modifiers` on the root window, whatever the lock keys;
// on failure the reason.
core::Status grab_key(GdkDisplay* display, KeySym keysym, unsigned modifiers) {
  Display* dpy = GDK_DISPLAY_XDISPLAY(display);
  KeyCode code = XKeysymToKeycode(dpy, keysym);
  // Zero means AnyKey to XGrabKey, so passing it on would ask for every key with these modifiers.
  if (code == 0) return core::err("the key is not on this keyboard");
  // A conflict is reported later, as an X error that would end the program outside a trap. XSync
  // makes the server answer for the grabs while the trap is still set.
  gdk_x11_display_error_trap_push(display);
  // X matches modifiers exactly, so one combination needs four grabs: plain, Caps Lock, Num Lock,
  // and both.
  for (unsigned locks : {0u, static_cast<unsigned>(LockMask), static_cast<unsigned>(Mod2Mask),
                         static_cast<unsigned>(LockMask | Mod2Mask)})
    XGrabKey(dpy, code, modifiers | locks, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync);
  XSync(dpy, False);
  if (gdk_x11_display_error_trap_pop(display) != 0) {
    // Some of the four may have succeeded, so all are given back and the combination is not left
    // half registered.
    for (unsigned locks : {0u, static_cast<unsigned>(LockMask), static_cast<unsigned>(Mod2Mask),
                           static_cast<unsigned>(LockMask | Mod2Mask)})
      XUngrabKey(dpy, code, modifiers | locks, DefaultRootWindow(dpy));
    return core::err("the key combination is already taken by another program");
  }
  return core::ok_status();
}

}  // namespace

// A shortcut that fails is logged and the next is still tried; without X11 both end that way. The
// accelerator text serves only the log: the key grabbed comes from keysym, with Ctrl+Shift.
void register_global_shortcuts(std::function<void()> show_main, std::function<void()> toggle_overlay) {
  struct Shortcut {
    const char* accelerator;
    KeySym keysym;
    std::function<void()> action;
  };
  Shortcut shortcuts[] = {
      {"CmdOrCtrl+Shift+KeyA", XK_a, std::move(show_main)},
      {"CmdOrCtrl+Shift+KeyO", XK_o, std::move(toggle_overlay)},
  };
  GdkDisplay* display = gdk_display_get_default();
  bool x11 = display && GDK_IS_X11_DISPLAY(display);
  // Done once, and before the grabs, so the filter is in place for the first press.
  if (x11 && !grabs) {
    grabs = new std::vector<Grab>();
    // Repeats of a held key then come as presses alone, never as release + press.
    XkbSetDetectableAutoRepeat(GDK_DISPLAY_XDISPLAY(display), True, nullptr);
    gdk_window_add_filter(gdk_get_default_root_window(), on_root_event, nullptr);
  }
  for (auto& s : shortcuts) {
    const core::Status grabbed =
        x11 ? grab_key(display, s.keysym, ControlMask | ShiftMask) : core::err("global shortcuts need an X11 display");
    if (!grabbed) {
      core::diag::eprintln(std::string("Failed to register global shortcut ") + s.accelerator + ": " + grabbed.error());
      continue;
    }
    Display* dpy = GDK_DISPLAY_XDISPLAY(display);
    grabs->push_back(
        Grab{XKeysymToKeycode(dpy, s.keysym), ControlMask | ShiftMask, new std::function<void()>(std::move(s.action))});
  }
}

// Returns at once; the dialog destroys itself on any response. The %s keeps percent signs in the
// message from being read as format codes.
void show_message(const std::string& title, const std::string& message) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO, GTK_BUTTONS_OK,
                                             "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

}  // namespace parlevo::platform::tray
