#include "platform/linux/shell/shell.h"

#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <utility>
#include <variant>

#include "app_config/context.h"
#include "app_config/scope.h"
#include "assets/assets.h"
#include "assets/page_scheme.h"
#include "core/chosen_paths.h"
#include "core/diag.h"
#include "core/json.h"
#include "core/paths.h"
#include "ipc/file_drop.h"
#include "ipc/ipc.h"
#include "platform/linux/desktop/open_tool.h"
#include "platform/linux/shell/media_server.h"
#include "platform/linux/shell/navigation.h"

namespace parlevo::platform::shell {

using commands::Reply;
using nlohmann::json;

namespace {

constexpr const char* kMessageHandler = "parlevo";
// Local files reach the pages' media elements as asset://localhost/<the path, URI-encoded>.
constexpr const char* kAssetScheme = "asset";
// Audio and video reach them as <this global>/<the path, URI-encoded> (media_server.h).
constexpr std::string_view kMediaBaseGlobal = "__PARLEVO_MEDIA_BASE__";
// Files dragged over this window are reported to its page (ipc/file_drop.h).
constexpr std::string_view kDropWindow = "main";
// The window whose page is painted directly rather than composited through
// GL. Its page covers the whole window with an opaque ground, so a frame
// painted over the last one leaves nothing of it. The overlay's panel is
// see-through: painted directly, the web view lays each changed part over
// its own copy of the page with source-over, which no paint can make
// clearer again (not the page's, nor a draw handler clearing the window
// first), and old text shows under the new, so it stays composited.
constexpr std::string_view kDirectlyPaintedWindow = "main";
// The pages' web process: above kWebMemoryConservative of kWebMemoryLimitMb
// it collects and drops caches at each poll, above kWebMemoryStrict it does so
// at once and throws away compiled code too; it is never ended for its memory.
constexpr guint kWebMemoryLimitMb = 600;
constexpr double kWebMemoryConservative = 0.4;
constexpr double kWebMemoryStrict = 0.6;
constexpr double kWebMemoryPollSeconds = 10;
// How the pages' script engine collects, as its own options (the web process
// reads them from the environment it inherits when it starts). It collects
// its whole heap each time, not its young objects alone, and only when what
// it allocated since the last collection calls for one, not also on its
// young-collection timer. As it was, with captions arriving ten times a
// second the timer collected the young objects several times a second, and
// what lived through one (the tokens held, a message's parts, the lines
// drawn) stayed until a full collection, which that pace kept from ever
// coming: with the overlay shown the web process grew by about 10 MB a minute
// for as long as a session ran. Both pages' heap is some 20 MB once
// collected; whole collections as the heap doubles keep the process within a
// few MB and cost no more processor time than the young ones did. The values
// are written without a decimal point, which the engine would read in the
// user's locale.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kScriptCollection{{
    {"JSC_useGenerationalGC", "0"},
    {"JSC_percentCPUPerMBForEdenTimer", "0"},
}};
constexpr auto kMainWait = std::chrono::seconds(10);
// How long a page that the web process reports as not answering (which it
// does after a few seconds of its own) may stay so before it is ended.
constexpr auto kHungAfter = std::chrono::milliseconds(2000);
// While a page is watched it is asked every kWatchEvery to run a trivial
// script; one that has not answered after kHungAfterAsked is taken as hung.
constexpr auto kWatchEvery = std::chrono::milliseconds(1000);
constexpr auto kHungAfterAsked = std::chrono::milliseconds(5000);
// A see-through window is shown empty until its page has drawn its first
// frame (without a compositor, a window nothing has drawn into yet is a black
// box); a page that draws nothing for this long is shown as it is.
constexpr auto kFirstFrameWait = std::chrono::milliseconds(2000);
// Resolves once the page has run two frames, the first of them drawn.
constexpr std::string_view kAfterFirstFrame =
    "return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));";

// Turns one of the web view's features on or off by its identifier (those
// below have no setting of their own).
void set_feature(WebKitSettings* settings, std::string_view identifier, bool enabled) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (identifier == webkit_feature_get_identifier(feature))
      webkit_settings_set_feature_enabled(settings, feature, enabled ? TRUE : FALSE);
  }
  webkit_feature_list_unref(features);
}

struct Window {
  std::string label;
  GtkWidget* widget = nullptr;
  WebKitWebView* view = nullptr;
  ipc::EventBus::EndpointId endpoint = 0;
  std::atomic<std::uint64_t> generation{0};  // raised each time a new page is committed
  bool page_is_ours = false;                 // what the committed page is, taken at its commit
  gint64 dropped_at = 0;                     // monotonic time of the last drop onto the view
  bool files_over = false;                   // a drag that offers a uri-list is over the view
  bool awaiting_uri_list = false;            // a drop's uri-list was asked for
  bool always_on_top = false;
  bool probed = false;          // the test's script has been started in this page
  guint hung_timer = 0;         // runs while the page does not answer
  gint64 asked_at = 0;          // monotonic time of the trivial script not answered yet
  std::string pending_uri;      // the page of a window hidden at start, until it is loaded
  bool see_through = false;     // a transparent window, shown empty until its page has drawn
  bool drawn = false;           // the page has drawn a frame into the shown window
  bool held_empty = false;      // shown with an empty shape, waiting for that frame
  bool loaded = false;          // the committed page has finished loading
  guint first_frame_timer = 0;  // ends the wait for a page that does not draw
  bool have_press = false;      // the last button press in the page, for window dragging
  guint press_button = 0;
  gint press_x = 0, press_y = 0;
  guint32 press_time = 0;
  Shell::Impl* shell = nullptr;
};

json point(double x, double y) { return json{{"x", x}, {"y", y}}; }
json extent(double w, double h) { return json{{"width", w}, {"height", h}}; }

json monitor_json(GdkMonitor* m) {
  if (!m) return json();
  GdkRectangle geo, work;
  gdk_monitor_get_geometry(m, &geo);
  gdk_monitor_get_workarea(m, &work);
  int sf = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  return json{{"name", model ? json(model) : json()},
              {"position", point(geo.x * sf, geo.y * sf)},
              {"size", extent(geo.width * sf, geo.height * sf)},
              {"workArea",
               {{"position", point(work.x * sf, work.y * sf)}, {"size", extent(work.width * sf, work.height * sf)}}},
              {"scaleFactor", sf}};
}

