// A monitor captured in a Wayland session: the desktop portal's screen cast decides what is
// shared (the user picks a screen or a window in the desktop's own dialog), and the frames come
// from the portal's PipeWire node through an input stream in shared memory. The portal's signals
// and PipeWire's loop are both driven from the session thread's own main context, so every
// routine of the handler runs on that thread, one at a time.
#include "platform/codec/range_pool.h"
#include "platform/codec/swizzle.h"
#include "platform/desktop/capture/capture_session.h"
#include "platform/desktop/capture/screencast_portal.h"

#include <glib-unix.h>
#include <glib.h>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace qv::desktop {

namespace {

using Clock = std::chrono::steady_clock;

// A stream that has not begun to flow by then will not: the start gives up rather than leave the
// caller waiting for good.
constexpr auto kStreamStartLimit = std::chrono::seconds(10);
// How often a session that receives no frame, or still waits to start, asks whether the program
// still wants it.
constexpr auto kSupersededPoll = std::chrono::milliseconds(250);

unsigned milliseconds_until(Clock::time_point when) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now());
  return static_cast<unsigned>(std::max<int64_t>(0, left.count()));
}

// The pixels of one PipeWire buffer: `height` rows of `width` pixels, `stride` bytes apart.
struct Picture {
  const uint8_t* data = nullptr;
  size_t size = 0;  // from the first pixel to the last one's end
  uint32_t width = 0, height = 0, stride = 0;
};

// A frame of the stream as the handler sees it: B, G, R, A bytes. A picture in those bytes
// already is handed over where it lies; the other formats are converted on `map`, so a frame
// that the handler drops costs nothing.
class StreamFrame final : public CaptureFrame {
 public:
  StreamFrame(const Picture& picture, bool rgb_order, bool opaque, std::vector<uint8_t>& scratch)
      : picture_(picture), rgb_order_(rgb_order), opaque_(opaque), scratch_(scratch) {}
  uint32_t width() const override { return picture_.width; }
  uint32_t height() const override { return picture_.height; }
  uint32_t pixel_format() const override { return win::DXGI_FORMAT_B8G8R8A8_UNORM; }
  Result<MappedFrame> map() override {
    if (!rgb_order_ && !opaque_) return MappedFrame{picture_.data, picture_.size, picture_.stride};
    const size_t row = static_cast<size_t>(picture_.width) * 4;
    if (!converted_) {
      scratch_.resize(row * picture_.height);
      const Picture& p = picture_;
      uint8_t* out = scratch_.data();
      const bool rgb_order = rgb_order_, opaque = opaque_;
      codec::RangePool::shared().parallel_for(p.height, std::max<size_t>(1, (size_t{1} << 18) / row),
                                              [&](size_t begin, size_t end) {
                                                for (size_t y = begin; y < end; ++y) {
                                                  const uint8_t* src = p.data + y * p.stride;
                                                  uint8_t* dst = out + y * row;
                                                  // Swapping the first and third bytes turns R, G, B, A into B, G, R, A
                                                  // as well.
                                                  if (rgb_order) {
                                                    codec::bgra_to_rgba(src, dst, p.width);
                                                  } else {
                                                    std::memcpy(dst, src, row);
                                                  }
                                                  // The fourth byte of an "x" format is undefined: the pixels are
                                                  // opaque.
                                                  if (opaque)
                                                    for (size_t i = 3; i < row; i += 4) dst[i] = 0xFF;
                                                }
                                              });
      converted_ = true;
    }
    return MappedFrame{scratch_.data(), row * picture_.height, static_cast<uint32_t>(row)};
  }

 private:
  Picture picture_;
  bool rgb_order_, opaque_;
  std::vector<uint8_t>& scratch_;
  bool converted_ = false;
};

class ScreenCastSession final : public CaptureSession {
 public:
  ScreenCastSession(CaptureRequest request, RunningHandle running)
      : request_(std::move(request)), running_(std::move(running)), spacing_(frame_spacing(request_)) {}
  ~ScreenCastSession() override;

  Result<> start() override;
  void run() override;

