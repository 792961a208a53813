// Capture sessions over X11: a window's composited pixmap or a monitor's area of the root window,
// read through shared memory, on the session's own X connection.
#include "platform/desktop/capture/capture_session.h"
#include "platform/desktop/windows/monitors.h"
#include "platform/desktop/windows/xcb_util.h"

#include <poll.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace qv::desktop {

namespace {

using Clock = std::chrono::steady_clock;

// While nothing is damaged, the pointer is looked at this often so a moving cursor shows.
constexpr auto kPointerPoll = std::chrono::milliseconds(50);
// How soon a frame the handler let go unread is offered again.
constexpr auto kUnreadRetry = std::chrono::milliseconds(2);

constexpr const char* kNoItem = "Failed to convert item to `GraphicsCaptureItem`";
constexpr const char* kNotSupported =
    "Graphics capture error: The Graphics Capture API is not supported on this platform.";
constexpr const char* kNoCursor =
    "Graphics capture error: Toggling cursor capture is not supported by the Graphics Capture API on this platform.";

std::string x_error_text(const char* request, const xcb_generic_error_t* e) {
  return std::string(request) + " failed (X error " + std::to_string(e->error_code) + ")";
}

// Shared memory the server writes images into; removed once both sides have detached.
class ShmBuffer {
 public:
  ShmBuffer() = default;
  ShmBuffer(const ShmBuffer&) = delete;
  ShmBuffer& operator=(const ShmBuffer&) = delete;
  ~ShmBuffer() { release(); }
  void set_connection(xcb_connection_t* c) { c_ = c; }

  Result<> ensure(size_t bytes) {
    if (bytes <= size_) return {};
    release();
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return std::unexpected(api_error(std::strerror(errno)));
    void* addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
      const int err = errno;
      shmctl(id, IPC_RMID, nullptr);
      return std::unexpected(api_error(std::strerror(err)));
    }
    seg_ = xcb_generate_id(c_);
    xcb_generic_error_t* e = xcb_request_check(c_, xcb_shm_attach_checked(c_, seg_, id, 0));
    shmctl(id, IPC_RMID, nullptr);
    if (e) {
      std::string text = api_error(x_error_text("ShmAttach", e));
      std::free(e);
      shmdt(addr);
      seg_ = 0;
      return std::unexpected(text);
    }
    // The pages at once, in one call: touched one by one, they cost the first frame a fault each,
    // and in a virtual machine those add up to most of a frame's time. Older kernels do without.
    (void)madvise(addr, bytes, MADV_POPULATE_WRITE);
    addr_ = static_cast<uint8_t*>(addr);
    size_ = bytes;
    return {};
  }

  xcb_shm_seg_t segment() const { return seg_; }
  uint8_t* data() const { return addr_; }

 private:
  void release() {
    if (seg_) xcb_shm_detach(c_, seg_);
    if (addr_) shmdt(addr_);
    seg_ = 0;
    addr_ = nullptr;
    size_ = 0;
  }
  xcb_connection_t* c_ = nullptr;
  xcb_shm_seg_t seg_ = 0;
  uint8_t* addr_ = nullptr;
  size_t size_ = 0;
};

// One session: its connection, the captured item and what the server keeps for it.
class Session final : public CaptureSession {
 public:
  Session(CaptureRequest request, RunningHandle running) : request_(std::move(request)), running_(std::move(running)) {}
  ~Session() override;

  Result<> start() override;
  void run() override;

 private:
  friend class ShmFrame;
  Result<> find_item();
  Result<> check_support();
  Result<> set_up();
  bool refresh_window();
  bool refresh_monitor();
  void handle_event(const xcb_generic_event_t* ev, bool& closed);
  Result<MappedFrame> read_pixels(uint32_t width, uint32_t height);
  void draw_cursor(uint8_t* pixels, uint32_t width, uint32_t height);

  CaptureRequest request_;
  RunningHandle running_;
  std::unique_ptr<x11::Connection> conn_;
  xcb_connection_t* c_ = nullptr;
  std::unique_ptr<FrameHandler> handler_;

  // The window: its client and the top-level (frame) window that holds it.
  xcb_window_t client_ = 0;
  xcb_window_t toplevel_ = 0;
  xcb_pixmap_t pixmap_ = 0;
  bool capturable_ = false;
  bool redirected_ = false;
  // The area captured: the toplevel's size, or the monitor's rectangle on the root.
  int32_t x_ = 0, y_ = 0;
  uint32_t width_ = 0, height_ = 0;