std::optional<bool> bool_arg(const json& args, std::string_view key) {
  const json* v = ipc::find_arg(args, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<double> number_arg(const json& args, std::string_view key) {
  const json* v = ipc::find_arg(args, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

}  // namespace

struct Shell::Impl {
  ipc::EventBus& bus;
  Options options;
  std::thread::id main_thread = std::this_thread::get_id();
  std::vector<std::unique_ptr<Window>> windows;  // built once in run(), read on the UI thread
  std::mutex labels_mu;
  std::vector<std::string> labels;  // copy for other threads
  const app_config::AppContext* context = nullptr;
  ipc::Bridge* bridge = nullptr;
  std::string origin;
  std::string csp;
  // Audio and video for the pages (none when it could not listen: media then
  // fall back to the asset scheme).
  std::unique_ptr<MediaServer> media;
  std::function<bool(std::string_view)> close_handler;
  std::function<void()> setup;
  std::function<void(std::string_view)> page_gone;
  std::function<bool()> watching_pages;
  std::atomic<bool> restarting{false};
  std::unique_ptr<commands::WindowOps> ops;

  Impl(ipc::EventBus& b, Options o) : bus(b), options(std::move(o)) {}

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }

  void post(std::function<void()> task) {
    auto* fn = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        fn, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  // Runs `fn` on the UI thread and waits for its answer.
  std::optional<Reply> on_main(std::function<std::optional<Reply>()> fn) {
    if (on_main_thread()) return fn();
    auto done = std::make_shared<std::promise<std::optional<Reply>>>();
    auto result = done->get_future();
    post([fn = std::move(fn), done] { done->set_value(fn()); });
    if (result.wait_for(kMainWait) != std::future_status::ready) return Reply::error("window operation timed out");
    return result.get();
  }

  Window* find(std::string_view label) {
    for (auto& w : windows)
      if (w->label == label) return w.get();
    return nullptr;
  }

  // ---- pages --------------------------------------------------------------

  // A message reaches the page as the argument of one unchanging script: the
  // page's engine compiles that once, where a script written around each
  // message is compiled anew every time (ten or more a second in a busy
  // session) and its code kept until a full collection. The page reads the
  // text with JSON.parse.
  static constexpr std::string_view kReceive = "window.__PARLEVO_IPC__ && window.__PARLEVO_IPC__.receive(message);";

  void deliver(Window* w, std::uint64_t generation, std::string message) {
    post([w, generation, message = std::move(message)] {
      if (w->generation.load() != generation) return;  // the page that asked is gone
      // The messages are written as UTF-8 (core::json::write); the check keeps
      // a variant from being made of anything else.
      if (!g_utf8_validate(message.data(), static_cast<gssize>(message.size()), nullptr)) {
        core::diag::eprintln("A message to the " + w->label + " window was not UTF-8 and was dropped");
        return;
      }
      GVariantBuilder args;
      g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&args, "{sv}", "message", g_variant_new_string(message.c_str()));
      webkit_web_view_call_async_javascript_function(w->view, kReceive.data(), static_cast<gssize>(kReceive.size()),
                                                     g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr,
                                                     nullptr);
    });
  }

  // ---- navigation ---------------------------------------------------------

  // Follows, opens or refuses a navigation to `uri`; true when the view may
  // load it.
  bool allow_navigation(Window* w, const char* uri, bool new_window) {
    // A drop onto the view becomes a navigation right after it: the first one
    // that follows a recent drop is the dropped link.
    constexpr gint64 kDropWindow = 2 * G_USEC_PER_SEC;
    bool dropped = !new_window && w->dropped_at != 0 && g_get_monotonic_time() - w->dropped_at < kDropWindow;
    if (!new_window) w->dropped_at = 0;
    std::string_view target = uri ? uri : "";
    switch (navigation::route(target, origin, new_window, dropped)) {
      case navigation::Route::load:
        return true;
      case navigation::Route::open:
        if (auto opened = desktop::open_external_url(std::string(target)); !opened)
          core::diag::eprintln("Failed to open a link from the " + w->label + " window: " + opened.error());
        return false;
      case navigation::Route::refuse:
        break;
    }
    return false;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;  // responses keep WebKit's own handling
    auto* w = static_cast<Window*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (w->shell->allow_navigation(w, uri, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION))
      webkit_policy_decision_use(decision);
    else
      webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // The microphone (the voice memo recorder) is for our own pages only: a
  // user-media request from any other address in the view is denied. Other
  // kinds of request keep WebKit's own handling.
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
    auto* w = static_cast<Window*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    if (navigation::is_our_page(uri ? uri : "", w->shell->origin))
      webkit_permission_request_allow(request);
    else
      webkit_permission_request_deny(request);
    return TRUE;
  }

  // window.open (a target=_blank link comes through on_decide_policy as a
  // new-window action instead, and only reaches here when that is used, which
  // it never is): the view never gets a second page; a web address goes to the
  // open tool.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* w = static_cast<Window*>(data);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    w->shell->allow_navigation(w, uri, true);
    return nullptr;
  }

  static bool offers_uri_list(GdkDragContext* context) {
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
      gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
      bool match = name && std::string_view(name) == "text/uri-list";
      g_free(name);
      if (match) return true;
    }
    return false;
  }

  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (w->label == kDropWindow && !w->files_over && offers_uri_list(context)) {
      w->files_over = true;
      ipc::emit_file_drop(w->shell->bus, w->label, ipc::FileDrop::enter);
    }
    return FALSE;  // the view goes on with its own handling
  }

  // GTK sends a leave before every drop as well.
  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!w->files_over) return;
    w->files_over = false;
    ipc::emit_file_drop(w->shell->bus, w->label, ipc::FileDrop::leave);
  }

  // A drop that offers a uri-list is the shell's: its data is asked for here
  // and read in on_drag_data_received. Any other drop goes to the view.
  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->dropped_at = g_get_monotonic_time();
    if (w->label != kDropWindow || !offers_uri_list(context)) return FALSE;
    w->awaiting_uri_list = true;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
  }

  static void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                                    guint, guint time, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!w->awaiting_uri_list) return;
    gchar* target = gdk_atom_name(gtk_selection_data_get_target(selection));
    bool ours = target && std::string_view(target) == "text/uri-list";
    g_free(target);
    if (!ours) return;  // the view's own request
    w->awaiting_uri_list = false;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    const guchar* bytes = gtk_selection_data_get_data(selection);
    gint length = gtk_selection_data_get_length(selection);
    std::vector<std::string> paths;
    if (bytes && length > 0)
      paths = ipc::paths_from_uri_list(
          std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)));
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    if (!paths.empty()) ipc::emit_file_drop(w->shell->bus, w->label, ipc::FileDrop::drop, paths);
  }

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* w = static_cast<Window*>(data);
    Impl* self = w->shell;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    std::string message = text ? text : "";
    g_free(text);
    if (!self->bridge) return;
    std::uint64_t generation = w->generation.load();
    ipc::Caller caller{w->label, w->endpoint};
    // The message is judged by the page that was committed, not by the address
    // the view shows now: that changes as soon as a new load starts, while the
    // page that sent the message may still be running.
    self->bridge->handle_message(caller, w->page_is_ours, message, [self, w, generation](std::string answer) {
      self->deliver(w, generation, std::move(answer));
    });
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto served = assets::serve(*self->context->assets, path ? path : "/", self->csp);
    if (!served) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    auto& page = *served;
    auto* body = new std::string(std::move(page.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, page.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (page.csp) soup_message_headers_append(headers, "Content-Security-Policy", page.csp->c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // A local file for one of our own pages through the asset scheme (images;
  // audio and video come from the media server): only what the local-file
  // scope admits (the recordings folder, the files the user opened or dropped
  // in this run).
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Only our views load pages in this web context; a media element's load
    // may come without its view, but one that names a view must name ours.
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    bool from_ours = view == nullptr;
    for (auto& w : self->windows) from_ours = from_ours || (w->view == view && w->page_is_ours);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<app_config::FileScope::Opened> opened;
    if (from_ours) {
      if (auto file = app_config::local_file_request_path(path ? path : ""))
        opened = app_config::configured_scope().open(*file);
    }
    if (!opened) {
      GError* refused =
          g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "file not in the local-file scope");
      webkit_uri_scheme_request_finish_error(request, refused);
      g_error_free(refused);
      return;
    }
    // The stream reads (and closes) the descriptor of the file that was checked.
    auto size = static_cast<gint64>(opened->size);
    std::string type = app_config::local_file_content_type(opened->path.string());
    GInputStream* in = g_unix_input_stream_new(opened->file.release(), TRUE);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(in, size);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(in);
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    Impl* self = w->shell;
    if (event == WEBKIT_LOAD_COMMITTED) {
      w->loaded = false;
      const char* uri = webkit_web_view_get_uri(w->view);
      w->page_is_ours = navigation::is_our_page(uri ? uri : "", self->origin);
      ++w->generation;
      w->asked_at = 0;
      self->bus.reset_listeners(w->endpoint);
    }
    if (event == WEBKIT_LOAD_FINISHED) {
      w->loaded = true;
      if (w->held_empty && gtk_widget_get_mapped(w->widget)) await_first_frame(w);
    }
    if (event == WEBKIT_LOAD_FINISHED && !w->probed && self->options.scripts && self->options.scripts->after_load) {
      if (auto script = self->options.scripts->after_load(w->label)) {
        w->probed = true;
        webkit_web_view_call_async_javascript_function(w->view, script->c_str(), static_cast<gssize>(script->size()),
                                                       nullptr, nullptr, nullptr, nullptr, &Impl::on_probe_done, self);
      }
    }
  }

  // A page whose web process ended listens to nothing any more; whatever
  // it showed (a live session) is told gone, and the page is loaded again.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<Window*>(data);
    Impl* self = w->shell;
    core::diag::eprintln("The " + w->label + " window's page ended (" +
                         (reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                          : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory"
                                                                               : "stopped") +
                         "); loading it again");
    if (w->hung_timer) g_source_remove(w->hung_timer);
    w->hung_timer = 0;
    w->asked_at = 0;
    ++w->generation;
    self->bus.reset_listeners(w->endpoint);
    self->tell_page_gone(*w);
    if (webkit_web_view_get_uri(view)) webkit_web_view_reload(view);
  }

  void tell_page_gone(const Window& w) {
    if (!page_gone) return;
    try {
      page_gone(w.label);
    } catch (const std::exception& e) {  // a GTK signal callback's root: nothing may unwind through GTK
      core::diag::eprintln(std::string("Ending what the ") + w.label + " window showed failed: " + e.what());
    }
  }

  // A page that has not answered for kHungAfter is ended as one whose process
  // died (and so loaded again); one that answers again before is left alone.
  static void on_responsive_changed(GObject*, GParamSpec*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (webkit_web_view_get_is_web_process_responsive(w->view)) {
      if (w->hung_timer) g_source_remove(w->hung_timer);
      w->hung_timer = 0;
      return;
    }
    if (w->hung_timer) return;
    w->hung_timer = g_timeout_add(static_cast<guint>(kHungAfter.count()), &Impl::on_hung, w);
  }

  static gboolean on_hung(gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->hung_timer = 0;
    if (webkit_web_view_get_is_web_process_responsive(w->view)) return G_SOURCE_REMOVE;
    core::diag::eprintln("The " + w->label + " window's page does not answer; ending it");
    webkit_web_view_terminate_web_process(w->view);
    return G_SOURCE_REMOVE;
  }

  // While pages are watched, each of ours is asked to run a trivial script;
  // one that has not answered for kHungAfterAsked is ended.
  static gboolean on_watch_tick(gpointer data) {
    auto* w = static_cast<Window*>(data);
    Impl* self = w->shell;
    if (!w->page_is_ours || !self->watching_pages || !self->watching_pages()) {
      w->asked_at = 0;
      return G_SOURCE_CONTINUE;
    }
    const gint64 now = g_get_monotonic_time();
    if (w->asked_at == 0) {
      w->asked_at = now;
      webkit_web_view_evaluate_javascript(w->view, "0", -1, nullptr, nullptr, nullptr, &Impl::on_watch_answer,
                                          new std::pair<Window*, std::uint64_t>(w, w->generation.load()));
    } else if (now - w->asked_at >= std::chrono::duration_cast<std::chrono::microseconds>(kHungAfterAsked).count()) {
      w->asked_at = 0;
      core::diag::eprintln("The " + w->label + " window's page does not answer; ending it");
      webkit_web_view_terminate_web_process(w->view);
    }
    return G_SOURCE_CONTINUE;
  }

  static void on_watch_answer(GObject* source, GAsyncResult* res, gpointer data) {
    std::unique_ptr<std::pair<Window*, std::uint64_t>> asked(static_cast<std::pair<Window*, std::uint64_t>*>(data));
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error))
      g_object_unref(value);
    if (error) g_error_free(error);
    if (asked->first->generation.load() == asked->second) asked->first->asked_at = 0;
  }

  static void on_probe_done(GObject* source, GAsyncResult* res, gpointer data) {
    Impl* self = static_cast<Impl*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
    std::string answer;
    if (!value) {
      answer = core::json::write(json{{"error", error ? error->message : "the script failed"}});
      if (error) g_error_free(error);
    } else {
      char* text = jsc_value_to_string(value);
      answer = text ? text : "null";
      g_free(text);
      g_object_unref(value);
    }
    if (self->options.scripts->answered) self->options.scripts->answered(answer);
  }

  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (event->type == GDK_BUTTON_PRESS) {
      w->have_press = true;
      w->press_button = event->button;
      w->press_x = static_cast<gint>(event->x_root);
      w->press_y = static_cast<gint>(event->y_root);
      w->press_time = event->time;
    }
    return FALSE;
  }

  // A window hidden at start gets its page once it is shown or a page asks
  // for it (load_page: the main page does at the end of its start-up), so
  // that the two pages do not load side by side in the one web process.
  static void load_pending_page(Window* w) {
    if (w->pending_uri.empty()) return;
    std::string uri = std::move(w->pending_uri);
    w->pending_uri.clear();
    webkit_web_view_load_uri(w->view, uri.c_str());
  }

  static void on_map(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    load_pending_page(w);
    if (w->held_empty && w->loaded) await_first_frame(w);
  }

  // Shows a window. A see-through one whose page has not drawn yet is mapped
  // with an empty shape (so nothing of it is on the screen, while its page,
  // which the web view only draws into a mapped window, renders) and given
  // its whole shape once the page's first frame is drawn or after
  // kFirstFrameWait.
  static void show_window(Window* w) {
    if (w->see_through && !w->drawn && !w->held_empty) {
      cairo_region_t* nothing = cairo_region_create();
      gtk_widget_shape_combine_region(w->widget, nothing);
      cairo_region_destroy(nothing);
      w->held_empty = true;
      w->first_frame_timer = g_timeout_add(static_cast<guint>(kFirstFrameWait.count()), &Impl::on_first_frame_late, w);
    }
    gtk_widget_show(w->widget);
  }

  static void await_first_frame(Window* w) {
    webkit_web_view_call_async_javascript_function(w->view, kAfterFirstFrame.data(),
                                                   static_cast<gssize>(kAfterFirstFrame.size()), nullptr, nullptr,
                                                   nullptr, nullptr, &Impl::on_first_frame, w);
  }

  static void on_first_frame(GObject* source, GAsyncResult* res, gpointer data) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
    if (value) g_object_unref(value);
    // A page replaced while it was asked has not drawn: its own load asks again.
    if (error) {
      g_error_free(error);
      return;
    }
    reveal(static_cast<Window*>(data));
  }

  static gboolean on_first_frame_late(gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->first_frame_timer = 0;
    reveal(w);
    return G_SOURCE_REMOVE;
  }

  static void reveal(Window* w) {
    if (!w->held_empty) return;
    w->held_empty = false;
    w->drawn = true;
    if (w->first_frame_timer) g_source_remove(w->first_frame_timer);
    w->first_frame_timer = 0;
    gtk_widget_shape_combine_region(w->widget, nullptr);
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    Impl* self = w->shell;
    if (!self->close_handler) return FALSE;
    try {
      return self->close_handler(w->label) ? TRUE : FALSE;
    } catch (const std::exception& e) {  // a GTK signal callback's root: nothing may unwind through GTK
      core::diag::eprintln(std::string("Closing the ") + w->label + " window failed: " + e.what());
      return FALSE;
    }
  }

  // Tells our pages, and no other, where their media elements read local
  // files (the page's assetUrl): a global set before any page script runs
  // that page scripts cannot change.
  void add_media_base_script(WebKitUserContentManager* ucm) {
    if (!media) return;
    std::string source = "Object.defineProperty(window, '" + std::string(kMediaBaseGlobal) +
                         "', { value: " + core::json::write(json(media->base())) + " });";
    add_page_start_script(ucm, source.c_str());
  }

  // A script our pages run before their own.
  void add_page_start_script(WebKitUserContentManager* ucm, const char* source) {
    std::string ours = origin + "/*";
    const char* allow[] = {ours.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  }

  // The pages' web process is told to give memory back once it holds more
  // than a live session needs. Without a limit WebKit measures against the
  // whole machine's memory and never does: a long session with the overlay
  // shown then grows the process by what its collector has not yet freed.
  static WebKitWebContext* new_web_context() {
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(memory, kWebMemoryLimitMb);
    webkit_memory_pressure_settings_set_conservative_threshold(memory, kWebMemoryConservative);
    webkit_memory_pressure_settings_set_strict_threshold(memory, kWebMemoryStrict);
    webkit_memory_pressure_settings_set_poll_interval(memory, kWebMemoryPollSeconds);
    webkit_memory_pressure_settings_set_kill_threshold(memory, 0);
    auto* web = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    return web;
  }

  void create_windows() {
    WebKitWebContext* web = new_web_context();
    register_schemes(web);
    GdkPixbuf* icon = nullptr;
    if (context->window_icon.size() == 32 * 32 * 4)
      icon = gdk_pixbuf_new_from_data(context->window_icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, nullptr,
                                      nullptr);

    for (const auto& cfg : context->config->windows) {
      if (cfg.create) create_window(cfg, web, icon);
    }
    if (icon) g_object_unref(icon);
    std::lock_guard lock(labels_mu);
    labels.clear();
    for (auto& w : windows) labels.push_back(w->label);
  }

  // Our page scheme and the asset scheme, both secure, the first allowed CORS.
  void register_schemes(WebKitWebContext* web) {
    webkit_web_context_register_uri_scheme(web, context->config->page_scheme.c_str(), &Impl::on_scheme_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, context->config->page_scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, context->config->page_scheme.c_str());
    webkit_web_context_register_uri_scheme(web, kAssetScheme, &Impl::on_asset_request, this, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  }

  void create_window(const app_config::WindowConfig& cfg, WebKitWebContext* web, GdkPixbuf* icon) {
    auto w = std::make_unique<Window>();
    w->label = cfg.label;
    w->shell = this;
    w->always_on_top = cfg.always_on_top;
    w->see_through = cfg.transparent;
    GtkWidget* win = new_toplevel(cfg, icon);
    w->widget = win;
    WebKitWebView* view = new_web_view(cfg, web, w.get());
    w->view = view;
    connect_view_signals(view, win, w.get());
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));

    Window* raw = w.get();
    w->endpoint = bus.attach(
        cfg.label, [this, raw](const std::string& message) { deliver(raw, raw->generation.load(), message); });
    std::string uri = origin + "/" + cfg.url;
    if (cfg.visible)
      webkit_web_view_load_uri(view, uri.c_str());
    else
      w->pending_uri = std::move(uri);
    gtk_widget_show(GTK_WIDGET(view));
    if (cfg.visible) show_window(w.get());
    windows.push_back(std::move(w));
  }

  // The window itself, as the configuration describes it.
  static GtkWidget* new_toplevel(const app_config::WindowConfig& cfg, GdkPixbuf* icon) {
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), cfg.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(win), static_cast<gint>(cfg.width), static_cast<gint>(cfg.height));
    if (cfg.min_width || cfg.min_height) {
      GdkGeometry hints{};
      hints.min_width = static_cast<gint>(cfg.min_width.value_or(0));
      hints.min_height = static_cast<gint>(cfg.min_height.value_or(0));
      gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(GTK_WINDOW(win), cfg.resizable);
    gtk_window_set_decorated(GTK_WINDOW(win), cfg.decorations);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), cfg.skip_taskbar);
    gtk_window_set_accept_focus(GTK_WINDOW(win), cfg.focusable);
    gtk_window_set_focus_on_map(GTK_WINDOW(win), cfg.focus);
    gtk_window_set_keep_above(GTK_WINDOW(win), cfg.always_on_top);
    gtk_window_set_keep_below(GTK_WINDOW(win), cfg.always_on_bottom);
    if (cfg.visible_on_all_workspaces) gtk_window_stick(GTK_WINDOW(win));
    if (cfg.center) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
    if (cfg.x && cfg.y) gtk_window_move(GTK_WINDOW(win), static_cast<gint>(*cfg.x), static_cast<gint>(*cfg.y));
    if (icon) gtk_window_set_icon(GTK_WINDOW(win), icon);
    if (cfg.transparent) {
      GdkScreen* screen = gtk_widget_get_screen(win);
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, visual);
      gtk_widget_set_app_paintable(win, TRUE);
    }
    if (cfg.maximized) gtk_window_maximize(GTK_WINDOW(win));
    if (cfg.fullscreen) gtk_window_fullscreen(GTK_WINDOW(win));
    return win;
  }

  // The window's page view, with the message handler and the start scripts
  // of its content manager and the settings of its own.
  WebKitWebView* new_web_view(const app_config::WindowConfig& cfg, WebKitWebContext* web, Window* w) {
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    g_signal_connect(ucm, "script-message-received::parlevo", G_CALLBACK(&Impl::on_script_message), w);
    webkit_user_content_manager_register_script_message_handler(ucm, kMessageHandler);
    add_media_base_script(ucm);
    if (options.scripts && cfg.label == "main" && !options.scripts->main_start.empty()) {
      add_page_start_script(ucm, options.scripts->main_start.c_str());
    }
    // Every view after the first shares the first one's web process: the
    // hidden overlay then costs no second process of its own.
    WebKitWebView* related = windows.empty() ? nullptr : windows.front()->view;
    // Each view is given settings of its own, so how its page is painted
    // is set per window.
    WebKitSettings* settings = webkit_settings_new();
    // A page that changes many times a second composited through GL
    // redraws all its layers on each change, which on a machine whose GL is
    // the software one costs several times what the page itself does;
    // painted directly, a change redraws what it touched.
    if (cfg.label == kDirectlyPaintedWindow)
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    auto* view = WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, "settings",
                                                        settings, "related-view", related, nullptr)
                                         : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web,
                                                        "user-content-manager", ucm, "settings", settings, nullptr));
    g_object_unref(ucm);
    g_object_unref(settings);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, options.scripts.has_value());
    // Without this the pop-up blocker drops a new-window request made without
    // a fresh click (window.open after an await, a target=_blank link from a
    // timer) before the policy below sees it, so the address never reaches
    // the open tool. No second window can come of it: every new-window
    // request is refused in on_decide_policy or on_create.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    // getUserMedia for the voice memo and cloned-voice recorders; who may
    // use it is decided in on_permission_request.
    webkit_settings_set_enable_media_stream(settings, TRUE);
    set_feature(settings, "MediaRecorder", true);
    // Left on, the script engine also collects in the idle part of each
    // frame, on the page's own thread, and with whole-heap collections (see
    // kScriptCollection) that is one almost every frame. Off, it
    // collects beside the page as the page allocates: in a caption flood
    // with the overlay shown the web process spends about a sixth less
    // processor time.
    set_feature(settings, "OpportunisticSweepingAndGarbageCollectionEnabled", false);
    if (cfg.transparent) {
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view, &clear);
    }
    return view;
  }

  void connect_view_signals(WebKitWebView* view, GtkWidget* win, Window* w) {
    g_signal_connect(view, "load-changed", G_CALLBACK(&Impl::on_load_changed), w);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&Impl::on_web_process_terminated), w);
    g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(&Impl::on_responsive_changed), w);
    g_timeout_add(static_cast<guint>(kWatchEvery.count()), &Impl::on_watch_tick, w);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), w);
    g_signal_connect(view, "create", G_CALLBACK(&Impl::on_create), w);
    g_signal_connect(view, "permission-request", G_CALLBACK(&Impl::on_permission_request), w);
    g_signal_connect(view, "drag-motion", G_CALLBACK(&Impl::on_drag_motion), w);
    g_signal_connect(view, "drag-leave", G_CALLBACK(&Impl::on_drag_leave), w);
    g_signal_connect(view, "drag-drop", G_CALLBACK(&Impl::on_drag_drop), w);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(&Impl::on_drag_data_received), w);
    g_signal_connect(view, "button-press-event", G_CALLBACK(&Impl::on_button_press), w);
    g_signal_connect(win, "delete-event", G_CALLBACK(&Impl::on_delete), w);
    g_signal_connect(win, "map", G_CALLBACK(&Impl::on_map), w);
  }

  // ---- window operations (UI thread) --------------------------------------

  // One window operation: the window, its GTK handles and the call's arguments.
  struct WindowCall {
    Impl& shell;
    Window* w;
    GtkWindow* win;
    GdkWindow* gdk;
    int sf;
    std::string_view command;
    const json& args;

    GdkWindowState state() const { return gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0); }
    GdkDisplay* display() const { return gtk_widget_get_display(w->widget); }
    // Sizes and positions in GTK's units from a call's value in `unit`.
    gint to_gtk(double v) const {
      const json* unit = ipc::find_arg(args, "unit");
      bool physical = unit && unit->is_string() && *unit == "physical";
      return static_cast<gint>(std::lround(physical ? v / sf : v));
    }
    // Runs `apply` with the call's boolean "value".
    Reply with_flag(void (*apply)(const WindowCall&, bool)) const {
      const std::optional<bool> value = bool_arg(args, "value");
      if (!value) return Reply::error(ipc::invalid_arg("value", command, "expected a boolean value"));
      apply(*this, *value);
      return Reply();
    }
    Reply position(bool inner) const {
      gint x = 0, y = 0;
      if (gdk && inner) {
        gdk_window_get_origin(gdk, &x, &y);
      } else if (gdk) {
        GdkRectangle r;
        gdk_window_get_frame_extents(gdk, &r);
        x = r.x, y = r.y;
      } else {
        gtk_window_get_position(win, &x, &y);
      }
      return Reply(point(x * sf, y * sf));
    }
    Reply size(bool outer) const {
      gint width = 0, height = 0;
      if (gdk && outer) {
        GdkRectangle r;
        gdk_window_get_frame_extents(gdk, &r);
        width = r.width, height = r.height;
      } else {
        gtk_window_get_size(win, &width, &height);
      }
      return Reply(extent(width * sf, height * sf));
    }
    // The size as {"value": {"width", "height"}} (the page) or at the top
    // (the program's own callers); `min` sets the smallest size instead.
    Reply set_size(bool min) const {
      const json* value = ipc::find_arg(args, "value");
      const json& size = value && value->is_object() ? *value : args;
      auto width = number_arg(size, "width"), height = number_arg(size, "height");
      if (min && !width && !height) {
        gtk_window_set_geometry_hints(win, nullptr, nullptr, static_cast<GdkWindowHints>(0));
        return Reply();
      }
      if (!width || !height || *width < 0 || *height < 0)
        return Reply::error(ipc::invalid_arg("width", command, "expected a width and a height"));
      if (!min) {
        gtk_window_resize(win, std::max(1, to_gtk(*width)), std::max(1, to_gtk(*height)));
      } else {
        GdkGeometry hints{};
        hints.min_width = to_gtk(*width);
        hints.min_height = to_gtk(*height);
        gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
      }
      return Reply();
    }
  };

  using WindowHandler = Reply (*)(const WindowCall&);

  // Every window operation the shell answers, by its declared command: a
  // table of one row per operation, longer than a screen for that reason.
  static const commands::WindowHandlers<WindowHandler>& window_handlers() {
    using C = commands::WindowCommand;
    using Call = const WindowCall&;
    static const auto handlers = commands::window_handlers<WindowHandler>({
        {C::ScaleFactor, [](Call c) { return Reply(json(c.sf)); }},
        {C::InnerPosition, [](Call c) { return c.position(true); }},
        {C::OuterPosition, [](Call c) { return c.position(false); }},
        {C::InnerSize, [](Call c) { return c.size(false); }},
        {C::OuterSize, [](Call c) { return c.size(true); }},
        {C::IsVisible, [](Call c) { return Reply(json(static_cast<bool>(gtk_widget_get_visible(c.w->widget)))); }},
        {C::IsFocused, [](Call c) { return Reply(json(static_cast<bool>(gtk_window_is_active(c.win)))); }},
        {C::IsMinimized, [](Call c) { return Reply(json((c.state() & GDK_WINDOW_STATE_ICONIFIED) != 0)); }},
        {C::IsMaximized, [](Call c) { return Reply(json(static_cast<bool>(gtk_window_is_maximized(c.win)))); }},
        {C::IsFullscreen, [](Call c) { return Reply(json((c.state() & GDK_WINDOW_STATE_FULLSCREEN) != 0)); }},
        {C::IsAlwaysOnTop, [](Call c) { return Reply(json(c.w->always_on_top)); }},
        {C::IsResizable, [](Call c) { return Reply(json(static_cast<bool>(gtk_window_get_resizable(c.win)))); }},
        {C::IsDecorated, [](Call c) { return Reply(json(static_cast<bool>(gtk_window_get_decorated(c.win)))); }},
        {C::Title,
         [](Call c) { return Reply(json(gtk_window_get_title(c.win) ? gtk_window_get_title(c.win) : "")); }},
        {C::CurrentMonitor,
         [](Call c) {
           return Reply(c.gdk ? monitor_json(gdk_display_get_monitor_at_window(c.display(), c.gdk)) : json());
         }},
        {C::PrimaryMonitor,
         [](Call c) {
           GdkMonitor* m = gdk_display_get_primary_monitor(c.display());
           if (!m && gdk_display_get_n_monitors(c.display()) > 0) m = gdk_display_get_monitor(c.display(), 0);
           return Reply(monitor_json(m));
         }},
        {C::AvailableMonitors,
         [](Call c) {
           json out = json::array();
           for (int i = 0; i < gdk_display_get_n_monitors(c.display()); ++i)
             out.push_back(monitor_json(gdk_display_get_monitor(c.display(), i)));
           return Reply(out);
         }},
        {C::GetAllWindows,
         [](Call c) {
           json out = json::array();
           for (auto& other : c.shell.windows) out.push_back(other->label);
           return Reply(out);
         }},
        {C::Show,
         [](Call c) {
           show_window(c.w);
           return Reply();
         }},
        {C::Hide,
         [](Call c) {
           gtk_widget_hide(c.w->widget);
           return Reply();
         }},
        {C::LoadPage,
         [](Call c) {
           load_pending_page(c.w);
           return Reply();
         }},
        {C::Close,
         [](Call c) {
           gtk_window_close(c.win);
           return Reply();
         }},
        {C::Minimize,
         [](Call c) {
           gtk_window_iconify(c.win);
           return Reply();
         }},
        {C::Unminimize,
         [](Call c) {
           gtk_window_deiconify(c.win);
           return Reply();
         }},
        {C::SetFocus,
         [](Call c) {
           gtk_window_present_with_time(c.win, GDK_CURRENT_TIME);
           return Reply();
         }},
        {C::Center,
         [](Call c) {
           GdkMonitor* m = c.gdk ? gdk_display_get_monitor_at_window(c.display(), c.gdk)
                                 : gdk_display_get_primary_monitor(c.display());
           if (!m && gdk_display_get_n_monitors(c.display()) > 0) m = gdk_display_get_monitor(c.display(), 0);
           if (!m) return Reply::error("no monitor to centre the window on");
           GdkRectangle work;
           gdk_monitor_get_workarea(m, &work);
           gint width = 0, height = 0;
           gtk_window_get_size(c.win, &width, &height);
           gtk_window_move(c.win, work.x + (work.width - width) / 2, work.y + (work.height - height) / 2);
           return Reply();
         }},
        {C::SetAlwaysOnTop,
         [](Call c) {
           return c.with_flag([](Call c, bool on) {
             gtk_window_set_keep_above(c.win, on);
             c.w->always_on_top = on;
           });
         }},
        {C::SetFullscreen,
         [](Call c) {
           return c.with_flag([](Call c, bool on) { on ? gtk_window_fullscreen(c.win) : gtk_window_unfullscreen(c.win); });
         }},
        {C::SetResizable,
         [](Call c) { return c.with_flag([](Call c, bool on) { gtk_window_set_resizable(c.win, on); }); }},
        {C::SetVisibleOnAllWorkspaces,
         [](Call c) {
           return c.with_flag([](Call c, bool on) { on ? gtk_window_stick(c.win) : gtk_window_unstick(c.win); });
         }},
        {C::SetIgnoreCursorEvents,
         [](Call c) {
           return c.with_flag([](Call c, bool on) {
             if (!c.gdk) return;
             if (on) {
               cairo_region_t* empty = cairo_region_create();
               gdk_window_input_shape_combine_region(c.gdk, empty, 0, 0);
               cairo_region_destroy(empty);
             } else {
               gdk_window_input_shape_combine_region(c.gdk, nullptr, 0, 0);
             }
           });
         }},
        {C::SetSize, [](Call c) { return c.set_size(false); }},
        {C::SetMinSize, [](Call c) { return c.set_size(true); }},
        {C::SetPosition,
         [](Call c) {
           auto x = number_arg(c.args, "x"), y = number_arg(c.args, "y");
           if (!x || !y) return Reply::error(ipc::invalid_arg("x", c.command, "expected x and y"));
           gtk_window_move(c.win, c.to_gtk(*x), c.to_gtk(*y));
           return Reply();
         }},
        {C::StartDragging,
         [](Call c) {
           if (!c.w->have_press) return Reply::error("no mouse button is pressed on the window");
           gtk_window_begin_move_drag(c.win, static_cast<gint>(c.w->press_button), c.w->press_x, c.w->press_y,
                                      c.w->press_time);
           return Reply();
         }},
        {C::StartResizeDragging,
         [](Call c) {
           if (!c.w->have_press) return Reply::error("no mouse button is pressed on the window");
           static const std::pair<const char*, GdkWindowEdge> kEdges[] = {{"North", GDK_WINDOW_EDGE_NORTH},
                                                                          {"South", GDK_WINDOW_EDGE_SOUTH},
                                                                          {"East", GDK_WINDOW_EDGE_EAST},
                                                                          {"West", GDK_WINDOW_EDGE_WEST},
                                                                          {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST},
                                                                          {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
                                                                          {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST},
                                                                          {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST}};
           const json* dir = ipc::find_arg(c.args, "direction");
           for (const auto& [name, edge] : kEdges) {
             if (dir && dir->is_string() && *dir == name) {
               gtk_window_begin_resize_drag(c.win, edge, static_cast<gint>(c.w->press_button), c.w->press_x,
                                            c.w->press_y, c.w->press_time);
               return Reply();
             }
           }
           return Reply::error(ipc::invalid_arg("direction", c.command, "unknown resize direction"));
         }},
        // Above other windows as far as the window manager lets one
        // (_NET_WM_STATE_ABOVE), on every workspace (_NET_WM_STATE_STICKY), and
        // left out of the taskbar, the pager and so the window cycle.
        {C::KeepOverlayLevel,
         [](Call c) {
           gtk_window_set_keep_above(c.win, TRUE);
           c.w->always_on_top = true;
           gtk_window_stick(c.win);
           gtk_window_set_skip_taskbar_hint(c.win, TRUE);
           gtk_window_set_skip_pager_hint(c.win, TRUE);
           return Reply();
         }},
    });
    return handlers;
  }

  std::optional<Reply> window_call(std::string_view label, commands::WindowCommand command, const json& args) {
    Window* w = find(label);
    if (!w) return Reply::error("window not found: " + std::string(label));
    const WindowHandler handler = window_handlers()[static_cast<std::size_t>(command)];
    if (!handler) return std::nullopt;
    const WindowCall call{*this,
                          w,
                          GTK_WINDOW(w->widget),
                          gtk_widget_get_window(w->widget),
                          gtk_widget_get_scale_factor(w->widget),
                          commands::window_command_name(command),
                          args};
    return handler(call);
  }
};

