// PipeWire for tests: the daemon and the producer of a known picture (see pipewire_session.h).
#include "tests/support/desktop/pipewire_session.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace qv::test {

namespace fs = std::filesystem;

namespace {

// Only what streams between clients need: no D-Bus, no real-time scheduling, no devices, no
// session manager (the producer links its consumers itself). The access module grants each new
// client its permissions; without it a client is never served.
constexpr char kDaemonConfig[] = R"(context.properties = {
    core.daemon = true
    core.name = pipewire-0
    link.max-buffers = 16
}
context.spa-libs = {
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-access }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
]
)";

// Maps the picture's byte order to the one SPA format the stream offers; the final return covers a
// value outside the enum.
spa_video_format video_format(PixelOrder order) {
  switch (order) {
    case PixelOrder::BGRx: return SPA_VIDEO_FORMAT_BGRx;
    case PixelOrder::BGRA: return SPA_VIDEO_FORMAT_BGRA;
    case PixelOrder::RGBx: return SPA_VIDEO_FORMAT_RGBx;
    case PixelOrder::RGBA: return SPA_VIDEO_FORMAT_RGBA;
  }
  return SPA_VIDEO_FORMAT_UNKNOWN;
}

// A stride of 0 means packed rows of four bytes per pixel: width 640 gives 2560.
uint32_t stride_of(const BandPicture& p) { return p.stride ? p.stride : p.width * 4; }

}  // namespace

// Makes a private folder, writes the config there and runs the daemon with its runtime and config
// folders pointed at it and the D-Bus address emptied. It then waits up to 10 s for the pipewire-0
// socket; if the process exits first, its stderr becomes the error.
Result<PipeWireDaemon> PipeWireDaemon::start() {
  char folder[] = "/tmp/qv-pipewire-XXXXXX";
  if (!mkdtemp(folder)) return std::unexpected(std::string("mkdtemp: ") + std::strerror(errno));
  const std::string config = std::string(folder) + "/daemon.conf";
  std::ofstream(config) << kDaemonConfig;
  auto process = e2e::Process::spawn({.argv = {"/usr/bin/pipewire", "-c", config},
                                      .env = {{"XDG_RUNTIME_DIR", folder},
                                              {"PIPEWIRE_RUNTIME_DIR", folder},
                                              {"DBUS_SESSION_BUS_ADDRESS", ""},
                                              {"PIPEWIRE_CONFIG_DIR", folder}}});
  if (!process) return std::unexpected("pipewire: " + process.error());
  // From here the daemon owns the folder: any early return destroys it, which terminates the
  // process and removes the folder.
  PipeWireDaemon daemon(std::move(*process), folder);
  const std::string socket = std::string(folder) + "/pipewire-0";
  // The wait also ends when the process dies. The second running() check tells the two apart, so a
  // socket that appeared before the process exited still counts as a failure.
  if (!e2e::wait_until([&] { return fs::exists(socket) || !daemon.process_.running(); }, e2e::Millis(10000)) ||
      !daemon.process_.running())
    return std::unexpected("pipewire did not start: " + daemon.process_.stderr_text());
  return daemon;
}

