/*
 * Encodes pictures to H.264 and samples to AAC, and muxes both into one fragmented MP4 through a
 * write callback. open() runs its steps in a fixed order, because the header needs both opened
 * encoders and the audio frame takes its format from one of them. Video and audio may be encoded
 * on different threads: each has its own encoder and packet, and they meet only under mux_mu_. A
 * failed write is kept in write_errno_ and turns up again in finish(), which has to follow the
 * last frame of both streams.
 */
#include "screen_recorder/mp4_writer.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "core/processors.h"

namespace parlevo::helpers::screen_recorder {
namespace {

constexpr int kIoBufferSize = 64 * 1024;
constexpr std::int64_t kAudioBitRate = 48'000;

}  // namespace

std::string av_error_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

int Mp4Writer::write_packet(void* opaque, std::uint8_t* buf, int size) {
  auto* self = static_cast<Mp4Writer*>(opaque);
  // After one failure nothing more is written, so the file never gets a gap in its middle, and the
  // first cause is the one reported.
  if (self->write_errno_ != 0) return AVERROR(self->write_errno_);
  int left = size;
  while (left > 0) {
    const ssize_t n = ::write(self->fd_, buf, static_cast<std::size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so EIO takes its place; a zero here would look like
      // success.
      self->write_errno_ = n < 0 ? errno : EIO;
      return AVERROR(self->write_errno_);
    }
    // write() may take only part of the buffer; the loop goes on from the first byte not yet
    // written.
    buf += n;
    left -= static_cast<int>(n);
  }
  return size;
}

std::unique_ptr<Mp4Writer> Mp4Writer::open(const CaptureArgs& args, std::string* error) {
  std::unique_ptr<Mp4Writer> w(new Mp4Writer());
  // Each step runs only while `failed` is empty, so the first error is the one returned. The
  // half-built writer is then destroyed, which the destructor allows for.
  std::string failed = w->open_file(args);
  if (failed.empty()) failed = w->open_video_encoder(args);
  if (failed.empty()) failed = w->open_audio_encoder(args);
  if (failed.empty()) failed = w->write_header();
  if (failed.empty()) failed = w->allocate_frames();
  if (!failed.empty()) {
    *error = std::move(failed);
    return nullptr;
  }
  return w;
}

std::string Mp4Writer::open_file(const CaptureArgs& args) {
  // A fresh file: whatever was at the path (a file or a link) is removed, and
  // nothing that appears there in between is written through.
  ::unlink(args.output.c_str());
  fd_ = ::open(args.output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd_ < 0) return "cannot create " + args.output + ": " + std::strerror(errno);

  // The muxer is chosen by name, so the extension of the output path plays no part.
  if (avformat_alloc_output_context2(&fmt_, nullptr, "mp4", nullptr) < 0 || fmt_ == nullptr) return "no MP4 muxer";
  auto* io_buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
  if (io_buffer == nullptr) return "out of memory";
  // No seek callback: the muxer cannot go back, so what is written stays.
  io_ = avio_alloc_context(io_buffer, kIoBufferSize, 1, this, nullptr, &Mp4Writer::write_packet, nullptr);
  // Until the context exists nobody owns the buffer, so it is freed here; later the destructor
  // frees it through io_->buffer.
  if (io_ == nullptr) {
    av_free(io_buffer);
    return "out of memory";
  }
  fmt_->pb = io_;
  // Marks pb as the caller's own, so libavformat does not close it.
  fmt_->flags |= AVFMT_FLAG_CUSTOM_IO;
  return {};
}

// Video: H.264 High, no B-frames, a key frame every two seconds.
std::string Mp4Writer::open_video_encoder(const CaptureArgs& args) {
  const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
  if (h264 == nullptr) return "the H.264 encoder libx264 is missing";
  video_ = avcodec_alloc_context3(h264);
  if (video_ == nullptr) return "out of memory";
  // The arguments are unsigned 32-bit and the encoder's fields are int: larger values are capped,
  // as they would otherwise turn negative.
  video_->width = static_cast<int>(std::min<std::uint32_t>(args.width, INT_MAX));
  video_->height = static_cast<int>(std::min<std::uint32_t>(args.height, INT_MAX));
  video_->pix_fmt = AV_PIX_FMT_YUV420P;
  video_->time_base = kVideoTimeBase;
  video_->framerate = AVRational{static_cast<int>(std::min<std::uint32_t>(args.fps, INT_MAX)), 1};
  video_->bit_rate = static_cast<std::int64_t>(std::min<std::uint64_t>(args.video_bit_rate, INT64_MAX));
  // Counted in frames, so 30 fps gives 60; the product is taken in 64 bits because doubling a huge
  // fps would wrap.
  video_->gop_size = static_cast<int>(std::min<std::uint64_t>(std::uint64_t{args.fps} * 2, INT_MAX));
  video_->max_b_frames = 0;
  // MP4 keeps the codec parameters in its header, not in the packets. The encoder has to produce
  // them when it opens, before write_header() copies them.
  video_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(video_->priv_data, "preset", "superfast", 0);
  av_opt_set(video_->priv_data, "tune", "zerolatency", 0);
  av_opt_set(video_->priv_data, "profile", "high", 0);
  // The encoder's threads take whole frames, not slices of one: a frame does
  // not wait for its slowest slice while another program holds a core, and the
  // same work takes less time. Packets come out a few frames later.
  av_opt_set(video_->priv_data, "x264-params", "sliced-threads=0", 0);
  // As many as the processors the recorder may use (the encoder would count the
  // machine's, quota or not); 0, the encoder's own choice, when unknown.
  video_->thread_count = static_cast<int>(parlevo::core::processors::available_or(0));
  const int rc = avcodec_open2(video_, h264, nullptr);
  if (rc < 0) return "cannot open the video encoder: " + av_error_text(rc);
  return {};
}

// Audio: AAC-LC, mono, 48 kbit/s at the sample rate of the feed.
std::string Mp4Writer::open_audio_encoder(const CaptureArgs& args) {
  const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (aac == nullptr) return "the AAC encoder is missing";
  audio_ = avcodec_alloc_context3(aac);
  if (audio_ == nullptr) return "out of memory";
  audio_->sample_fmt = AV_SAMPLE_FMT_FLTP;
  audio_->sample_rate = static_cast<int>(std::min<std::uint32_t>(args.sample_rate, INT_MAX));
  audio_->ch_layout = AV_CHANNEL_LAYOUT_MONO;
  audio_->bit_rate = kAudioBitRate;
  audio_->profile = FF_PROFILE_AAC_LOW;
  // One tick is one sample, which lets audio_samples_ serve directly as the pts.
  audio_->time_base = AVRational{1, audio_->sample_rate};
  audio_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const int rc = avcodec_open2(audio_, aac, nullptr);
  if (rc < 0) return "cannot open the audio encoder: " + av_error_text(rc);
  return {};
}

// The two streams and the file's header, written out at once.
std::string Mp4Writer::write_header() {
  video_stream_ = avformat_new_stream(fmt_, nullptr);
  audio_stream_ = avformat_new_stream(fmt_, nullptr);
  if (video_stream_ == nullptr || audio_stream_ == nullptr) return "out of memory";
  // Only a hint: avformat_write_header() may choose another time base, which is why encode()
  // rescales each packet.
  video_stream_->time_base = kVideoTimeBase;
  audio_stream_->time_base = audio_->time_base;
  if (avcodec_parameters_from_context(video_stream_->codecpar, video_) < 0 ||
      avcodec_parameters_from_context(audio_stream_->codecpar, audio_) < 0) {
    return "cannot describe the streams";
  }

  AVDictionary* opts = nullptr;
  // empty_moov writes a header without samples up front, and frag_keyframe starts a fragment at
  // each video key frame, so the muxer has no need to go back and fill in an index.
  av_dict_set(&opts, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
  // In microseconds: a fragment is also cut after about two seconds when no key frame has come.
  av_dict_set(&opts, "frag_duration", "2000000", 0);
  const int rc = avformat_write_header(fmt_, &opts);
  av_dict_free(&opts);
  if (rc < 0) return "cannot write the file header: " + av_error_text(rc);
  // Pushes the header through write_packet() now, so that a file that cannot be written fails
  // open() and not a later write.
  avio_flush(io_);
  if (write_errno_ != 0) return std::string("cannot write the file: ") + std::strerror(write_errno_);
  return {};
}

// The packets and the audio frame the writes fill.
std::string Mp4Writer::allocate_frames() {
  packet_video_ = av_packet_alloc();
  packet_audio_ = av_packet_alloc();
  audio_frame_ = av_frame_alloc();
  if (packet_video_ == nullptr || packet_audio_ == nullptr || audio_frame_ == nullptr) return "out of memory";
  audio_frame_->format = audio_->sample_fmt;
  audio_frame_->sample_rate = audio_->sample_rate;
  av_channel_layout_copy(&audio_frame_->ch_layout, &audio_->ch_layout);
  // A frame_size of 0 means the encoder sets no size. append_audio() uses the same 1024, and the
  // two must agree, since it copies that many samples into this buffer.
  audio_frame_->nb_samples = audio_->frame_size > 0 ? audio_->frame_size : 1024;
  if (av_frame_get_buffer(audio_frame_, 0) < 0) return "out of memory";
  return {};
}

// Also runs on a writer that open() gave up halfway, so members may still be null. The streams
// belong to fmt_ and go with it. No trailer is written here; that is left to finish().
Mp4Writer::~Mp4Writer() {
  av_frame_free(&audio_frame_);
  av_packet_free(&packet_video_);
  av_packet_free(&packet_audio_);
  avcodec_free_context(&video_);
  avcodec_free_context(&audio_);
  if (fmt_ != nullptr) avformat_free_context(fmt_);
  if (io_ != nullptr) {
    // Freed through the context, as libavformat may have replaced the buffer it was given.
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
  if (fd_ >= 0) ::close(fd_);
}

// Sends one frame (null drains) and writes every packet that comes out.
bool Mp4Writer::encode(AVCodecContext* enc, AVStream* st, const AVFrame* frame) {
  AVPacket* pkt = enc == video_ ? packet_video_ : packet_audio_;
  int rc = avcodec_send_frame(enc, frame);
  if (rc < 0) return false;
  // The encoder may hold frames back, so one frame in can give no packet or several. EAGAIN means
  // it wants more input and EOF that it is drained; both count as success.
  while ((rc = avcodec_receive_packet(enc, pkt)) >= 0) {
    av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
    pkt->stream_index = st->index;
    // Locked for one packet at a time, so that neither stream waits while the other encodes.
    std::lock_guard lock(mux_mu_);
    av_write_frame(fmt_, pkt);  // a failed write of the file is kept and reported by finish()
    avio_flush(io_);
  }
  return rc == AVERROR(EAGAIN) || rc == AVERROR_EOF;
}

bool Mp4Writer::write_video(AVFrame* frame) { return encode(video_, video_stream_, frame); }

bool Mp4Writer::encode_audio_frame(std::size_t samples) {
  // The encoder may still refer to the samples of the previous call; the frame then gets a new
  // buffer and those are not overwritten.
  if (av_frame_make_writable(audio_frame_) < 0) return false;
  audio_frame_->nb_samples = static_cast<int>(samples);
  std::copy_n(pending_audio_.begin(), samples, reinterpret_cast<float*>(audio_frame_->data[0]));
  // Audio time is the count of samples, not the clock: at 16000 Hz the third frame of 1024 has pts
  // 2048, which is 128 ms.
  audio_frame_->pts = audio_samples_;
  pending_audio_.erase(pending_audio_.begin(), pending_audio_.begin() + static_cast<std::ptrdiff_t>(samples));
  if (!encode(audio_, audio_stream_, audio_frame_)) return false;
  audio_samples_ += static_cast<std::int64_t>(samples);
  return true;
}

// pending_audio_ and audio_samples_ have no lock here, so calls must come one at a time and be
// over before finish().
void Mp4Writer::append_audio(const std::uint8_t* pcm, std::size_t bytes) {
  for (std::size_t i = 0; i + 1 < bytes; i += 2) {
    // Low byte first: 0x00, 0x80 make 0x8000, which is -32768 when signed and -1.0 after the
    // division.
    const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm[i] | (pcm[i + 1] << 8)));
    pending_audio_.push_back(static_cast<float>(v) / 32768.0f);
  }
  // What does not fill a whole frame stays pending for the next call or for finish().
  const auto frame = static_cast<std::size_t>(audio_->frame_size > 0 ? audio_->frame_size : 1024);
  while (pending_audio_.size() >= frame) encode_audio_frame(frame);
}

std::string Mp4Writer::finish() {
  encode(video_, video_stream_, nullptr);
  // Only an encoder with this capability takes a short last frame; with another the remainder is
  // left out.
  if (!pending_audio_.empty() && (audio_->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0) {
    encode_audio_frame(pending_audio_.size());
  }
  encode(audio_, audio_stream_, nullptr);
  // Taken only after the last encode(), which locks the same non-recursive mutex for its packets.
  std::lock_guard lock(mux_mu_);
  const int rc = av_write_trailer(fmt_);
  avio_flush(io_);
  // Checked before rc, because the file's own error names the cause.
  if (write_errno_ != 0) return std::string("cannot write the file: ") + std::strerror(write_errno_);
  if (rc < 0) return "cannot finish the file: " + av_error_text(rc);
  if (::close(fd_) != 0) {
    // The descriptor is given up even when close() fails; a second close in the destructor could
    // hit a reused number.
    fd_ = -1;
    return std::string("cannot close the file: ") + std::strerror(errno);
  }
  fd_ = -1;
  return {};
}

}  // namespace parlevo::helpers::screen_recorder