namespace {

class GtkWindowOps : public commands::WindowOps {
 public:
  explicit GtkWindowOps(Shell::Impl& shell) : shell_(shell) {}
  std::vector<std::string> labels() override {
    std::lock_guard lock(shell_.labels_mu);
    return shell_.labels;
  }

 protected:
  std::optional<Reply> run(std::string_view label, commands::WindowCommand command, const json& args) override {
    return shell_.on_main(
        [this, label = std::string(label), command, args] { return shell_.window_call(label, command, args); });
  }

 private:
  Shell::Impl& shell_;
};

// A file dialog's options as the page sends them.
struct DialogOptions {
  std::string title;
  std::string default_path;
  bool directory = false;
  bool multiple = false;
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;  // name, extensions
};

DialogOptions read_dialog_options(const json& args) {
  DialogOptions o;
  const json* options = ipc::find_arg(args, "options");
  const json& src = options && options->is_object() ? *options : args;
  if (const json* t = ipc::find_arg(src, "title"); t && t->is_string()) o.title = t->get<std::string>();
  if (const json* p = ipc::find_arg(src, "defaultPath"); p && p->is_string()) o.default_path = p->get<std::string>();
  o.directory = bool_arg(src, "directory").value_or(false);
  o.multiple = bool_arg(src, "multiple").value_or(false);
  if (const json* filters = ipc::find_arg(src, "filters"); filters && filters->is_array()) {
    for (const auto& f : *filters) {
      if (!f.is_object()) continue;
      std::string name = f.contains("name") && f["name"].is_string() ? f["name"].get<std::string>() : "";
      std::vector<std::string> exts;
      if (f.contains("extensions") && f["extensions"].is_array())
        for (const auto& e : f["extensions"])
          if (e.is_string()) exts.push_back(e.get<std::string>());
      o.filters.emplace_back(name, std::move(exts));
    }
  }
  return o;
}

// A file dialog as the page's options describe it, modal over `parent`.
GtkFileChooserNative* new_file_chooser(GtkWindow* parent, bool save, const DialogOptions& options) {
  GtkFileChooserAction action = save                ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(),
                                                             parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, !save && options.multiple);
  for (const auto& [name, exts] : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name.c_str());
    for (const auto& e : exts) gtk_file_filter_add_pattern(filter, e == "*" ? "*" : ("*." + e).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  if (!options.default_path.empty()) {
    if (g_file_test(options.default_path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, options.default_path.c_str());
    } else {
      gchar* dir = g_path_get_dirname(options.default_path.c_str());
      gchar* base = g_path_get_basename(options.default_path.c_str());
      if (g_path_is_absolute(options.default_path.c_str())) gtk_file_chooser_set_current_folder(chooser, dir);
      if (save) gtk_file_chooser_set_current_name(chooser, base);
      g_free(dir);
      g_free(base);
    }
  }
  return dialog;
}

// A shown file dialog's caller, waiting for its answer.
struct PendingDialog {
  std::shared_ptr<std::promise<json>> done;
  bool save, multiple, directory;
};

// Answers the caller with the chosen path (or paths, or null) and records a
// chosen path for the pages' file scope; frees the dialog.
void on_dialog_response(GtkNativeDialog* d, gint response, gpointer data) {
  auto* p = static_cast<PendingDialog*>(data);
  json result;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
    json paths = json::array();
    for (GSList* f = files; f; f = f->next) {
      paths.push_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
    if (!paths.empty()) result = p->multiple ? paths : paths[0];
    if (p->save && result.is_string()) core::chosen_paths::record_user_chosen_path(result.get<std::string>());
    // Files picked to open may be read by the pages (the local-file scope).
    if (!p->save && !p->directory)
      for (const auto& path : paths) core::chosen_paths::record_user_opened_path(path.get<std::string>());
  }
  p->done->set_value(result);
  delete p;
  g_object_unref(d);
}

}  // namespace

