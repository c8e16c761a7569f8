#include "testhost/probes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "core/diag.h"
#include "core/fs.h"
#include "core/json.h"
#include "core/paths.h"

namespace parlevo::testhost {

namespace {

using nlohmann::json;

// `bridge` asks a few commands in the main page; `navigation` tries to take
// the main page elsewhere (and takes a dropped link); `overlay_navigation`
// tries the same in the overlay's page, without the drop (that window stays
// hidden); `overlay` steps both pages through the overlay's window commands.
// `startup` answers once the main page has finished its own start-up, so a
// test acts only after the page's start-up calls; `overlay_captions` shows
// the overlay and starts a cloud session for it to caption; `media` records
// from the default microphone in the main page; `file_drop` waits for files
// dragged onto the main window and answers with the dropped paths;
// `media_duration` has the main page read the length of "probe.wav" in the
// recordings folder and of "outside.wav" beside that folder, load the image
// "still.png" of that folder, then play "screen.mp4" of it in the history's
// video block. `script` runs the test's own probe in the main page, and its
// start script there before the page's own scripts.
enum class Probe {
  none,
  bridge,
  navigation,
  overlay,
  overlay_navigation,
  startup,
  overlay_captions,
  media,
  file_drop,
  media_duration,
  script
};

// The probes the X11 tests run in the pages (see probes.h).
constexpr const char* kBridgeProbe = R"JS(
for (let i = 0; i < 100 && !window.__PARLEVO_IPC__; i += 1) await new Promise((r) => setTimeout(r, 100));
const ipc = window.__PARLEVO_IPC__;
if (!ipc) return JSON.stringify({ error: 'bridge not installed', page: String(location.href) });
// Answers once the page's own start-up is over, so what the test sees next is
// the finished page.
for (let i = 0; i < 600 && document.documentElement.dataset.startup !== 'done'; i += 1)
  await new Promise((r) => setTimeout(r, 100));
const out = { startup: document.documentElement.dataset.startup ?? 'unfinished' };
try { out.settings = await ipc.invoke('load_settings', {}); } catch (e) { out.settingsError = String(e); }
try { await ipc.invoke('no_such_command', {}); out.unknown = 'resolved'; } catch (e) { out.unknown = String(e); }
try { out.scale = await ipc.invoke('plugin:window|scale_factor', {}); } catch (e) { out.scale = String(e); }
try { await ipc.invoke('plugin:window|hide', {}); out.hide = 'resolved'; } catch (e) { out.hide = String(e); }
return JSON.stringify(out);
)JS";

// Waits for the main page's start-up to finish (it marks the document).
constexpr const char* kStartupProbe = R"JS(
for (let i = 0; i < 600 && document.documentElement.dataset.startup !== 'done'; i += 1)
  await new Promise((r) => setTimeout(r, 100));
return JSON.stringify({ startup: document.documentElement.dataset.startup ?? 'unfinished' });
)JS";

// Tries to take the page elsewhere in every way a page can; answers with the
// address the page is on at the end (only reached when the page stayed).
// `withDrop` (set in front of it) adds a link dropped onto the page.
constexpr const char* kNavigationProbe = R"JS(
// Each try gets time for its decision: a later navigation cancels one still pending.
const pause = () => new Promise((r) => setTimeout(r, 1000));
const start = String(location.href);
const click = (href, target) => {
  const a = document.createElement('a');
  a.href = href;
  if (target) a.target = target;
  a.textContent = href;
  document.body.appendChild(a);
  a.click();
  a.remove();
};
click('https://example.invalid/clicked-link');
await pause();
click('https://example.invalid/new-window-link', '_blank');
await pause();
location.href = 'https://example.invalid/script-location';
await pause();
const opened = window.open('http://example.invalid/window-open');
await pause();
for (const away of ['about:blank', 'file:///etc/hostname', 'parlevo-app://elsewhere.invalid/index.html', 'mailto:a@example.invalid']) {
  location.href = away;
  await pause();
}
// New-window requests for anything but a web address: refused, not opened.
window.open('index.html');
await pause();
window.open('file:///etc/hostname');
await pause();
click('mailto:a@example.invalid', '_blank');
await pause();
// Then something dragged in from outside: the test drags a link onto the page
// once it sees this line, and the answer waits until it has been dropped.
let dragged = false;
if (withDrop) {
  const dropped = new Promise((r) => {
    window.addEventListener('dragenter', () => {
      if (!dragged) setTimeout(r, 4000);
      dragged = true;
    }, true);
    window.addEventListener('drop', r, true);
    setTimeout(r, 15000);
  });
  console.log('PARLEVO_PROBE_DRAG_NOW');
  await dropped;
  await pause();
}
await pause();
return JSON.stringify({ start, page: String(location.href), windowOpen: opened === null ? 'none' : 'a window', dragged });
)JS";

