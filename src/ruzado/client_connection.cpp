// One connection attempt of a cloud session and the handling of every message
// the service sends on it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <thread>

#include "core/events.h"
#include "core/json.h"
#include "core/text.h"
#include "recording/wav_recorder.h"
#include "ruzado/client.h"
#include "ruzado/client_socket.h"
#include "ruzado/context.h"
#include "ruzado/init_message.h"
#include "ruzado/protocol.h"
#include "ruzado/session_capture.h"
#include "ruzado/session_events.h"
#include "ruzado/session_feedback.h"
#include "ruzado/session_inbox.h"

namespace parlevo::ruzado::client {
namespace {

using Clock = std::chrono::steady_clock;
using Kind = SessionError::Kind;
using state::SessionCommand;

constexpr const char* kKeepaliveFrame = "{\"type\":\"keepalive\"}";
constexpr const char* kFinalizeFrame = "{\"type\":\"finalize\"}";
constexpr std::chrono::milliseconds kCloseReplyWait{1000};
// How long a failed send waits for the close frame that explains it.
constexpr std::chrono::milliseconds kCloseAfterSendFailureWait{500};
// A service's close reason as the log keeps it.
constexpr std::size_t kCloseReasonLogBytes = 300;

// Compares before adding, since a + b itself could wrap around; a sum that does not fit becomes
// the largest value.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::string time_text(double ms) {
  return std::isfinite(ms) ? core::json::format_f64(ms) : std::string("(not finite)");
}

// The wrapped error converts both to a ConnectionResult and to a Step, so every stage can return
// it directly.
core::Error<SessionError> error(Kind kind, std::string text) {
  return core::err(SessionError::make(kind, std::move(text)));
}

// One attempt, driven by the thread that calls run(). The capture and the socket's reader put
// their items into the shared inbox, and loop() takes them out one at a time, so the session state
// below is changed without locks. Handlers return a Step: empty to go on, filled to end the
// attempt with that result. The environment, commands and configuration are held by reference and
// must outlive the object.
class Connection {
 public:
  Connection(const SessionEnv& env, SessionCommands& commands, const SessionConfig& config)
      : env_(env),
        commands_(commands),
        cfg_(config),
        em_{env.events, env.clock, env.audio_host.get()},
        inbox_(commands.inbox()),
        capture_(inbox_),
        current_source_(config.settings.selected_input_source),
        capture_cfg_{config.input_device_id, config.settings.sample_rate_hz, config.settings.chunk_duration_ms},
        silence_limit_ms_(static_cast<std::uint64_t>(
                              std::max(config.settings.silence_timeout_seconds, state::kMinSilenceTimeoutSeconds)) *
                          1000),
        proxy_mode_(!config.api_key.has_value()),
        rng_(std::random_device{}()) {}

  // All returns of run_inner() come through here, so a new early exit there needs no clean-up of
  // its own. The capture stops before the recorder is finished, and both steps also follow paths
  // such as Stop that have already done them.
  ConnectionResult run() {
    ConnectionResult result = run_inner();
    // Every way out: capture stopped, recording finished, socket dropped.
    capture_.stop();
    finalize_audio_recorder(em_, recorder_);
    ws_.reset();
    // The id is 0 until the socket has connected; an attempt that failed earlier has nothing to
    // forget.
    if (connection_id_) inbox_->forget_connection(connection_id_);
    return result;
  }

 private:
  // What one branch of the loop decided: go on, or end with a result.
  using Step = std::optional<ConnectionResult>;