  xcb_damage_damage_t damage_ = 0;
  uint8_t damage_event_ = 0;
  uint8_t randr_event_ = 0;
  uint8_t xfixes_event_ = 0;
  bool have_randr_ = false;
  bool draw_cursor_ = false;
  int16_t pointer_x_ = -1, pointer_y_ = -1;
  ShmBuffer shm_;
};

class ShmFrame final : public CaptureFrame {
 public:
  ShmFrame(Session& s, uint32_t w, uint32_t h) : s_(s), w_(w), h_(h) {}
  uint32_t width() const override { return w_; }
  uint32_t height() const override { return h_; }
  uint32_t pixel_format() const override { return win::DXGI_FORMAT_B8G8R8A8_UNORM; }
  Result<MappedFrame> map() override {
    if (!mapped_) {
      read_at_ = Clock::now();
      mapped_ = s_.read_pixels(w_, h_);
    }
    return *mapped_;
  }
  // When the handler asked for the pixels; empty when it let the frame go unread.
  std::optional<Clock::time_point> read_at() const { return read_at_; }

 private:
  Session& s_;
  uint32_t w_, h_;
  std::optional<Result<MappedFrame>> mapped_;
  std::optional<Clock::time_point> read_at_;
};

Session::~Session() {
  handler_.reset();
  if (!c_) return;
  if (damage_) xcb_damage_destroy(c_, damage_);
  if (pixmap_) xcb_free_pixmap(c_, pixmap_);
  if (redirected_) xcb_composite_unredirect_window(c_, toplevel_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  xcb_flush(c_);
}

Result<> Session::start() {
  conn_ = x11::Connection::open();
  if (!conn_) return std::unexpected("DirectX error: Windows API Error: the X display cannot be opened");
  c_ = conn_->get();
  shm_.set_connection(c_);
  handler_ = request_.make_handler();
  if (auto r = find_item(); !r) return r;
  if (auto r = check_support(); !r) return r;
  return set_up();
}

Result<> Session::find_item() {
  if (request_.kind == CaptureItemKind::Monitor) return refresh_monitor() ? Result<>{} : std::unexpected(kNoItem);
  if (request_.handle <= 0 || request_.handle > UINT32_MAX) return std::unexpected(kNoItem);
  client_ = static_cast<xcb_window_t>(request_.handle);
  if (client_ == conn_->root()) return std::unexpected(kNoItem);
  // The top-level window under the root that holds the client (the window manager's frame).
  xcb_window_t w = client_;
  for (;;) {
    auto tree = x11::reply(xcb_query_tree_reply, c_, xcb_query_tree(c_, w));
    if (!tree) return std::unexpected(kNoItem);
    if (tree->parent == conn_->root() || tree->parent == XCB_NONE) break;
    w = tree->parent;
  }
  toplevel_ = w;
  return {};
}

Result<> Session::check_support() {
  auto present = [this](xcb_extension_t* ext) { return x11::has_extension(c_, ext); };
  if (!present(&xcb_shm_id) || !present(&xcb_damage_id)) return std::unexpected(kNotSupported);
  auto damage = x11::reply(xcb_damage_query_version_reply, c_, xcb_damage_query_version(c_, 1, 1));
  if (!damage) return std::unexpected(kNotSupported);
  if (request_.kind == CaptureItemKind::Window) {
    if (!present(&xcb_composite_id)) return std::unexpected(kNotSupported);
    auto v = x11::reply(xcb_composite_query_version_reply, c_, xcb_composite_query_version(c_, 0, 4));
    if (!v || (v->major_version == 0 && v->minor_version < 2)) return std::unexpected(kNotSupported);
  }
  if (request_.cursor == CursorCapture::WithCursor) {
    if (!present(&xcb_xfixes_id)) return std::unexpected(kNoCursor);
    auto v = x11::reply(xcb_xfixes_query_version_reply, c_, xcb_xfixes_query_version(c_, 4, 0));
    if (!v || v->major_version < 1) return std::unexpected(kNoCursor);
    draw_cursor_ = true;
    xfixes_event_ = xcb_get_extension_data(c_, &xcb_xfixes_id)->first_event;
  }
  damage_event_ = xcb_get_extension_data(c_, &xcb_damage_id)->first_event;
  return {};
}

Result<> Session::set_up() {
  auto checked = [this](const char* what, xcb_void_cookie_t cookie) -> Result<> {
    if (xcb_generic_error_t* e = xcb_request_check(c_, cookie)) {
      std::string text = api_error(x_error_text(what, e));
      std::free(e);
      return std::unexpected(text);
    }
    return {};
  };
  const xcb_window_t root = conn_->root();
  xcb_drawable_t watched = root;
  if (request_.kind == CaptureItemKind::Window) {
    const uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    if (auto r = checked("ChangeWindowAttributes",
                         xcb_change_window_attributes_checked(c_, client_, XCB_CW_EVENT_MASK, &structure));
        !r)
      return std::unexpected(kNoItem);  // the window went away meanwhile
    if (toplevel_ != client_)
      (void)checked("ChangeWindowAttributes",
                    xcb_change_window_attributes_checked(c_, toplevel_, XCB_CW_EVENT_MASK, &structure));
    if (auto r = checked("RedirectWindow",
                         xcb_composite_redirect_window_checked(c_, toplevel_, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
        !r)
      return r;
    redirected_ = true;
    watched = toplevel_;
    refresh_window();
  } else {
    auto randr = xcb_get_extension_data(c_, &xcb_randr_id);
    if (randr && randr->present) {
      have_randr_ = true;
      randr_event_ = randr->first_event;
      xcb_randr_select_input(c_, root,
                             XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                 XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    }
    capturable_ = true;
  }
  damage_ = xcb_generate_id(c_);
  if (auto r =
          checked("DamageCreate", xcb_damage_create_checked(c_, damage_, watched, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY));
      !r) {
    damage_ = 0;
    return r;
  }
  if (draw_cursor_) xcb_xfixes_select_cursor_input(c_, root, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
  if (auto r = shm_.ensure(static_cast<size_t>(std::max<uint32_t>(width_, 1)) * std::max<uint32_t>(height_, 1) * 4); !r)
    return r;
  xcb_flush(c_);
  return {};
}

// Re-reads the toplevel's place and size and names its current pixmap; false when it cannot
// be captured now (unmapped).
bool Session::refresh_window() {
  if (pixmap_) {
    xcb_free_pixmap(c_, pixmap_);
    pixmap_ = 0;
  }
  capturable_ = false;
  auto attrs = x11::reply(xcb_get_window_attributes_reply, c_, xcb_get_window_attributes(c_, toplevel_));
  auto geometry = x11::reply(xcb_get_geometry_reply, c_, xcb_get_geometry(c_, toplevel_));
  if (!attrs || !geometry || attrs->map_state != XCB_MAP_STATE_VIEWABLE) return false;
  const uint32_t border = geometry->border_width;
  x_ = geometry->x;
  y_ = geometry->y;
  width_ = geometry->width + 2 * border;
  height_ = geometry->height + 2 * border;
  pixmap_ = xcb_generate_id(c_);
  if (xcb_generic_error_t* e =
          xcb_request_check(c_, xcb_composite_name_window_pixmap_checked(c_, toplevel_, pixmap_))) {
    std::free(e);
    pixmap_ = 0;
    return false;
  }
  capturable_ = width_ > 0 && height_ > 0;
  return capturable_;
}

// Finds the monitor again; false when it is gone.
bool Session::refresh_monitor() {
  for (const MonitorFacts& m : x11::list_monitors(c_, conn_->screen())) {
    if (m.handle != request_.handle || !m.monitor_rect) continue;
    const Rect& r = *m.monitor_rect;
    x_ = r.left;
    y_ = r.top;
    width_ = static_cast<uint32_t>(std::max(0, r.right - r.left));
    height_ = static_cast<uint32_t>(std::max(0, r.bottom - r.top));
    return width_ > 0 && height_ > 0;
  }
  return false;
}

void Session::handle_event(const xcb_generic_event_t* ev, bool& closed) {
  const uint8_t type = ev->response_type & 0x7f;
  if (damage_event_ && type == damage_event_ + XCB_DAMAGE_NOTIFY) {
    xcb_damage_subtract(c_, damage_, XCB_NONE, XCB_NONE);
    return;
  }
  if (request_.kind == CaptureItemKind::Window) {
    switch (type) {
      case XCB_DESTROY_NOTIFY: {
        auto* e = reinterpret_cast<const xcb_destroy_notify_event_t*>(ev);
        if (e->window == client_ || e->window == toplevel_) closed = true;
        return;
      }
      case XCB_CONFIGURE_NOTIFY: {
        auto* e = reinterpret_cast<const xcb_configure_notify_event_t*>(ev);
        if (e->window != toplevel_) return;
        const uint32_t w = e->width + 2u * e->border_width, h = e->height + 2u * e->border_width;
        x_ = e->x;
        y_ = e->y;
        if (w != width_ || h != height_) refresh_window();
        return;
      }
      case XCB_MAP_NOTIFY:
        if (reinterpret_cast<const xcb_map_notify_event_t*>(ev)->window == toplevel_) refresh_window();
        return;
      case XCB_UNMAP_NOTIFY:
        if (reinterpret_cast<const xcb_unmap_notify_event_t*>(ev)->window == toplevel_) capturable_ = false;
        return;
      case XCB_REPARENT_NOTIFY: {
        // A window manager taking the client into (or out of) a frame: follow the new top.
        auto* e = reinterpret_cast<const xcb_reparent_notify_event_t*>(ev);
        if (e->window != client_) return;
        if (redirected_) xcb_composite_unredirect_window(c_, toplevel_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        if (damage_) xcb_damage_destroy(c_, damage_);
        redirected_ = false;
        damage_ = 0;
        if (!find_item()) {
          closed = true;
          return;
        }
        const uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, toplevel_, XCB_CW_EVENT_MASK, &structure);
        xcb_composite_redirect_window(c_, toplevel_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        redirected_ = true;
        damage_ = xcb_generate_id(c_);
        xcb_damage_create(c_, damage_, toplevel_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        refresh_window();
        return;
      }
      default: return;
    }
  }
  if (have_randr_ &&
      (type == randr_event_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == randr_event_ + XCB_RANDR_NOTIFY)) {
    if (!refresh_monitor()) closed = true;
  }
}

Result<MappedFrame> Session::read_pixels(uint32_t width, uint32_t height) {
  const size_t bytes = static_cast<size_t>(width) * height * 4;
  if (auto r = shm_.ensure(bytes); !r) return std::unexpected(r.error());
  const bool window = request_.kind == CaptureItemKind::Window;
  const xcb_drawable_t drawable = window ? pixmap_ : conn_->root();
  const int16_t x = window ? 0 : static_cast<int16_t>(x_);
  const int16_t y = window ? 0 : static_cast<int16_t>(y_);
  xcb_generic_error_t* e = nullptr;
  x11::Owned<xcb_shm_get_image_reply_t> image(xcb_shm_get_image_reply(
      c_,
      xcb_shm_get_image(c_, drawable, x, y, static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u,
                        XCB_IMAGE_FORMAT_Z_PIXMAP, shm_.segment(), 0),
      &e));
  if (!image) {
    std::string text = e ? x_error_text("ShmGetImage", e) : "ShmGetImage failed";
    std::free(e);
    return std::unexpected(api_error(text));
  }
  uint8_t* pixels = shm_.data();
  // Depth-24 images leave the fourth byte undefined, and so it stays: nothing downstream reads an
  // opaque item's alpha, and setting it would cost a pass over every pixel of every frame.
  if (draw_cursor_) draw_cursor(pixels, width, height);
  return MappedFrame{pixels, bytes, width * 4};
}

// Blends the current cursor image (premultiplied ARGB) over the frame at its place.
void Session::draw_cursor(uint8_t* pixels, uint32_t width, uint32_t height) {
  auto cursor = x11::reply(xcb_xfixes_get_cursor_image_reply, c_, xcb_xfixes_get_cursor_image(c_));
  if (!cursor) return;
  pointer_x_ = cursor->x;
  pointer_y_ = cursor->y;
  const uint32_t* argb = xcb_xfixes_get_cursor_image_cursor_image(cursor.get());
  const int32_t left = cursor->x - cursor->xhot - x_;
  const int32_t top = cursor->y - cursor->yhot - y_;
  for (int32_t cy = 0; cy < cursor->height; ++cy) {
    const int32_t py = top + cy;
    if (py < 0 || py >= static_cast<int32_t>(height)) continue;
    for (int32_t cx = 0; cx < cursor->width; ++cx) {
      const int32_t px = left + cx;
      if (px < 0 || px >= static_cast<int32_t>(width)) continue;
      const uint32_t s = argb[cy * cursor->width + cx];
      const uint32_t a = s >> 24;
      if (a == 0) continue;
      uint8_t* d = pixels + (static_cast<size_t>(py) * width + px) * 4;
      const uint32_t inv = 255 - a;
      d[0] = static_cast<uint8_t>(std::min<uint32_t>(255, (s & 0xFF) + (d[0] * inv + 127) / 255));
      d[1] = static_cast<uint8_t>(std::min<uint32_t>(255, ((s >> 8) & 0xFF) + (d[1] * inv + 127) / 255));
      d[2] = static_cast<uint8_t>(std::min<uint32_t>(255, ((s >> 16) & 0xFF) + (d[2] * inv + 127) / 255));
    }
  }
}

void Session::run() {
  // Frames are spaced from the moment the handler read the last one: its throttle stamps a
  // little before that, so the next frame offered always passes it, however long this thread
  // was held up in between on a busy machine.
  const auto spacing = std::chrono::nanoseconds(std::max<int64_t>(0, request_.min_update_interval_ns));
  bool dirty = true;  // the first frame at once
  bool closed = false;
  Clock::time_point next_frame = Clock::now();
  Clock::time_point last_pointer_check = Clock::now();
  struct pollfd pfds[2] = {{xcb_get_file_descriptor(c_), POLLIN, 0}, {running_->stop_fd, POLLIN, 0}};
  for (;;) {
    // The owner ended the session: no routine is called any more.
    if (running_->stop_requested) return;
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
      const uint8_t type = ev->response_type & 0x7f;
      if (type == 0) {
        std::free(ev);  // an error of an unchecked request: nothing to do about it here
        continue;
      }
      if (xfixes_event_ && type == xfixes_event_ + XCB_XFIXES_CURSOR_NOTIFY) {
        dirty = true;
      } else {
        if (type == damage_event_ + XCB_DAMAGE_NOTIFY || type == XCB_CONFIGURE_NOTIFY || type == XCB_MAP_NOTIFY ||
            type == XCB_REPARENT_NOTIFY ||
            (have_randr_ && type >= randr_event_ && type <= randr_event_ + XCB_RANDR_NOTIFY))
          dirty = true;
        handle_event(ev, closed);
      }
      std::free(ev);
    }
    if (xcb_connection_has_error(c_)) closed = true;  // the display is gone, and the item with it
    if (closed) {
      handler_->on_closed();
      return;
    }

    const auto now = Clock::now();
    if (draw_cursor_ && !dirty && capturable_ && now - last_pointer_check >= kPointerPoll) {
      last_pointer_check = now;
      if (auto p = x11::reply(xcb_query_pointer_reply, c_, xcb_query_pointer(c_, conn_->root())))
        if (p->root_x != pointer_x_ || p->root_y != pointer_y_) {
          // A cursor that comes over the item is drawn, one that leaves it is taken away.
          auto near = [this](int32_t x, int32_t y) {
            return x >= x_ - 64 && y >= y_ - 64 && x < x_ + int32_t(width_) + 64 && y < y_ + int32_t(height_) + 64;
          };
          if (near(p->root_x, p->root_y) || near(pointer_x_, pointer_y_)) dirty = true;
          pointer_x_ = p->root_x;
          pointer_y_ = p->root_y;
        }
    }

    if (dirty && capturable_ && now >= next_frame) {
      ShmFrame frame(*this, width_, height_);
      StopControl stop;
      const Result<> result = handler_->on_frame(frame, stop);
      xcb_flush(c_);
      if (!result || stop.stop_requested()) return;
      if (const auto read_at = frame.read_at()) {
        dirty = false;
        next_frame = *read_at + spacing;
      } else {
        // Let go unread: the change is still unsent, so it is offered again shortly.
        next_frame = Clock::now() + kUnreadRetry;
      }
      continue;
    }

    std::optional<std::chrono::nanoseconds> timeout;
    if (dirty && capturable_)
      timeout = std::max(std::chrono::nanoseconds(0), next_frame - now);
    else if (draw_cursor_ && capturable_)
      timeout = kPointerPoll;
    xcb_flush(c_);
    timespec ts{};
    if (timeout) {
      ts.tv_sec = static_cast<time_t>(timeout->count() / 1'000'000'000);
      ts.tv_nsec = static_cast<long>(timeout->count() % 1'000'000'000);
    }
    ppoll(pfds, 2, timeout ? &ts : nullptr, nullptr);
  }
}

}  // namespace

std::unique_ptr<CaptureSession> make_x11_session(CaptureRequest request, RunningHandle running) {
  return std::make_unique<Session>(std::move(request), std::move(running));
}

}  // namespace qv::desktop