// The overlay probe: the main page and the overlay page each take their part
// of the overlay's window commands, one step at a time. Each step prints
// "PARLEVO_STEP <name> <details>" and waits until the test has looked and
// sized the page's window to the width it names, so that nothing depends on
// timing. Both halves open with the same few helpers: wait for the bridge,
// wait for a width, print a step.
constexpr const char* kOverlayProbeStart = R"JS(
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
for (let i = 0; i < 100 && !window.__PARLEVO_IPC__; i += 1) await sleep(100);
const ipc = window.__PARLEVO_IPC__;
if (!ipc) return JSON.stringify({ error: 'bridge not installed' });
const until = async (width) => { while (window.innerWidth !== width) await sleep(100); };
const step = (name, details) => console.log('PARLEVO_STEP ' + name + ' ' + JSON.stringify(details ?? {}));
)JS";

constexpr const char* kOverlayProbeMain = R"JS(
let pressed = null;
window.addEventListener('mousedown', (e) => {
  pressed = { x: e.screenX, y: e.screenY };
  e.preventDefault();
  e.stopPropagation();
}, true);
const out = {};
try {
  await sleep(1500);  // after the page's own start-up calls
  await ipc.invoke('set_overlay_visibility', { visible: true });
  step('shown');
  await until(1101);
  const before = pressed;  // a click on the overlay before click-through: not ours
  pressed = null;
  out.cover = await ipc.invoke('set_overlay_cover_screen', { enabled: true });
  step('cover', { pressed: before });
  await until(1102);
  out.uncover = await ipc.invoke('set_overlay_cover_screen', { enabled: false });
  await ipc.invoke('set_overlay_click_through', { enabled: true });
  step('click-through');
  await until(1103);
  // The click reaches the page on its own path: it may come in after the resize that follows it.
  for (let i = 0; i < 50 && !pressed; i += 1) await sleep(100);
  step('pressed', { pressed });
  await ipc.invoke('set_overlay_click_through', { enabled: false });
  step('main-done');
} catch (e) {
  out.error = String(e);
  step('failed', out);
}
return JSON.stringify(out);
)JS";

constexpr const char* kOverlayProbeOverlay = R"JS(
const out = {};
try {
  await until(777);
  out.unpinned = await ipc.invoke('set_overlay_pinned', { pinned: false });
  step('unpinned');
  await until(778);
  out.pinned = await ipc.invoke('set_overlay_pinned', { pinned: true });
  out.band = await ipc.invoke('show_overlay_full_width', {});
  step('band', out);
  await until(1919);
  out.floating = await ipc.invoke('show_overlay_full_width', {});
  step('overlay-done', out);
} catch (e) {
  out.error = String(e);
  step('failed', out);
}
return JSON.stringify(out);
)JS";

// The captions probe: the main page shows the overlay and starts a cloud
// session with the ticket "probe-ticket"; the overlay page renders what the
// session sends. Printed steps as in the overlay probe.
constexpr const char* kCaptionsProbeMain = R"JS(
const out = {};
try {
  await sleep(1500);  // after the page's own start-up hides the overlay
  await ipc.invoke('set_overlay_visibility', { visible: true });
  await ipc.invoke('start_session', { token: 'probe-ticket' });
  step('session');
} catch (e) {
  out.error = String(e);
  step('failed', out);
}
return JSON.stringify(out);
)JS";

// Records a second and a half from the default microphone the way the voice
// memo recorder does (16 kHz into a 4,096-sample script processor), then a
// second with the media recorder as the cloned-voice recorder does.
constexpr const char* kMediaProbe = R"JS(
const out = { page: String(location.href) };
try {
  const stream = await navigator.mediaDevices.getUserMedia({ audio: { sampleRate: 16000, channelCount: 1, echoCancellation: false, noiseSuppression: false } });
  const context = new AudioContext({ sampleRate: 16000 });
  const source = context.createMediaStreamSource(stream);
  const processor = context.createScriptProcessor(4096, 1, 1);
  out.samples = 0;
  out.peak = 0;
  processor.onaudioprocess = (e) => {
    const data = e.inputBuffer.getChannelData(0);
    out.samples += data.length;
    for (const v of data) out.peak = Math.max(out.peak, Math.abs(v));
  };
  source.connect(processor);
  processor.connect(context.destination);
  await new Promise((r) => setTimeout(r, 1500));
  out.rate = context.sampleRate;
  // The cloned-voice recorder's way: the media recorder in its own format.
  const recorder = new MediaRecorder(stream);
  out.recorderBytes = 0;
  recorder.ondataavailable = (e) => { out.recorderBytes += e.data.size; };
  const stopped = new Promise((r) => { recorder.onstop = r; });
  recorder.start(250);
  await new Promise((r) => setTimeout(r, 1000));
  recorder.stop();
  await stopped;
  out.recorderType = recorder.mimeType;
  for (const track of stream.getTracks()) track.stop();
  await context.close();
} catch (e) {
  out.error = String(e);
}
return JSON.stringify(out);
)JS";