  // The order matters: capture comes first, so an audio source that cannot start ends the attempt
  // before a connection is made. The configuration goes out before loop() sends any audio, and
  // "connected" is shown after that.
  ConnectionResult run_inner() {
    const std::string shown_url = mask_url_token(cfg_.ws_url);
    emit_log(em_, "info", "connection", "Initiating handshake with " + shown_url + "...");

    auto started = env_.start_capture(current_source_, capture_cfg_);
    if (!started) return error(Kind::AudioInit, started.error().display());
    Capture first = std::move(started).value();
    // Copied before the capture moves into its slot, because the note is reported further down,
    // once the connection stands.
    auto first_degradation = first.degradation;
    capture_.put(std::move(first));

    if (Step failed = open_socket()) return std::move(*failed);

    emit_log(em_, "info", "config",
             std::string("App Speaker Diarization requested: ") +
                 (cfg_.settings.enable_speaker_diarization ? "true" : "false"));

    if (Step failed = send_initial_config()) return std::move(*failed);
    const auto context = parse_context_config(cfg_.context, cfg_.target_language);
    if (auto prompt = build_local_initial_prompt(context ? &*context : nullptr)) {
      emit_log(em_, "info", "context", "Local context prompt active: " + *prompt);
    }
    emit_status(em_, "connected");

    if (cfg_.settings.enable_audio_capture) {
      auto created = recording::WavSessionRecorder::create(cfg_.settings.sample_rate_hz, true);
      if (!created.ok()) return error(Kind::AudioInit, created.error());
      recorder_ = std::move(created.value());
    }
    emit_capture_degradation(em_, first_degradation);
    emit_log(em_, "info", "audio",
             "Audio capture started with mode=MicTest source=" + std::string(state::display_name(current_source_)));

    // The timers start here, so that the time spent on connecting and configuring does not count
    // as silence of the service.
    const auto now = Clock::now();
    next_keepalive_ = now + env_.timings.keepalive;
    idle_deadline_ = now + env_.timings.idle;
    return loop();
  }

  // Connects the socket (never with the key in the clear) and starts
  // reading it into the inbox.
  Step open_socket() {
    // The rule concerns the own key: it needs TLS, or a server on this machine. A proxy session
    // has no key here and skips the check.
    if (cfg_.api_key && !parse_ws_url(cfg_.ws_url).value_or(WsUrl{}).tls && !is_loopback_url(cfg_.ws_url)) {
      return error(Kind::WebSocketConnect, "Refusing to send the API key over an unencrypted ws:// connection");
    }
    auto connected = WsClient::connect(cfg_.ws_url, env_.timings.connect_timeout, env_.extra_ca_pem);
    if (!connected) {
      const WsClient::ConnectError& failed = connected.error();
      return error(Kind::WebSocketConnect, failed.timed_out ? "Connection timed out after 10s" : failed.text);
    }
    ws_ = std::move(connected).value();
    emit_log(em_, "info", "connection", "WebSocket connected");
    // Each message carries the id of its connection, by which the readers of the inbox tell
    // leftovers of an earlier attempt from their own. The callback holds the inbox and the id but
    // not this object.
    connection_id_ = inbox_->next_id();
    ws_->start_reading([inbox = inbox_, id = connection_id_](WsMessage m) { inbox->push_socket(id, std::move(m)); });
    return std::nullopt;
  }

  // Sends the session's initial configuration, logged with its key masked,
  // and gives the service a moment to take it.
  Step send_initial_config() {
    InitMessageSettings init;
    init.api_key = cfg_.api_key;
    init.sample_rate_hz = cfg_.settings.sample_rate_hz;
    init.language_hints = cfg_.settings.source_language_hints;
    init.target_language = cfg_.target_language;
    init.stream_mode = cfg_.settings.selected_mode;
    init.endpoint_sensitivity = cfg_.endpoint_sensitivity;
    init.enable_speaker_diarization = cfg_.settings.enable_speaker_diarization;
    init.enable_language_identification = cfg_.settings.enable_language_identification;
    init.context = cfg_.context;
    init.input_source = cfg_.settings.selected_input_source;
    const auto message = build_initial_config_message(init);
    // Encoded twice on purpose: this form holds the real key and goes to the socket alone, while
    // the masked form is the one for the console and the log. Keep them apart when adding output.
    std::string whole = protocol::encode_initial_config(message, protocol::KeyForm::Whole);
    const std::string shown = protocol::encode_initial_config(message, protocol::KeyForm::Masked);
    std::printf("[ruzado] initial config: %s\n", shown.c_str());
    std::fflush(stdout);
    emit_log(em_, "info", "config-payload", shown);

    if (auto sent = ws_->send_text(std::move(whole)); !sent) {
      return error(Kind::WebSocketSend, sent.error());
    }
    // This blocks the session's thread. Messages that the reader receives meanwhile wait in the
    // inbox until loop() starts.
    std::this_thread::sleep_for(env_.timings.init_wait);
    emit_log(em_, "info", "config",
             "Sent initial config with model=stt-rt-v6 sample_rate=" + std::to_string(cfg_.settings.sample_rate_hz) +
                 "Hz chunk=" + std::to_string(cfg_.settings.chunk_duration_ms) +
                 "ms key=" + (cfg_.api_key ? mask_api_key(*cfg_.api_key) : std::string("server-managed")));
    return std::nullopt;
  }