PipeWireDaemon::~PipeWireDaemon() {
  // With folder_ empty there is neither process nor folder to clean up.
  if (folder_.empty()) return;
  process_.terminate();
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

// Returns a new Unix stream socket connected to the daemon's pipewire-0, or -1. The errno from
// connect is kept across close so the caller's strerror reports the real cause.
int PipeWireDaemon::connect() const {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = folder_ + "/pipewire-0";
  // The last byte stays zero from the value-initialised address; a longer path is cut short.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// ---------------------------------------------------------------------------------------
// The producer

struct VideoProducer::State {
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_registry* registry = nullptr;
  pw_stream* stream = nullptr;
  spa_hook registry_listener{}, stream_listener{};
  // Repeats process cycles at fps; made on the first switch to streaming, and only when fps is
  // nonzero.
  spa_source* timer = nullptr;
  unsigned fps = 0;
  // Link proxies this client requested, destroyed with the state.
  std::vector<pw_proxy*> links;

  // Shared with the test's thread.
  std::mutex mutex;
  std::condition_variable changed;
  BandPicture picture;
  // An input video stream node seen in the registry. Entries are only marked gone, never erased,
  // so their proxies and hooks remain for the destructor.
  struct Consumer {
    std::optional<std::string> target;  // once its node's properties are known
    uint32_t in_port = SPA_ID_INVALID;
    bool linked = false, gone = false;
    pw_proxy* node = nullptr;  // bound to read its properties
    spa_hook node_listener{};
    // The listener data for this node's events: the state and the node id. It lives in the map
    // entry, whose address std::map keeps stable.
    std::pair<State*, uint32_t> self;
  };
  std::map<uint32_t, Consumer> consumers;  // by node id
  std::map<uint32_t, uint32_t> out_ports;  // node id -> output port id

  // Tears down under the loop lock, in reverse order of use: timer, links, node proxies, stream,
  // registry, then the core. The thread is stopped only after unlocking; the context goes after
  // the thread has stopped, and the loop last.
  ~State() {
    if (loop) pw_thread_loop_lock(loop);
    if (timer) pw_loop_destroy_source(pw_thread_loop_get_loop(loop), timer);
    for (pw_proxy* link : links) pw_proxy_destroy(link);
    for (auto& [id, consumer] : consumers)
      if (consumer.node) {
        spa_hook_remove(&consumer.node_listener);
        pw_proxy_destroy(consumer.node);
      }
    if (stream) {
      spa_hook_remove(&stream_listener);
      pw_stream_destroy(stream);
    }
    if (registry) {
      spa_hook_remove(&registry_listener);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    }
    if (core) pw_core_disconnect(core);
    if (loop) {
      pw_thread_loop_unlock(loop);
      pw_thread_loop_stop(loop);
    }
    if (context) pw_context_destroy(context);
    if (loop) pw_thread_loop_destroy(loop);
  }

  // Links every consumer that targets our node to our output port, once its input port is known
  // (the loop's lock held), as the desktop's session manager follows a stream's target.
  void link_consumers() {
    // Callers call this without holding mutex; it takes the lock itself.
    const uint32_t own = pw_stream_get_node_id(stream);
    std::lock_guard lock(mutex);
    auto out = out_ports.find(own);

    // Nothing happens until both our node id and its output port are known. Ports and consumers
    // can appear in either order, so every caller retries.
    if (own == SPA_ID_INVALID || out == out_ports.end()) return;
    for (auto& [node, consumer] : consumers) {
      // The target is compared as a decimal string: for our node 42, only consumers whose target
      // is "42" are linked.
      if (consumer.linked || consumer.gone || consumer.in_port == SPA_ID_INVALID ||
          consumer.target != std::to_string(own))
        continue;
      pw_properties* props = pw_properties_new(nullptr, nullptr);
      pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", own);
      pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", out->second);
      pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", node);
      pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", consumer.in_port);
      // Without linger the link goes away when this client disconnects.
      pw_properties_set(props, PW_KEY_OBJECT_LINGER, "false");
      links.push_back(static_cast<pw_proxy*>(
          pw_core_create_object(core, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0)));
      pw_properties_free(props);
      // Marked as soon as the link is requested, so each consumer gets at most one link attempt.
      consumer.linked = true;
    }
    changed.notify_all();
  }

  // Only input video stream nodes and ports are followed; any other global returns without trying
  // to link.
  void on_global(uint32_t id, const char* type, const spa_dict* props) {
    if (!props) return;
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
      const char* media_class = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
      if (!media_class || std::strcmp(media_class, "Stream/Input/Video") != 0) return;
      // One event table for every bound node; which node fired comes from its consumer's self
      // pair.
      static const pw_node_events node_events = [] {
        pw_node_events events{};
        events.version = PW_VERSION_NODE_EVENTS;
        events.info = [](void* data, const pw_node_info* info) {
          auto [self, id] = *static_cast<std::pair<State*, uint32_t>*>(data);
          if (!info->props) return;
          // The target as the stream was made: once linked, a stream may drop it.
          const char* target = spa_dict_lookup(info->props, PW_KEY_TARGET_OBJECT);
          if (!target) target = spa_dict_lookup(info->props, "node.target");
          {
            std::lock_guard lock(self->mutex);
            auto& known = self->consumers[id].target;
            // The first info fixes the target; a later one replaces it only when it was empty and
            // a target now appears. A node without any target records "", which is known but never
            // matches our id.
            if (!known || (known->empty() && target)) known = target ? target : "";
          }
          self->link_consumers();
        };
        return events;
      }();
      std::lock_guard lock(mutex);
      Consumer& consumer = consumers[id];
      consumer.self = {this, id};
      consumer.node =
          static_cast<pw_proxy*>(pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
      pw_node_add_listener(reinterpret_cast<pw_node*>(consumer.node), &consumer.node_listener, &node_events,
                           &consumer.self);
      return;
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
      const char* node = spa_dict_lookup(props, PW_KEY_NODE_ID);
      const char* direction = spa_dict_lookup(props, PW_KEY_PORT_DIRECTION);
      if (!node || !direction) return;
      // Parsed as decimal; a value that is not a number yields 0.
      const uint32_t node_id = static_cast<uint32_t>(std::strtoul(node, nullptr, 10));
      std::lock_guard lock(mutex);
      if (std::strcmp(direction, "out") == 0) out_ports[node_id] = id;
      // Output ports are recorded for every node, including ours. An input port counts only when
      // its node is already a consumer; a node with several input ports keeps the last one seen.
      if (std::strcmp(direction, "in") == 0 && consumers.contains(node_id)) consumers[node_id].in_port = id;
    } else {
      return;
    }
    link_consumers();
  }

  // Marks the consumer gone instead of erasing it and wakes the waiters; port entries are left in
  // place.
  void on_global_remove(uint32_t id) {
    std::lock_guard lock(mutex);
    auto it = consumers.find(id);
    if (it == consumers.end()) return;
    it->second.gone = true;
    changed.notify_all();
  }

  // Answers the negotiated format with buffer needs: 2 to 16 memfd buffers (8 preferred), each one
  // block of stride × height bytes. For example, 2560 × 480 gives 1228800. Header meta is always
  // asked for; crop meta only when the picture has a crop, by passing 2 params instead of 3.
  void on_param_changed(uint32_t id, const spa_pod* param) {
    if (id != SPA_PARAM_Format || !param) return;
    std::lock_guard lock(mutex);
    const uint32_t stride = stride_of(picture);
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[3];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(8, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
        SPA_POD_Int(int(stride * picture.height)), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(int(stride)),
        SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoCrop),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region))));
    pw_stream_update_params(stream, params, picture.crop ? 3 : 2);
  }

  void on_state_changed(pw_stream_state state) {
    // Without fps, or once a timer exists, frames go out only on send().
    if (state != PW_STREAM_STATE_STREAMING || timer || fps == 0) return;
    pw_loop* l = pw_thread_loop_get_loop(loop);
    timer = pw_loop_add_timer(
        l,
        [](void* data, uint64_t) {
          auto& self = *static_cast<State*>(data);
          pw_stream_trigger_process(self.stream);
        },
        this);
    // One frame every 1e9 / fps nanoseconds: 30 fps gives 33333333 ns.
    timespec interval{0, long(1'000'000'000 / fps)};
    pw_loop_update_timer(l, timer, &interval, &interval, false);
  }

  // Draws the bands into the next buffer: rows `stride` apart, the padding between them and the
  // fourth byte of an "x" format filled with what a careless reader would show. It runs on the
  // data thread within the cycle that `send` starts, so that cycle carries the picture drawn
  // (from the main loop it would go out a cycle later).
  void on_process() {
    pw_buffer* b = pw_stream_dequeue_buffer(stream);
    // With no free buffer this cycle's frame is skipped.
    if (!b) return;
    spa_buffer* buffer = b->buffer;
    spa_data& d = buffer->datas[0];
    std::lock_guard lock(mutex);
    const uint32_t stride = stride_of(picture);
    // A buffer smaller than stride × height, or a picture without bands, is queued back unwritten.
    if (d.data && d.maxsize >= stride * picture.height && !picture.bands.empty()) {
      auto* out = static_cast<uint8_t*>(d.data);
      std::memset(out, 0x55, stride * picture.height);
      const bool rgb = picture.order == PixelOrder::RGBx || picture.order == PixelOrder::RGBA;
      const bool alpha = picture.order == PixelOrder::BGRA || picture.order == PixelOrder::RGBA;
      for (uint32_t y = 0; y < picture.height; ++y) {
        // Each band covers an equal share of rows: with 3 bands and height 480, rows 0–159 take
        // band 0, rows 160–319 band 1 and rows 320–479 band 2.
        const auto& c = picture.bands[y * picture.bands.size() / picture.height];
        for (uint32_t x = 0; x < picture.width; ++x) {
          uint8_t* p = out + size_t(y) * stride + x * 4;
          // Bands hold their bytes in R, G, B order; the BGR formats swap the first and third.
          p[0] = rgb ? c[0] : c[2];
          p[1] = c[1];
          p[2] = rgb ? c[2] : c[0];
          // The A formats carry 0xC0 alpha; the x formats carry zero there.
          p[3] = alpha ? 0xC0 : 0x00;
        }
      }
      d.chunk->offset = 0;
      d.chunk->size = stride * picture.height;
      d.chunk->stride = int32_t(stride);
      d.chunk->flags = 0;
      auto* crop =
          static_cast<spa_meta_region*>(spa_buffer_find_meta_data(buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)));
      // The crop is copied as x, y, width, height, and only into a buffer that negotiated crop
      // meta.
      if (crop && picture.crop) {
        crop->region.position.x = int32_t((*picture.crop)[0]);
        crop->region.position.y = int32_t((*picture.crop)[1]);
        crop->region.size.width = (*picture.crop)[2];
        crop->region.size.height = (*picture.crop)[3];
      }
    }
    pw_stream_queue_buffer(stream, b);
  }
};