 private:
  bool stopped() const { return running_->stop_requested; }
  // The owner's stop, or the program's: a stop or a newer start has superseded the session.
  bool ended() const { return stopped() || handler_->superseded(); }
  Result<> connect_stream(ScreenCastGrant grant);
  // The captured item is gone (the portal's session, the node, the stream or the daemon ended);
  // before the capture runs, that fails the start with `start_failure`.
  void item_ended(std::string start_failure);
  void on_state_changed(pw_stream_state state, const char* error);
  void on_param_changed(uint32_t id, const spa_pod* param);
  void on_process();
  std::optional<Picture> picture_of(const pw_buffer* buffer) const;
  void deliver_when_due();
  void cancel_timer();
  GSource* add_source(GSource* source, GSourceFunc callback);

  CaptureRequest request_;
  RunningHandle running_;
  const std::chrono::nanoseconds spacing_;
  std::unique_ptr<FrameHandler> handler_;

  GMainContext* context_ = nullptr;
  std::vector<GSource*> sources_;  // attached to `context_`, destroyed with the session
  GSource* timer_ = nullptr;       // the held frame's delivery
  std::unique_ptr<ScreenCastPortal> portal_;

  pw_loop* loop_ = nullptr;
  pw_context* pipewire_ = nullptr;
  pw_core* core_ = nullptr;
  pw_registry* registry_ = nullptr;
  pw_stream* stream_ = nullptr;
  spa_hook core_listener_{}, registry_listener_{}, stream_listener_{};
  uint32_t node_id_ = 0;
  int sync_seq_ = -1;
  bool node_seen_ = false;

  spa_video_format format_ = SPA_VIDEO_FORMAT_UNKNOWN;
  uint32_t width_ = 0, height_ = 0;
  bool streaming_ = false;  // the stream has flowed: the start succeeds
  std::string failure_;     // why the start failed
  bool running_phase_ = false;
  bool done_ = false;          // the session ends
  pw_buffer* held_ = nullptr;  // the newest picture, waiting for its turn
  Picture held_picture_;
  Clock::time_point last_frame_;
  std::vector<uint8_t> scratch_;
};