  // Each turn sleeps until something arrives or the nearer of the two deadlines passes, then runs
  // one ready branch. The conditions are worked out afresh in the next turn, because a branch may
  // have paused the session or stopped the capture.
  ConnectionResult loop() {
    for (;;) {
      unsigned want = SessionInbox::kCommand | SessionInbox::kSocket;
      if (capture_.running()) want |= SessionInbox::kChunk;
      const unsigned ready = inbox_->wait(want, std::min(next_keepalive_, idle_deadline_));
      const auto now = Clock::now();
      // The positions match the cases of the switch below: command, keepalive, chunk, socket,
      // idle. The clock is read after the wait, so a deadline that passed during it counts.
      const bool branch_ready[5] = {
          (ready & SessionInbox::kCommand) != 0, now >= next_keepalive_, (ready & SessionInbox::kChunk) != 0,
          (ready & SessionInbox::kSocket) != 0,  now >= idle_deadline_,
      };
      // A random start keeps a busy branch from starving the others. With commands and chunks
      // ready and a start of 3, the order is 3, 4, 0, so the command runs; with a start of 1, the
      // chunk does.
      const unsigned first = static_cast<unsigned>(rng_() % 5);
      for (unsigned i = 0; i < 5; ++i) {
        const unsigned b = (first + i) % 5;
        if (!branch_ready[b]) continue;
        Step step;
        switch (b) {
          case 0:
            step = on_command();
            break;
          case 1:
            step = on_keepalive();
            break;
          case 2:
            step = on_chunk();
            break;
          case 3:
            step = on_socket();
            break;
          default:
            step = on_idle();
            break;
        }
        if (step) return std::move(*step);
        // Leaves the for loop after one branch, so the other ready ones are judged again in the
        // next turn.
        break;
      }
    }
  }

  void refresh_idle() { idle_deadline_ = Clock::now() + env_.timings.idle; }

  // Steps from the planned time, not from now, so that small delays do not add up. With a 10 s
  // period, a keepalive due at 20 s and handled at 23 s is next due at 30 s; handled at 31 s, it
  // is next due at 41 s, without a burst to catch up.
  void advance_keepalive() {
    next_keepalive_ += env_.timings.keepalive;
    const auto now = Clock::now();
    if (next_keepalive_ <= now) next_keepalive_ = now + env_.timings.keepalive;
  }

  Step send_keepalive() {
    // Moved on before the send, so the old deadline cannot fire again whatever the send brings.
    // conflict_wait() relies on this too.
    advance_keepalive();
    if (auto sent = ws_->send_text(kKeepaliveFrame); !sent) {
      return send_failed("Failed to send keepalive: " + sent.error());
    }
    return std::nullopt;
  }

  Step on_keepalive() {
    // In a pause or a transition the service may have nothing to say. Each keepalive then pushes
    // the idle deadline back, which works as long as the keepalive period is shorter than the idle
    // limit, as with the default 10 s and 30 s.
    if (paused_ || transition_pending_) refresh_idle();
    return send_keepalive();
  }

  Step on_idle() {
    if (paused_) {
      refresh_idle();
      return std::nullopt;
    }
    return error(Kind::Timeout, "No message received from server for 30 seconds");
  }

  // The end of audio, then what the service still makes of the audio it has
  // (the last words and their translation) until it says it is done, closes,
  // or the wait is over; then the close. Failed sends are ignored.
  void send_end_of_audio() {
    // An empty binary frame marks the end of audio. If it cannot be sent, no last results are
    // waited for and the close follows at once.
    if (ws_->send_binary({})) pass_on_last_results();
    (void)ws_->send_close(kCloseReplyWait);
  }