bool Shell::init_toolkit(int* argc, char*** argv) {
  g_set_prgname("parlevo");
  // Before anything starts a web process; a value set by hand is kept.
  for (const auto& [name, value] : kScriptCollection) g_setenv(name.data(), value.data(), FALSE);
  return gtk_init_check(argc, argv);
}

Shell::Shell(ipc::EventBus& bus, Options options) : impl_(std::make_unique<Impl>(bus, std::move(options))) {
  impl_->ops = std::make_unique<GtkWindowOps>(*impl_);
}

Shell::~Shell() = default;

void Shell::post_main(std::function<void()> task) { impl_->post(std::move(task)); }

commands::WindowOps& Shell::windows() { return *impl_->ops; }

void Shell::set_close_handler(std::function<bool(std::string_view)> handler) {
  impl_->close_handler = std::move(handler);
}

void Shell::set_setup(std::function<void()> setup) { impl_->setup = std::move(setup); }

void Shell::set_page_gone_handler(std::function<void(std::string_view)> handler, std::function<bool()> watching) {
  impl_->page_gone = std::move(handler);
  impl_->watching_pages = std::move(watching);
}

ipc::ServiceFn Shell::window_service() { return ipc::window_service(*impl_->ops); }

ipc::ServiceFn Shell::dialog_service() {
  return [this](std::string_view command, const json& args, const ipc::Caller& caller) -> std::optional<Reply> {
    if (command != "open" && command != "save") return std::nullopt;
    bool save = command == "save";
    DialogOptions options = read_dialog_options(args);
    auto done = std::make_shared<std::promise<json>>();
    auto answer = done->get_future();
    Impl* impl = impl_.get();
    impl->post([impl, save, options, done, parent_label = caller.window] {
      Window* parent = impl->find(parent_label);
      GtkFileChooserNative* dialog = new_file_chooser(parent ? GTK_WINDOW(parent->widget) : nullptr, save, options);
      auto* pending = new PendingDialog{done, save, !save && options.multiple, options.directory};
      g_signal_connect(dialog, "response", G_CALLBACK(&on_dialog_response), pending);
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    });
    return Reply(answer.get());
  };
}