// Calls pw_init once per process, then makes the loop and context, starts the loop's thread and
// connects through the daemon's socket. It then registers the registry listener and connects a
// driving Video/Source stream offering one format. Finally it waits up to 5 s for the node id.
Result<std::unique_ptr<VideoProducer>> VideoProducer::start(const PipeWireDaemon& daemon, BandPicture picture,
                                                            unsigned fps) {
  static std::once_flag ready;
  std::call_once(ready, [] { pw_init(nullptr, nullptr); });
  auto state = std::make_unique<State>();
  state->picture = picture;
  state->fps = fps;
  state->loop = pw_thread_loop_new("qv-test-screen", nullptr);
  state->context = pw_context_new(pw_thread_loop_get_loop(state->loop), nullptr, 0);
  // On this and later failures the state's destructor releases whatever was already made.
  if (!state->context || pw_thread_loop_start(state->loop) < 0) return std::unexpected("pipewire: no context");
  pw_thread_loop_lock(state->loop);
  const int fd = daemon.connect();
  state->core = fd < 0 ? nullptr : pw_context_connect_fd(state->context, fd, nullptr, 0);
  if (!state->core) {
    // Unlocked before returning, because the state's destructor locks the loop itself.
    pw_thread_loop_unlock(state->loop);
    return std::unexpected(std::string("pipewire: cannot connect: ") + std::strerror(errno));
  }

  static const pw_registry_events registry_events = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = [](void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
      static_cast<State*>(data)->on_global(id, type, props);
    };
    events.global_remove = [](void* data, uint32_t id) { static_cast<State*>(data)->on_global_remove(id); };
    return events;
  }();
  state->registry = pw_core_get_registry(state->core, PW_VERSION_REGISTRY, 0);
  pw_registry_add_listener(state->registry, &state->registry_listener, &registry_events, state.get());

  static const pw_stream_events stream_events = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char*) {
      static_cast<State*>(data)->on_state_changed(state);
    };
    events.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
      static_cast<State*>(data)->on_param_changed(id, param);
    };
    events.process = [](void* data) { static_cast<State*>(data)->on_process(); };
    return events;
  }();
  state->stream =
      pw_stream_new(state->core, "qv-test-screen",
                    pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_NODE_NAME, "qv-test-screen", nullptr));
  pw_stream_add_listener(state->stream, &state->stream_listener, &stream_events, state.get());
  uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  spa_rectangle size{picture.width, picture.height};
  spa_fraction rate{fps, 1};
  const spa_pod* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_Id(video_format(picture.order)), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
  // PW_ID_ANY gives the stream no target; consumers are linked by link_consumers instead. As
  // driver, the stream runs a cycle only when triggered by the timer or send(). RT_PROCESS runs
  // on_process on the data thread, and MAP_BUFFERS gives it mapped d.data.
  const int res = pw_stream_connect(state->stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                                    pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS |
                                                    PW_STREAM_FLAG_RT_PROCESS), &format, 1);
  pw_thread_loop_unlock(state->loop);
  if (res < 0) return std::unexpected(std::string("pipewire: cannot connect the stream: ") + spa_strerror(res));
  // The node has its id once the daemon has made it.
  auto producer = std::unique_ptr<VideoProducer>(new VideoProducer(std::move(state)));
  // Polled with the loop unlocked, since node_id() takes the loop lock on every try.
  if (!e2e::wait_until([&] { return producer->node_id() != SPA_ID_INVALID; }, e2e::Millis(5000)))
    return std::unexpected("pipewire: the producer's node was not made");
  return producer;
}