  void pass_on_last_results() {
    // Set once for the whole wait; messages that arrive do not move it.
    const auto deadline = Clock::now() + env_.timings.end_of_audio_wait;
    for (;;) {
      if ((inbox_->wait(SessionInbox::kSocket, deadline) & SessionInbox::kSocket) == 0) {
        emit_log(em_, "info", "connection", "The service did not finish within the wait after the end of audio");
        return;
      }
      auto item = inbox_->take_socket();
      // An item of another connection is skipped, as in the other places that read the socket
      // queue.
      if (!item || item->connection != connection_id_) continue;
      WsMessage& m = item->message;
      if (m.kind == WsMessage::Kind::Binary) continue;
      // Close, Error and Ended all mean that nothing more will come; the close has a reason worth
      // logging.
      if (m.kind != WsMessage::Kind::Text) {
        if (m.kind == WsMessage::Kind::Close) log_close(m);
        return;
      }
      auto parsed = protocol::parse_server_message(m.data);
      if (!parsed.ok()) {
        // The Step serves as a yes or no here. A filled one would end a running session, but this
        // one is ending already, so its error is dropped and a line logged instead; an empty one
        // means that drop_unreadable() has logged the message itself.
        if (drop_unreadable(parsed)) {
          emit_log(em_, "warn", "schema", "Dropped an unreadable message after the end of audio");
        }
        continue;
      }
      auto& msg = *parsed.message;
      if (msg.is<protocol::ServerMessage::Transcript>()) {
        pass_on(std::get<protocol::ServerMessage::Transcript>(std::move(msg.value)).message);
      } else if (msg.is<protocol::ServerMessage::Finished>()) {
        pass_on(std::get<protocol::ServerMessage::Finished>(std::move(msg.value)).message);
        emit_log(em_, "info", "connection", "Server sent finished=true");
        return;
      } else if (msg.is<protocol::ServerMessage::SessionState>()) {
        // Other states need no action any more, since the capture has been stopped.
        if (msg.get<protocol::ServerMessage::SessionState>().message.state == "closed") return;
      } else if (msg.is<protocol::ServerMessage::Error>()) {
        // The session is over on our side; the service's last word is only logged.
        emit_log(em_, "warn", "connection",
                 "Service error after the end of audio: " +
                     core::text::log_excerpt(msg.get<protocol::ServerMessage::Error>().message.error_message,
                                             kCloseReasonLogBytes));
        return;
      }
    }
  }

  // A result shifted into this connection's stream and shown, unless one of
  // its times cannot belong to the audio sent so far.
  void pass_on(protocol::TranscriptMessage result) {
    // Shifted first, so that the check below compares times on the same scale as the audio sent.
    apply_stream_generation_offsets(result, current_generation_, generation_offset_ms_);
    // The service may have set an offset beyond what was counted here. With 3000 ms sent and an
    // offset of 5000 ms the bound is 5000 ms, so that a result at the very start of the stream is
    // not refused.
    const double sent_ms = std::max(sent_audio_ms(), generation_offset_ms_);
    if (const auto wrong = protocol::impossible_time(result, sent_ms)) {
      emit_log(em_, "warn", "schema",
               "Dropped a result whose time " + time_text(*wrong) + " ms cannot belong to the " + time_text(sent_ms) +
                   " ms of audio sent");
      return;
    }
    emit_transcript_response(em_, result);
  }

  // A text that is no JSON only because a number in it is not finite is one
  // broken result: it is dropped and the connection goes on.
  Step drop_unreadable(const protocol::ParseResult& parsed) {
    if (!parsed.non_finite_number) return error(Kind::JsonParse, parsed.error);
    emit_log(em_, "warn", "schema", "Dropped a message with a time that is not a finite number");
    return std::nullopt;
  }

  void log_close(const WsMessage& m) {
    // 1006 is the WebSocket code for a connection that ended without a close code.
    const std::uint16_t code = m.close_code.value_or(1006);
    const std::string reason = m.close_code ? m.data : std::string("No close reason");
    emit_log(em_, "warn", "close",
             "WebSocket closed: code=" + std::to_string(code) +
                 " reason=" + core::text::log_excerpt(reason, kCloseReasonLogBytes));
  }