ipc::ServiceFn Shell::notification_service() {
  return [this](std::string_view command, const json& args, const ipc::Caller&) -> std::optional<Reply> {
    if (command == "is_permission_granted") return Reply(json(true));
    if (command == "request_permission" || command == "permission_state") return Reply(json("granted"));
    if (command != "notify" && command != "show") return std::nullopt;
    const json* options = ipc::find_arg(args, "options");
    const json& src = options && options->is_object() ? *options : args;
    const json* title = ipc::find_arg(src, "title");
    if (!title || !title->is_string())
      return Reply::error(ipc::invalid_arg("title", command, "missing required key title"));
    const json* body = ipc::find_arg(src, "body");
    const json* icon = ipc::find_arg(src, "icon");
    static std::once_flag once;
    std::string app_name = impl_->context ? impl_->context->package.name : "Parlevo";
    std::call_once(once, [&] { notify_init(app_name.c_str()); });
    NotifyNotification* n =
        notify_notification_new(title->get_ref<const std::string&>().c_str(),
                                body && body->is_string() ? body->get_ref<const std::string&>().c_str() : nullptr,
                                icon && icon->is_string() ? icon->get_ref<const std::string&>().c_str() : nullptr);
    GError* error = nullptr;
    bool shown = notify_notification_show(n, &error);
    g_object_unref(n);
    if (!shown) {
      std::string text = "failed to show notification: " + std::string(error ? error->message : "unknown error");
      if (error) g_error_free(error);
      return Reply::error(text);
    }
    return Reply();
  };
}