VideoProducer::VideoProducer(std::unique_ptr<State> state) : state_(std::move(state)) {}
VideoProducer::~VideoProducer() = default;

uint32_t VideoProducer::node_id() const {
  pw_thread_loop_lock(state_->loop);
  const uint32_t id = pw_stream_get_node_id(state_->stream);
  pw_thread_loop_unlock(state_->loop);
  return id;
}

// The new bands show from the next frame drawn; the size and the number of bands per frame are not
// fixed by this call.
void VideoProducer::set_bands(std::vector<std::array<uint8_t, 3>> bands) {
  std::lock_guard lock(state_->mutex);
  state_->picture.bands = std::move(bands);
}

// Triggers one process cycle, which on_process fills with the current picture.
void VideoProducer::send() {
  pw_thread_loop_lock(state_->loop);
  pw_stream_trigger_process(state_->stream);
  pw_thread_loop_unlock(state_->loop);
}

// Each wake keeps the target of the last consumer, in node id order, that is not gone and has a
// known target. The wait ends when that target equals our node id or when the timeout passes; on
// timeout the caller gets whatever was last seen: another id, "" or nothing.
std::optional<std::string> VideoProducer::wait_for_consumer(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  std::optional<std::string> target;
  state_->changed.wait_for(lock, timeout, [&] {
    for (const auto& [id, consumer] : state_->consumers)
      if (!consumer.gone && consumer.target) target = consumer.target;
    return target && *target == std::to_string(pw_stream_get_node_id(state_->stream));
  });
  return target;
}

// True once no consumer is both linked and present, so it returns true at once when none was ever
// linked.
bool VideoProducer::wait_consumer_gone(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] {
    for (const auto& [id, consumer] : state_->consumers)
      if (consumer.linked && !consumer.gone) return false;
    return true;
  });
}

}  // namespace qv::test