  // A chunk passes through a fixed row of steps: stale, ended and paused items leave early, then
  // it is counted, copied to the recordings and measured for silence, and sent last.
  Step on_chunk() {
    auto item = inbox_->take_chunk();
    // An item with another id comes from a capture that has been replaced or stopped.
    if (!item || item->capture != capture_.id()) return std::nullopt;
    if (item->ended) {
      if (paused_ || transition_pending_) {
        // A capture that died while paused is dropped; the next resume starts a new one.
        capture_.stop();
        return std::nullopt;
      }
      // If the restart gives up, its error leaves on_chunk() here and ends the attempt.
      PARLEVO_TRY(
          restart_audio_capture_after_close(env_, em_, capture_, current_source_, restart_attempts_, capture_cfg_));
      return std::nullopt;
    }
    if (paused_ || transition_pending_) return std::nullopt;
    audio::PcmChunk chunk = std::move(item->chunk);
    // A chunk that arrives proves the capture works, so the attempts start again from zero.
    restart_attempts_ = 0;
    bytes_sent_ = sat_add(bytes_sent_, chunk.size());
    // This and the steps down to the silence check read the chunk, so they must stay above the
    // send, which moves it away.
    if (env_.feed_screen) env_.feed_screen(chunk);
    if (recorder_) (void)recorder_->append_chunk(chunk);
    const bool silent = is_silent_chunk(chunk, cfg_.settings.silence_threshold_percent);
    tracker_.observe(em_, chunk, silent, cfg_.settings.chunk_duration_ms, current_source_);
    if (cfg_.settings.enable_auto_disconnect_on_silence) {
      // Counts silence in a row. With 100 ms chunks and a limit of 60,000 ms, the 600th silent
      // chunk stops the session; a single chunk with sound before that puts the count back to 0.
      silence_ms_ = silent ? sat_add(silence_ms_, cfg_.settings.chunk_duration_ms) : 0;
      if (silence_ms_ >= silence_limit_ms_) {
        // Capture and recording end before the wait for the last results, so nothing recorded
        // during that wait is added. The chunk that reached the limit is not sent to the service.
        capture_.stop();
        finalize_audio_recorder(em_, recorder_);
        const std::string text =
            "Auto-stopped after " + std::to_string(silence_limit_ms_ / 1000) + "s of silence to avoid wasting quota";
        emit_log(em_, "info", "silence", text);
        send_end_of_audio();
        return ConnectionOutcome::auto_stopped(text);
      }
    }
    if (auto sent = ws_->send_binary(std::move(chunk)); !sent) {
      return send_failed("Failed to send audio frame: " + sent.error());
    }
    return std::nullopt;
  }

  // Starts capture when none runs; the capture error on failure.
  core::Result<core::Unit, audio::AudioError> ensure_capture() {
    // Makes the call repeatable: a second "active" message does not open a second capture.
    if (capture_.running()) return core::Unit{};
    auto started = PARLEVO_TRY(env_.start_capture(current_source_, capture_cfg_));
    Capture c = std::move(started);
    emit_capture_degradation(em_, c.degradation);
    capture_.put(std::move(c));
    return core::Unit{};
  }

  void set_recorder_paused(bool paused) {
    if (recorder_) recorder_->set_paused(paused);
  }

  Step on_command() {
    // Set by try_take() when the channel has ended and its queue is empty, which tells that case
    // from a wake-up without a command.
    bool closed = false;
    auto command = commands_.try_take(&closed);
    if (!command) {
      // Nobody can steer this session any more: end it instead of polling a
      // channel that stays closed.
      if (closed) return ConnectionOutcome::finished();
      return std::nullopt;
    }
    switch (command->kind) {
      // The microphone goes off first; the last results are still passed on before the attempt
      // reports its end.
      case SessionCommand::Kind::Stop:
        capture_.stop();
        finalize_audio_recorder(em_, recorder_);
        send_end_of_audio();
        emit_log(em_, "info", "connection", "Session stopped by user");
        return ConnectionOutcome::stopped_by_user();
      case SessionCommand::Kind::Pause:
        return on_pause();
      case SessionCommand::Kind::Resume:
        return on_resume();
      case SessionCommand::Kind::Finalize:
        emit_log(em_, "info", "connection", "Manual finalization requested");
        // Outside plain streaming the request is logged but not sent. A failed send is left to the
        // next one or to the socket branch to report.
        if (!paused_ && !transition_pending_) (void)ws_->send_text(kFinalizeFrame);
        return std::nullopt;
      // Has a meaning in conflict_wait() alone; here no question is open.
      case SessionCommand::Kind::ResolveActiveSessions:
        return std::nullopt;
    }
    return std::nullopt;
  }

  // Recording stops at once in both modes. A direct connection is paused by this call itself,
  // while on the proxy the request sets only transition_pending_, and paused_ follows when the
  // service answers with the state "paused".
  Step on_pause() {
    if (paused_ || transition_pending_) return std::nullopt;
    capture_.stop();
    set_recorder_paused(true);
    silence_ms_ = 0;
    if (proxy_mode_) {
      transition_pending_ = true;
      // Shared by pause and resume, so the ids run "pause-1", "resume-2", "pause-3". At the
      // largest value the counter stays put instead of wrapping round to ids used before.
      if (control_request_counter_ < std::numeric_limits<std::uint64_t>::max()) ++control_request_counter_;
      const std::string id = "pause-" + std::to_string(control_request_counter_);
      emit_status(em_, "pausing");
      if (auto sent = ws_->send_text("{\"requestId\":\"" + id + "\",\"type\":\"pause\"}"); !sent) {
        return send_failed("Failed to send pause request: " + sent.error());
      }
      refresh_idle();
      return std::nullopt;
    }
    paused_ = true;
    (void)ws_->send_text(kFinalizeFrame);
    emit_status(em_, "paused");
    return std::nullopt;
  }