ScreenCastSession::~ScreenCastSession() {
  handler_.reset();
  cancel_timer();
  if (stream_) {
    spa_hook_remove(&stream_listener_);
    if (held_) pw_stream_queue_buffer(stream_, held_);
    pw_stream_disconnect(stream_);
    pw_stream_destroy(stream_);
  }
  if (registry_) {
    spa_hook_remove(&registry_listener_);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
  }
  if (core_) {
    spa_hook_remove(&core_listener_);
    pw_core_disconnect(core_);
  }
  if (pipewire_) pw_context_destroy(pipewire_);
  for (GSource* source : sources_) {
    g_source_destroy(source);
    g_source_unref(source);
  }
  if (loop_) {
    pw_loop_leave(loop_);
    pw_loop_destroy(loop_);
  }
  portal_.reset();  // ends the portal's session
  if (context_) {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
}

GSource* ScreenCastSession::add_source(GSource* source, GSourceFunc callback) {
  g_source_set_callback(source, callback, this, nullptr);
  g_source_attach(source, context_);
  sources_.push_back(source);
  return source;
}

Result<> ScreenCastSession::start() {
  handler_ = request_.make_handler();
  context_ = g_main_context_new();
  g_main_context_push_thread_default(context_);
  // The owner's stop wakes the context; the loops below see it. The program's stop only changes
  // a counter, which is looked at now and then: a stop or a newer start also ends a start still
  // waiting for the user, and a running session that receives no frame, within a quarter second.
  add_source(g_unix_fd_source_new(running_->stop_fd, G_IO_IN),
             G_SOURCE_FUNC(+[](int, GIOCondition, gpointer) { return gboolean(G_SOURCE_REMOVE); }));
  add_source(
      g_timeout_source_new(static_cast<unsigned>(kSupersededPoll.count())), +[](gpointer data) {
        auto& self = *static_cast<ScreenCastSession*>(data);
        if (self.running_phase_ && self.handler_->superseded()) self.done_ = true;
        return gboolean(G_SOURCE_CONTINUE);
      });

  portal_ = std::make_unique<ScreenCastPortal>([this] { return ended(); });
  auto grant = portal_->open(request_.cursor);
  if (!grant) {
    portal_.reset();  // its session closed before the start is answered
    return std::unexpected(grant.error());
  }
  portal_->set_on_closed([this] { item_ended(kScreenCastRefused); });
  return connect_stream(*grant);
}

Result<> ScreenCastSession::connect_stream(ScreenCastGrant grant) {
  static std::once_flag pipewire_ready;
  std::call_once(pipewire_ready, [] { pw_init(nullptr, nullptr); });
  node_id_ = grant.node_id;
  loop_ = pw_loop_new(nullptr);
  if (!loop_) {
    ::close(grant.pipewire_fd);
    return std::unexpected(kNoPipeWire + std::string(std::strerror(errno)));
  }
  pw_loop_enter(loop_);
  add_source(g_unix_fd_source_new(pw_loop_get_fd(loop_), G_IO_IN), G_SOURCE_FUNC(+[](int, GIOCondition, gpointer data) {
               pw_loop_iterate(static_cast<ScreenCastSession*>(data)->loop_, 0);
               return gboolean(G_SOURCE_CONTINUE);
             }));
  pipewire_ = pw_context_new(loop_, nullptr, 0);
  if (!pipewire_) {
    ::close(grant.pipewire_fd);
    return std::unexpected(kNoPipeWire + std::string(std::strerror(errno)));
  }
  // The connection the portal opened for us: it lets us see the shared node and nothing else.
  core_ = pw_context_connect_fd(pipewire_, grant.pipewire_fd, nullptr, 0);
  if (!core_) return std::unexpected(kNoPipeWire + std::string(std::strerror(errno)));

  static const pw_core_events core_events = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.done = [](void* data, uint32_t id, int seq) {
      auto& self = *static_cast<ScreenCastSession*>(data);
      if (id != PW_ID_CORE || seq != self.sync_seq_ || self.node_seen_) return;
      self.item_ended(kNoPipeWire + std::string("the portal's stream is not there"));
    };
    events.error = [](void* data, uint32_t id, int, int res, const char* message) {
      // Errors of the connection itself end it (the daemon went away, or the fd is no
      // PipeWire connection); the stream's own come through its state.
      if (id != PW_ID_CORE) return;
      static_cast<ScreenCastSession*>(data)->item_ended(kNoPipeWire +
                                                        std::string(message && *message ? message : spa_strerror(res)));
    };
    return events;
  }();
  pw_core_add_listener(core_, &core_listener_, &core_events, this);
  // The node's global going away is the surest sign that what was shared has ended.
  static const pw_registry_events registry_events = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = [](void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict*) {
      auto& self = *static_cast<ScreenCastSession*>(data);
      if (id == self.node_id_ && std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) self.node_seen_ = true;
    };
    events.global_remove = [](void* data, uint32_t id) {
      auto& self = *static_cast<ScreenCastSession*>(data);
      if (id == self.node_id_ && self.node_seen_) self.item_ended(kNoPipeWire + std::string("the shared stream ended"));
    };
    return events;
  }();
  registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
  pw_registry_add_listener(registry_, &registry_listener_, &registry_events, this);
  sync_seq_ = pw_core_sync(core_, PW_ID_CORE, 0);

  stream_ = pw_stream_new(core_, "quorvella-capture",
                          pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                            PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  if (!stream_) return std::unexpected(kNoPipeWire + std::string(std::strerror(errno)));
  static const pw_stream_events stream_events = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char* error) {
      static_cast<ScreenCastSession*>(data)->on_state_changed(state, error);
    };
    events.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
      static_cast<ScreenCastSession*>(data)->on_param_changed(id, param);
    };
    events.remove_buffer = [](void* data, pw_buffer* buffer) {
      auto& self = *static_cast<ScreenCastSession*>(data);
      if (self.held_ == buffer) self.held_ = nullptr;
    };
    events.process = [](void* data) { static_cast<ScreenCastSession*>(data)->on_process(); };
    return events;
  }();
  pw_stream_add_listener(stream_, &stream_listener_, &stream_events, this);

  // The four byte orders of 32-bit RGB, any size and rate; no modifier, so no DMA-BUF.
  uint8_t buffer[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  spa_rectangle size{1920, 1080}, min_size{1, 1}, max_size{16384, 16384};
  spa_fraction rate{30, 1}, min_rate{0, 1}, max_rate{1000, 1};
  const spa_pod* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                             SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &min_size, &max_size), SPA_FORMAT_VIDEO_framerate,
      SPA_POD_CHOICE_RANGE_Fraction(&rate, &min_rate, &max_rate)));
  if (const int res =
          pw_stream_connect(stream_, PW_DIRECTION_INPUT, node_id_,
                            pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), &format, 1);
      res < 0)
    return std::unexpected(kNoPipeWire + std::string(spa_strerror(res)));

  const auto deadline = Clock::now() + kStreamStartLimit;
  add_source(
      g_timeout_source_new(milliseconds_until(deadline)), +[](gpointer) { return gboolean(G_SOURCE_REMOVE); });
  while (!streaming_ && failure_.empty() && !ended() && Clock::now() < deadline)
    g_main_context_iteration(context_, TRUE);
  if (!failure_.empty()) return std::unexpected(failure_);
  if (!streaming_ && ended()) return std::unexpected(kScreenCastEnded);
  if (!streaming_) return std::unexpected(kNoPipeWire + std::string("the portal's stream did not start"));
  return {};
}