// Files dragged onto the main window: the page hears the shell's drag events
// and answers with the dropped paths.
constexpr const char* kFileDropProbe = R"JS(
const out = { page: String(location.href), entered: false, left: false };
try {
  const { listen } = await import('/shared/bridge.js');
  const dropped = new Promise((resolve) => {
    listen('file-drop://drop', (e) => resolve(e.payload.paths));
    setTimeout(() => resolve(null), 20000);
  });
  await listen('file-drop://enter', () => { out.entered = true; });
  await listen('file-drop://leave', () => { out.left = true; });
  await new Promise((r) => setTimeout(r, 500));
  console.log('PARLEVO_PROBE_DRAG_NOW');
  out.paths = await dropped;
} catch (e) {
  out.error = String(e);
}
return JSON.stringify(out);
)JS";

// Local media in the main page the way the front end reads them
// (`mediaFolder` is set in front of it): the file flow's length of
// "probe.wav" in the recordings folder and of "outside.wav" beside it, the
// width of the image "still.png" there, then the history's video block
// playing "screen.mp4" over the page (muted).
constexpr const char* kMediaDurationProbe = R"JS(
const out = { page: String(location.href) };
try {
  for (let i = 0; i < 600 && document.documentElement.dataset.startup !== 'done'; i += 1)
    await new Promise((r) => setTimeout(r, 100));
  const shared = await import('/shared/index.js');
  const { probeMediaDuration } = await import('/main/files/media.js');
  const { createHistoryVideo } = await import('/main/screen-recording/history-video.js');
  const inside = mediaFolder + '/probe.wav';
  out.url = shared.assetUrl(inside);
  window.__PARLEVO_MEDIA_BASE__ = 'http://example.invalid';
  out.urlAfterChange = shared.assetUrl(inside);
  out.inside = await probeMediaDuration(inside);
  out.outside = await probeMediaDuration(mediaFolder.slice(0, mediaFolder.lastIndexOf('/')) + '/outside.wav');
  // Images keep the asset scheme.
  out.imageWidth = await new Promise((resolve) => {
    const image = new Image();
    image.onload = () => resolve(image.naturalWidth);
    image.onerror = () => resolve(null);
    image.src = 'asset://localhost/' + encodeURIComponent(mediaFolder + '/still.png');
  });

  const entry = { recordingId: 'probe', filePath: mediaFolder + '/screen.mp4', durationMs: 4000, fileSize: 250000, cloudStatus: 'none' };
  const tokens = [
    { text: 'The screen recording plays in the history.', startMs: 0, endMs: 1500, speaker: '1' },
    { text: 'Each line follows the player.', startMs: 2500, endMs: 3800, speaker: '2' },
  ];
  const render = createHistoryVideo({
    invoke: async (command) => (command === 'screen_recording_for_history' ? entry : { finalTokens: tokens }),
    t: (key) => shared.translate(key),
    format: (key, values) => shared.formatMessage(key, values),
    locale: () => shared.getUiLanguage(),
    toast: () => {},
    confirm: async () => false,
    assetUrl: shared.assetUrl,
    userAgent: () => navigator.userAgent,
  });
  const sheet = document.createElement('div');
  sheet.style.cssText = 'position:fixed;inset:40px 60px auto 60px;z-index:2147483647;background:var(--bg-primary, #fff);padding:16px;border-radius:12px;box-shadow:0 8px 32px rgba(0,0,0,.25)';
  document.body.append(sheet);
  await render(sheet, 'probe-session');
  const video = sheet.querySelector('video');
  video.muted = true;
  await new Promise((resolve) => {
    if (video.readyState >= 1) resolve();
    video.addEventListener('loadedmetadata', resolve, { once: true });
    video.addEventListener('error', resolve, { once: true });
    setTimeout(resolve, 10000);
  });
  out.videoError = video.error ? video.error.code : null;
  out.videoDuration = Number.isFinite(video.duration) ? Math.round(video.duration * 1000) : null;
  out.videoWidth = video.videoWidth;
  if (!video.error) {
    // Paused inside the first line's time, before the second line starts at 2.5 s, even when a busy
    // machine runs the page's timers late; the line follows the player's time updates a moment later.
    video.addEventListener('timeupdate', () => { if (video.currentTime >= 1.5) video.pause(); });
    await video.play();
    const active = () => sheet.querySelector('.screen-video-line.is-active .screen-video-original');
    for (let i = 0; i < 300 && (video.currentTime < 1.5 || !active()); i += 1) await new Promise((r) => setTimeout(r, 100));
  }
  out.played = Math.round(video.currentTime * 1000);
  out.activeLine = sheet.querySelector('.screen-video-line.is-active .screen-video-original')?.textContent ?? null;
} catch (e) {
  out.error = String(e);
}
return JSON.stringify(out);
)JS";