core::Status Shell::request_restart() {
  if (impl_->restarting.exchange(true)) return core::ok_status();
  Impl* impl = impl_.get();
  impl->post([impl] {
    std::vector<char*> argv;
    for (auto& a : impl->options.argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    execv("/proc/self/exe", argv.data());
    core::diag::eprintln(std::string("Failed to restart: ") + std::strerror(errno));
    impl->restarting = false;
  });
  return core::ok_status();
}

int Shell::run(const app_config::AppContext& context, ipc::Bridge& bridge) {
  Impl& impl = *impl_;
  impl.context = &context;
  impl.bridge = &bridge;
  impl.origin = context.config->page_origin();
  try {
    impl.media = std::make_unique<MediaServer>();
  } catch (const std::exception& e) {  // Boost.Asio's acceptor set-up and std::thread report by throwing
    core::diag::eprintln(std::string("Local audio and video cannot be served: ") + e.what());
  }
  impl.csp = context.config->csp_text(impl.media ? impl.media->origin() : std::string());
  impl.main_thread = std::this_thread::get_id();
  impl.create_windows();
  impl.post([&impl] {
    if (impl.setup) impl.setup();
  });
  auto quit_on_signal = +[](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGTERM, quit_on_signal, nullptr);
  g_unix_signal_add(SIGINT, quit_on_signal, nullptr);
  gtk_main();
  return 0;
}

void Shell::quit() {
  impl_->post([] { gtk_main_quit(); });
}

}  // namespace parlevo::platform::shell