void ScreenCastSession::item_ended(std::string start_failure) {
  if (!running_phase_) {
    if (failure_.empty()) failure_ = std::move(start_failure);
    return;
  }
  if (done_) return;
  done_ = true;
  if (!stopped()) handler_->on_closed();
}

void ScreenCastSession::on_state_changed(pw_stream_state state, const char* error) {
  switch (state) {
    case PW_STREAM_STATE_STREAMING: streaming_ = true; return;
    case PW_STREAM_STATE_ERROR:
      item_ended(kNoPipeWire + std::string(error && *error ? error : "the stream failed"));
      return;
    case PW_STREAM_STATE_UNCONNECTED: item_ended(kNoPipeWire + std::string("the stream was disconnected")); return;
    default: return;
  }
}

void ScreenCastSession::on_param_changed(uint32_t id, const spa_pod* param) {
  if (id != SPA_PARAM_Format || !param) return;
  uint32_t media_type = 0, media_subtype = 0;
  spa_video_info_raw info{};
  if (spa_format_parse(param, &media_type, &media_subtype) < 0 || media_type != SPA_MEDIA_TYPE_video ||
      media_subtype != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(param, &info) < 0)
    return;
  format_ = info.format;
  width_ = info.size.width;
  height_ = info.size.height;

  // Buffers in memory we can map (never DMA-BUF), and the metadata that says which pictures
  // are whole and which part of them is the shared window.
  uint8_t buffer[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[3];
  params[0] = static_cast<const spa_pod*>(
      spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
                                 SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
  params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
      SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
  params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoCrop),
      SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region))));
  pw_stream_update_params(stream_, params, 3);
}

std::optional<Picture> ScreenCastSession::picture_of(const pw_buffer* buffer) const {
  const spa_buffer* b = buffer->buffer;
  const bool known_format = format_ == SPA_VIDEO_FORMAT_BGRx || format_ == SPA_VIDEO_FORMAT_BGRA ||
                            format_ == SPA_VIDEO_FORMAT_RGBx || format_ == SPA_VIDEO_FORMAT_RGBA;
  if (!b || b->n_datas < 1 || !known_format || width_ == 0 || height_ == 0) return std::nullopt;
  const spa_data& d = b->datas[0];
  if (!d.data || !d.chunk || (d.type != SPA_DATA_MemFd && d.type != SPA_DATA_MemPtr)) return std::nullopt;
  auto* header =
      static_cast<const spa_meta_header*>(spa_buffer_find_meta_data(b, SPA_META_Header, sizeof(spa_meta_header)));
  if (header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) return std::nullopt;
  const spa_chunk& c = *d.chunk;
  // An empty chunk brings no new picture (a cursor's move, reported as metadata).
  if ((c.flags & SPA_CHUNK_FLAG_CORRUPTED) || c.size == 0 || c.offset > d.maxsize) return std::nullopt;

  uint64_t x = 0, y = 0, w = width_, h = height_;
  auto* crop =
      static_cast<const spa_meta_region*>(spa_buffer_find_meta_data(b, SPA_META_VideoCrop, sizeof(spa_meta_region)));
  if (crop && spa_meta_region_is_valid(crop) && crop->region.position.x >= 0 && crop->region.position.y >= 0 &&
      uint64_t(crop->region.position.x) + crop->region.size.width <= width_ &&
      uint64_t(crop->region.position.y) + crop->region.size.height <= height_) {
    x = uint64_t(crop->region.position.x);
    y = uint64_t(crop->region.position.y);
    w = crop->region.size.width;
    h = crop->region.size.height;
  }
  const uint64_t stride = c.stride > 0 ? uint64_t(c.stride) : uint64_t(width_) * 4;
  if (stride < uint64_t(width_) * 4) return std::nullopt;
  const uint64_t available = std::min<uint64_t>(c.size, d.maxsize - c.offset);
  const uint64_t first = y * stride + x * 4;
  const uint64_t end = first + (h - 1) * stride + w * 4;
  if (end > available) return std::nullopt;  // a short buffer: not read past its end
  return Picture{static_cast<const uint8_t*>(d.data) + c.offset + first, size_t(end - first), uint32_t(w), uint32_t(h),
                 uint32_t(stride)};
}