// Joins the parts of a script (a std::string + chain here trips GCC 12's
// array-bounds warning, a false one).
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out.append(part);
  return out;
}

// The script of `probe` for the page of `label`, or none when this probe
// leaves that page alone; `main` is the test's own for Probe::script.
std::optional<std::string> probe_script(Probe probe, const std::string& main, std::string_view label) {
  switch (probe) {
    case Probe::bridge:
      if (label == "main") return std::string(kBridgeProbe);
      break;
    case Probe::navigation:
      if (label == "main") return joined({"const withDrop = true;\n", kNavigationProbe});
      break;
    case Probe::overlay_navigation:
      if (label == "overlay") return joined({"const withDrop = false;\n", kNavigationProbe});
      break;
    case Probe::overlay:
      if (label == "main") return joined({kOverlayProbeStart, kOverlayProbeMain});
      if (label == "overlay") return joined({kOverlayProbeStart, kOverlayProbeOverlay});
      break;
    case Probe::media:
      if (label == "main") return std::string(kMediaProbe);
      break;
    case Probe::file_drop:
      if (label == "main") return std::string(kFileDropProbe);
      break;
    case Probe::media_duration:
      if (label == "main")
        return joined({"const mediaFolder = ", core::json::write(json(core::paths::recordings_dir().string())), ";\n",
                       kMediaDurationProbe});
      break;
    case Probe::startup:
      if (label == "main") return std::string(kStartupProbe);
      break;
    case Probe::overlay_captions:
      if (label == "main") return joined({kOverlayProbeStart, kCaptionsProbeMain});
      break;
    case Probe::script:
      if (label == "main") return main;
      break;
    case Probe::none:
      break;
  }
  return std::nullopt;
}

Probe probe_named(std::string_view name) {
  if (name == "1") return Probe::bridge;
  if (name == "navigation") return Probe::navigation;
  if (name == "overlay") return Probe::overlay;
  if (name == "overlay-navigation") return Probe::overlay_navigation;
  if (name == "media") return Probe::media;
  if (name == "file-drop") return Probe::file_drop;
  if (name == "media-duration") return Probe::media_duration;
  if (name == "startup") return Probe::startup;
  if (name == "overlay-captions") return Probe::overlay_captions;
  if (name == "script") return Probe::script;
  return Probe::none;
}

}  // namespace

bool add_probe(platform::shell::Shell::Options& options) {
  const char* name = std::getenv("PARLEVO_SMOKE_PROBE");
  const Probe probe = probe_named(name ? name : "");
  if (probe == Probe::none) return true;
  platform::shell::Shell::PageScripts scripts;
  std::string main;
  if (probe == Probe::script) {
    const char* main_file = std::getenv("PARLEVO_SMOKE_PROBE_SCRIPT");
    const char* start_file = std::getenv("PARLEVO_SMOKE_PROBE_START");
    // The main script is required, the start script optional.
    auto main_script = main_file ? core::fs::read_file(main_file) : core::err(core::fs::file_error(ENOENT));
    auto start_script = start_file ? core::fs::read_file(start_file) : std::string();
    if (!main_script || !start_script) {
      core::diag::eprintln(
          "The probe scripts named by PARLEVO_SMOKE_PROBE_SCRIPT and PARLEVO_SMOKE_PROBE_START cannot be read");
      return false;
    }
    main = std::move(main_script).value();
    scripts.main_start = std::move(start_script).value();
  }
  scripts.after_load = [probe, main = std::move(main)](std::string_view label) {
    return probe_script(probe, main, label);
  };
  scripts.answered = [](const std::string& answer) {
    std::printf("PARLEVO_PROBE %s\n", answer.c_str());
    std::fflush(stdout);
  };
  options.scripts = std::move(scripts);
  return true;
}

}  // namespace parlevo::testhost