  // The counterpart of on_pause(). On the proxy the capture starts when the state "active"
  // arrives, in on_session_state(); on a direct connection everything happens here.
  Step on_resume() {
    if (!paused_ || transition_pending_) return std::nullopt;
    if (proxy_mode_) {
      transition_pending_ = true;
      if (control_request_counter_ < std::numeric_limits<std::uint64_t>::max()) ++control_request_counter_;
      const std::string id = "resume-" + std::to_string(control_request_counter_);
      emit_status(em_, "resuming");
      if (auto sent = ws_->send_text("{\"requestId\":\"" + id + "\",\"type\":\"resume\"}"); !sent) {
        return send_failed("Failed to send resume request: " + sent.error());
      }
      refresh_idle();
      return std::nullopt;
    }
    // Audio after the pause counts as a new generation that begins where the audio sent so far
    // ends. pass_on() uses both values to shift the results.
    if (current_generation_ < std::numeric_limits<std::uint32_t>::max()) ++current_generation_;
    generation_offset_ms_ = sent_audio_ms();
    if (auto started = ensure_capture(); !started) return error(Kind::AudioInit, started.error().display());
    set_recorder_paused(false);
    paused_ = false;
    silence_ms_ = 0;
    emit_status(em_, "connected");
    return std::nullopt;
  }

  // Counts two bytes to a sample: 96,000 bytes are 48,000 samples, or 3000 ms at 16,000 Hz. A rate
  // of 0 is taken as 1 to avoid dividing by zero.
  double sent_audio_ms() const {
    const double samples = static_cast<double>((bytes_sent_ / 2) * 1000);
    return samples / static_cast<double>(cfg_.settings.sample_rate_hz == 0 ? 1 : cfg_.settings.sample_rate_hz);
  }

  // A send fails when the service has just closed the connection; the close
  // frame (read on the network thread) then says why, and it is what the
  // user is told. What arrived before it is handled as usual. Without a close
  // within a moment, the send's own error stands.
  Step send_failed(std::string text) {
    const auto deadline = Clock::now() + kCloseAfterSendFailureWait;
    for (;;) {
      if ((inbox_->wait(SessionInbox::kSocket, deadline) & SessionInbox::kSocket) == 0)
        return error(Kind::WebSocketSend, text);
      auto item = inbox_->take_socket();
      if (!item || item->connection != connection_id_) continue;
      // on_socket_message() gives a result for each of these closing kinds, so the check after it
      // is a backstop against waiting for more. A "finished" message met in this loop also ends
      // the attempt, and normally, instead of with the send error.
      const bool last = item->message.kind != WsMessage::Kind::Text && item->message.kind != WsMessage::Kind::Binary;
      if (Step step = on_socket_message(item->message)) return step;
      if (last) return error(Kind::WebSocketSend, text);
    }
  }

  Step on_socket() {
    auto item = inbox_->take_socket();
    if (!item || item->connection != connection_id_) return std::nullopt;
    return on_socket_message(item->message);
  }

  // Any message of this connection, even an unexpected binary one, shows that the service is alive
  // and moves the idle deadline. Used by the main loop and by send_failed(), so both judge a close
  // in the same way.
  Step on_socket_message(WsMessage& m) {
    refresh_idle();
    switch (m.kind) {
      case WsMessage::Kind::Ended:
        // No close frame was seen, so the error carries no code.
        return core::err(SessionError::connection_closed(std::nullopt, "WebSocket stream ended unexpectedly"));
      case WsMessage::Kind::Error:
        return error(Kind::WebSocketReceive, m.data);
      case WsMessage::Kind::Binary:
        emit_log(em_, "debug", "connection", "Received unexpected binary message");
        return std::nullopt;
      case WsMessage::Kind::Close: {
        log_close(m);
        const std::uint16_t code = m.close_code.value_or(1006);
        // This code gets an error kind and a fixed text of its own; the others keep their code and
        // a shortened reason.
        if (code == 4004) return error(Kind::SchemaValidation, "NO_AUDIO_RECEIVED");
        const std::string reason = m.close_code ? m.data : std::string("No close reason");
        return core::err(SessionError::connection_closed(code, core::text::log_excerpt(reason, kCloseReasonLogBytes)));
      }
      case WsMessage::Kind::Text:
        return on_text(m.data);
    }
    return std::nullopt;
  }