void ScreenCastSession::on_process() {
  // Only the newest picture counts; older ones go straight back to the producer.
  pw_buffer* newest = nullptr;
  std::optional<Picture> newest_picture;
  while (pw_buffer* buffer = pw_stream_dequeue_buffer(stream_)) {
    auto picture = picture_of(buffer);
    if (!picture) {
      pw_stream_queue_buffer(stream_, buffer);
      continue;
    }
    if (newest) pw_stream_queue_buffer(stream_, newest);
    newest = buffer;
    newest_picture = picture;
  }
  if (!newest) return;
  if (held_) pw_stream_queue_buffer(stream_, held_);
  held_ = newest;
  held_picture_ = *newest_picture;
  deliver_when_due();
}

void ScreenCastSession::cancel_timer() {
  if (!timer_) return;
  g_source_destroy(timer_);
  g_source_unref(timer_);
  timer_ = nullptr;
}

// The held picture goes to the handler once the frame interval has passed since the last one;
// till then it waits (and a newer one takes its place), as a damaged X window waits.
void ScreenCastSession::deliver_when_due() {
  if (!held_ || !running_phase_ || done_ || stopped()) return;
  const auto due = last_frame_ + spacing_;
  if (Clock::now() < due) {
    if (timer_) return;
    timer_ = g_timeout_source_new(milliseconds_until(due));
    g_source_set_callback(
        timer_,
        +[](gpointer data) {
          auto& self = *static_cast<ScreenCastSession*>(data);
          self.cancel_timer();
          self.deliver_when_due();
          return gboolean(G_SOURCE_REMOVE);
        },
        this, nullptr);
    g_source_attach(timer_, context_);
    return;
  }
  cancel_timer();
  last_frame_ = Clock::now();
  const bool rgb_order = format_ == SPA_VIDEO_FORMAT_RGBx || format_ == SPA_VIDEO_FORMAT_RGBA;
  const bool opaque = format_ == SPA_VIDEO_FORMAT_RGBx || format_ == SPA_VIDEO_FORMAT_BGRx;
  StreamFrame frame(held_picture_, rgb_order, opaque, scratch_);
  StopControl stop;
  const Result<> result = handler_->on_frame(frame, stop);
  if (held_) pw_stream_queue_buffer(stream_, held_);
  held_ = nullptr;
  if (!result || stop.stop_requested()) done_ = true;
}

void ScreenCastSession::run() {
  running_phase_ = true;
  last_frame_ = Clock::now() - spacing_;  // the first frame at once
  // A stop or a newer start is noticed without waiting for a frame (the source added at the
  // start): a desktop shows that the screen is shared for as long as the portal's session lasts.
  deliver_when_due();
  while (!done_ && !stopped()) g_main_context_iteration(context_, TRUE);
}

}  // namespace

std::unique_ptr<CaptureSession> make_screencast_session(CaptureRequest request, RunningHandle running) {
  return std::make_unique<ScreenCastSession>(std::move(request), std::move(running));
}

}  // namespace qv::desktop