  // Sorts a message by its kind. Transcripts, state changes and keepalives normally let the loop
  // go on; "finished" and service errors end the attempt, apart from the two kinds of error picked
  // out below.
  Step on_text(const std::string& text) {
    auto parsed = protocol::parse_server_message(text);
    if (!parsed.ok()) return drop_unreadable(parsed);
    auto& msg = *parsed.message;
    if (msg.is<protocol::ServerMessage::Transcript>()) {
      pass_on(std::get<protocol::ServerMessage::Transcript>(std::move(msg.value)).message);
      return std::nullopt;
    }
    if (msg.is<protocol::ServerMessage::Finished>()) {
      pass_on(std::get<protocol::ServerMessage::Finished>(std::move(msg.value)).message);
      emit_log(em_, "info", "connection", "Server sent finished=true");
      return ConnectionOutcome::finished();
    }
    if (msg.is<protocol::ServerMessage::SessionState>()) {
      const auto& state = msg.get<protocol::ServerMessage::SessionState>().message;
      emit_session_state_message(em_, state);
      return on_session_state(state);
    }
    if (msg.is<protocol::ServerMessage::Error>()) {
      auto& err = std::get<protocol::ServerMessage::Error>(msg.value).message;
      // Not a failure yet: the windows receive the list of sessions, and the attempt stands still
      // until the user has chosen.
      if (err.code && *err.code == "active_transcript_sessions") {
        emit_active_sessions_conflict(em_, err.sessions);
        return conflict_wait();
      }
      // A refused pause or resume leaves the connection usable, so the state is put right instead
      // of ending the attempt.
      if (err.type && *err.type == "session_control_error" && err.code &&
          (*err.code == "rate_limited" || *err.code == "invalid_state")) {
        return on_control_error(err.error_message, err.state);
      }
      return core::err(map_server_error(std::move(err)));
    }
    if (msg.is<protocol::ServerMessage::Keepalive>()) {
      emit_log(em_, "debug", "keepalive", "Received keepalive from server");
      return std::nullopt;
    }
    // What is left is taken to be Unknown, so a new kind of message needs its branch above this
    // point.
    emit_log(
        em_, "warn", "schema",
        "Unknown message schema: " +
            core::text::log_excerpt(msg.get<protocol::ServerMessage::Unknown>().to_json_text(), kCloseReasonLogBytes));
    return std::nullopt;
  }

  // The service's word decides, whether or not a request was pending: each state sets the flags,
  // capture and recorder anew. This is where a proxy's pause and resume are completed. A state not
  // named here changes nothing.
  Step on_session_state(const protocol::SessionStateMessage& state) {
    const std::string& s = state.state;
    if (s == "paused") {
      paused_ = true;
      transition_pending_ = false;
      capture_.stop();
      set_recorder_paused(true);
      silence_ms_ = 0;
      emit_status(em_, "paused");
    } else if (s == "active") {
      paused_ = false;
      transition_pending_ = false;
      // Generations count from 1, so a 0 is raised to 1. A message without a number keeps the
      // current one.
      if (state.stream_generation) current_generation_ = *state.stream_generation == 0 ? 1 : *state.stream_generation;
      // Without an offset from the service, the new stream is taken to begin at the end of the
      // audio sent so far.
      generation_offset_ms_ = state.audio_offset_ms ? static_cast<double>(*state.audio_offset_ms) : sent_audio_ms();
      if (auto started = ensure_capture(); !started) return error(Kind::AudioInit, started.error().display());
      set_recorder_paused(false);
      silence_ms_ = 0;
      emit_status(em_, "connected");
    } else if (s == "closed") {
      return ConnectionOutcome::finished();
    } else if (s == "pausing" || s == "resuming") {
      // Until "paused" or "active" follows, on_chunk() drops the audio and further pause or resume
      // commands are ignored.
      transition_pending_ = true;
      emit_status(em_, s);
    }
    return std::nullopt;
  }

  // Brings the session back to the state that holds after a refusal. Clearing the transition lets
  // chunks and commands through again.
  Step on_control_error(const std::string& message, const std::optional<std::string>& state) {
    transition_pending_ = false;
    emit_log(em_, "warn", "control", message);
    // Without a stated state, paused_ still tells the one before the request. A refused resume
    // finds it true and stays paused; a refused pause finds it false, and the capture that
    // on_pause() stopped has to start again. Any stated value other than "paused" counts as
    // active.
    const std::string target = state ? *state : (paused_ ? "paused" : "active");
    if (target == "paused") {
      paused_ = true;
      emit_status(em_, "paused", message);
      return std::nullopt;
    }
    paused_ = false;
    if (auto started = ensure_capture(); !started) {
      // Streaming on without audio would only end at the idle limit: a capture
      // that does not start is restarted, or the session ended, like one that stopped.
      emit_log(em_, "warn", "audio", "Failed to start audio capture: " + started.error().display());
      PARLEVO_TRY(
          restart_audio_capture_after_close(env_, em_, capture_, current_source_, restart_attempts_, capture_cfg_));
    }
    set_recorder_paused(false);
    emit_status(em_, "connected", message);
    return std::nullopt;
  }

  // The user decides about the account's other running sessions. Only the
  // command channel is read meanwhile; keepalives keep the connection alive.
  Step conflict_wait() {
    for (;;) {
      // The idle deadline plays no part here, so the user may take any time. Socket messages are
      // not taken from the inbox until the loop goes on.
      const unsigned ready = inbox_->wait(SessionInbox::kCommand, next_keepalive_);
      if (!(ready & SessionInbox::kCommand)) {
        // Checked again because the wait may return without a command before the deadline.
        if (Clock::now() >= next_keepalive_) {
          if (auto step = send_keepalive()) return step;
        }
        continue;
      }
      bool closed = false;
      auto command = commands_.try_take(&closed);
      if (!command) {
        if (closed) return ConnectionOutcome::finished();
        continue;
      }
      if (command->kind == SessionCommand::Kind::Stop) return ConnectionOutcome::finished();
      // Pause, Resume and Finalize are taken from the queue and dropped while the question is
      // open.
      if (command->kind != SessionCommand::Kind::ResolveActiveSessions) continue;
      const std::string& action = command->action;
      // Besides refusing unknown choices, this list allows the action to be put into the JSON text
      // below without escaping.
      if (action != "cancel" && action != "replace" && action != "continue") continue;
      if (auto sent = ws_->send_text("{\"action\":\"" + action + "\",\"type\":\"resolve_active_sessions\"}"); !sent) {
        return error(Kind::WebSocketSend, sent.error());
      }
      // The service is told first, then the attempt ends; "replace" and "continue" return to the
      // main loop on the same connection.
      if (action == "cancel") return ConnectionOutcome::finished();
      // The wait was on the user, not on the service.
      refresh_idle();
      return std::nullopt;
    }
  }

  const SessionEnv& env_;
  SessionCommands& commands_;
  const SessionConfig& cfg_;
  Emitter em_;
  std::shared_ptr<SessionInbox> inbox_;
  // Declared after inbox_, which its constructor takes: members are built in the order of their
  // declaration.
  CaptureSlot capture_;
  InputSourceKind current_source_;
  audio::AudioCaptureConfig capture_cfg_;
  // Empty when the settings ask for no recording.
  std::optional<recording::WavSessionRecorder> recorder_;
  // Audio flows only while this and transition_pending_ are both false. On the proxy, a request
  // sets the second flag and the answer clears it.
  bool paused_ = false;
  bool transition_pending_ = false;
  std::uint64_t silence_ms_ = 0;
  std::uint64_t silence_limit_ms_;
  AudioFeedbackTracker tracker_;
  std::uint64_t control_request_counter_ = 0;
  // Counts across pauses, so times derived from it run on through the whole attempt.
  std::uint64_t bytes_sent_ = 0;
  std::uint32_t current_generation_ = 1;
  double generation_offset_ms_ = 0;
  std::uint8_t restart_attempts_ = 0;
  Clock::time_point next_keepalive_{};
  Clock::time_point idle_deadline_{};
  std::unique_ptr<WsClient> ws_;
  std::uint64_t connection_id_ = 0;
  bool proxy_mode_;
  std::minstd_rand rng_;
};

}  // namespace

ConnectionResult run_single_connection(const SessionEnv& env, SessionCommands& commands, const SessionConfig& config) {
  Connection connection(env, commands, config);
  return connection.run();
}

}  // namespace parlevo::ruzado::client
