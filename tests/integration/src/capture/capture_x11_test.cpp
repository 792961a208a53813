// Capture of real X windows and monitors on the test desktop (Xvfb + a window manager).
#include "src/capture/capture.h"

#include "platform/base64/base64.h"
#include "platform/codec/jpeg.h"
#include "platform/webshell/headless/test_shell.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <clocale>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

// Xlib last: its macros (None, Bool, Status) stay out of the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qv::capture {
namespace {

using namespace std::chrono_literals;

// A plain top-level window of one colour, made on a connection of the test's own; titled through
// _NET_WM_NAME unless the title is empty.
class TestWindow {
 public:
  // Creates the window at (40, 40) on the root with a solid background pixel and exposure events,
  // sets its title, class and optional pid properties, then maps it and flushes so the server sees
  // all of it before the constructor returns.
  TestWindow(xcb_connection_t* c, const xcb_screen_t* screen, uint32_t rgb, const std::string& title,
             std::optional<uint32_t> pid = std::nullopt, uint16_t w = 320, uint16_t h = 200)
      : c_(c), id_(xcb_generate_id(c)) {
    // The values follow the order of the mask bits: XCB_CW_BACK_PIXEL comes before
    // XCB_CW_EVENT_MASK, so the colour must come first.
    const uint32_t values[] = {rgb, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id_, screen->root, 40, 40, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    if (!title.empty())
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, id_, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, title.size(),
                          title.data());
    // WM_CLASS holds two NUL-terminated strings back to back; sizeof counts the implicit final NUL
    // as well, so both strings end with one.
    const char cls[] = "qvtest\0QvTest";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof cls, cls);
    // A single 32-bit CARDINAL; `&*pid` points at the value inside the optional, which lives until
    // the call returns.
    if (pid) xcb_change_property(c, XCB_PROP_MODE_REPLACE, id_, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &*pid);
    xcb_map_window(c, id_);
    xcb_flush(c);
  }
  // Destroys the window on the test's connection, so the connection must still be open when a
  // TestWindow goes away.
  ~TestWindow() { destroy(); }

  xcb_window_t id() const { return id_; }
  // WM_NAME of the type `encoding`, as XSetWMName stores it.
  void set_wm_name(const char* encoding, std::string_view bytes) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_NAME, atom(encoding), 8, bytes.size(),
                        bytes.data());
    xcb_flush(c_);
  }
  // New content: the server repaints the background, which damages the window.
  void paint(uint32_t rgb) {
    xcb_change_window_attributes(c_, id_, XCB_CW_BACK_PIXEL, &rgb);
    // Width and height of 0 clear to the window's edges. The exposures flag of 1 makes the server
    // send Expose events as well as repaint the new background.
    xcb_clear_area(c_, 1, id_, 0, 0, 0, 0);
    xcb_flush(c_);
  }
  void resize(uint16_t w, uint16_t h) {
    const uint32_t size[] = {w, h};
    xcb_configure_window(c_, id_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    xcb_flush(c_);
  }
  void destroy() {
    // A zeroed id marks the window as already gone, so an explicit destroy() followed by the
    // destructor sends only one request.
    if (!id_) return;
    xcb_destroy_window(c_, id_);
    xcb_flush(c_);
    id_ = 0;
  }

 private:
  xcb_atom_t atom(const char* name) {
    // only_if_exists is 0, so a missing atom is created. A failed reply gives XCB_NONE, and
    // freeing a null reply does nothing.
    auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t a = r ? r->atom : XCB_NONE;
    std::free(r);
    return a;
  }
  xcb_connection_t* c_;
  xcb_window_t id_;
};

// The COMPOUND_TEXT that Xlib makes of a UTF-8 text in a UTF-8 locale (the form older X programs
// title windows in); empty when Xlib chose another encoding. The process locale is left at "C".
std::string compound_text(const std::string& utf8) {
  // A separate Xlib connection opened only for the conversion and closed again; without a display
  // the result is empty, which the callers assert against.
  Display* display = XOpenDisplay(nullptr);
  if (!display) return {};
  // Xutf8TextListToTextProperty is called here under a UTF-8 locale, matching the UTF-8 case
  // described above.
  std::setlocale(LC_ALL, "C.UTF-8");
  char* list[] = {const_cast<char*>(utf8.c_str())};
  XTextProperty property{};
  std::string bytes;
  // Only a property Xlib actually encoded as COMPOUND_TEXT is kept. Any other encoding it picks
  // leaves `bytes` empty.
  if (Xutf8TextListToTextProperty(display, list, 1, XCompoundTextStyle, &property) == Success &&
      property.encoding == XInternAtom(display, "COMPOUND_TEXT", False))
    bytes.assign(reinterpret_cast<const char*>(property.value), property.nitems);
  if (property.value) XFree(property.value);
  XCloseDisplay(display);
  std::setlocale(LC_ALL, "C");
  return bytes;
}

// One decoded frame. `rgb` and `center` stay empty or zero when the JPEG cannot be decoded or its
// size differs from the reported one.
struct Frame {
  uint32_t width = 0, height = 0;
  std::array<int, 3> center{};  // the decoded centre pixel, R, G, B
  std::vector<uint8_t> rgb;
};

class CaptureX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "these tests need an X display (DISPLAY is unset)";
    c_ = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(c_), 0) << "cannot connect to the X display";
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    // The cursor is drawn into frames: keep it off the test windows.
    xcb_warp_pointer(c_, XCB_NONE, screen_->root, 0, 0, 0, 0, screen_->width_in_pixels - 1,
                     screen_->height_in_pixels - 1);
    xcb_flush(c_);
    ASSERT_TRUE(shell_.start());
    // The listeners hold the record by value: a session's last event may land after the test.
    shell_.shell().listen_event("desktop-capture-frame",
                                [rx = rx_](const webshell::Event& e) { record_frame(*rx, e.payload); });
    shell_.shell().listen_event("desktop-capture-ended", [rx = rx_](const webshell::Event& e) {
      std::lock_guard lock(rx->mutex);
      rx->ended.push_back(e.payload);
      rx->log.push_back('E');
      rx->cv.notify_all();
    });
  }
  void TearDown() override {
    // Called before the windows are destroyed and the connection closed.
    capture_state(shell_.shell())->advance();  // whatever still runs ends at its next frame
    // Windows go before the disconnect below, because each destructor sends its destroy request on
    // `c_`.
    windows_.clear();
    if (c_) xcb_disconnect(c_);
  }

  TestWindow& window(uint32_t rgb, const std::string& title, std::optional<uint32_t> pid = std::nullopt) {
    windows_.push_back(std::make_unique<TestWindow>(c_, screen_, rgb, title, pid));
    return *windows_.back();
  }

  // Waits until the source list holds (or, with `present` false, still lacks) `id`.
  std::optional<CaptureSource> listed(const std::string& id, std::chrono::milliseconds wait = 5s) {
    // Polls every 50 ms. The do-while checks the list at least once even with a zero wait, and a
    // hit returns a copy of that source.
    const auto until = std::chrono::steady_clock::now() + wait;
    do {
      for (const auto& s : desktop_capture_sources())
        if (s.id == id) return s;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < until);
    return std::nullopt;
  }

  struct Received {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Frame> frames;
    std::vector<webshell::Json> ended;
    std::string log;  // F for a frame, E for the end, in arrival order
  };

  // Runs on the shell's event thread. Decoding happens outside the lock, and only the append to
  // the shared record is locked.
  static void record_frame(Received& rx, const webshell::Json& payload) {
    Frame f;
    f.width = payload["width"];
    f.height = payload["height"];
    auto jpeg = base64::decode(payload["jpegBase64"].get<std::string>());
    if (jpeg)
      if (auto image = codec::decode_jpeg_rgb(*jpeg); image && image->width == f.width && image->height == f.height) {
        // Byte offset of the middle pixel in packed RGB. For 1920 x 1080 it is (540 * 1920 + 960)
        // * 3 = 3113280.
        const size_t i = (size_t(f.height / 2) * f.width + f.width / 2) * 3;
        f.center = {image->rgb[i], image->rgb[i + 1], image->rgb[i + 2]};
        f.rgb = std::move(image->rgb);
      }
    std::lock_guard lock(rx.mutex);
    rx.frames.push_back(std::move(f));
    rx.log.push_back('F');
    rx.cv.notify_all();
  }

  bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    // The predicate runs under the record's own mutex, so predicates may read `frames_` and
    // `ended_` directly. On timeout the result is the predicate's last value.
    return cv_.wait_for(lock, timeout, done);
  }
  std::vector<Frame> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  void clear_frames() {
    std::lock_guard lock(mutex_);
    frames_.clear();
  }
  // Allows up to 8 per channel for JPEG loss. For 0xC03020 the target is {192, 48, 32}.
  static bool near(const std::array<int, 3>& got, uint32_t rgb) {
    const int want[] = {int(rgb >> 16 & 0xFF), int(rgb >> 8 & 0xFF), int(rgb & 0xFF)};
    for (int i = 0; i < 3; ++i)
      if (std::abs(got[i] - want[i]) > 8) return false;
    return true;
  }

  xcb_connection_t* c_ = nullptr;
  const xcb_screen_t* screen_ = nullptr;
  webshell::headless::TestShell shell_;
  std::vector<std::unique_ptr<TestWindow>> windows_;
  // Shared with the event listeners so a late event still finds a live record after the fixture is
  // destroyed.
  std::shared_ptr<Received> rx_ = std::make_shared<Received>();
  // These references bind into `rx_`, which is declared above them and so is initialised first;
  // moving them before `rx_` would bind into nothing.
  std::mutex& mutex_ = rx_->mutex;
  std::condition_variable& cv_ = rx_->cv;
  std::vector<Frame>& frames_ = rx_->frames;
  std::vector<webshell::Json>& ended_ = rx_->ended;
  std::string& log_ = rx_->log;
};

TEST_F(CaptureX11, ListsOtherProgramsWindowsWithTitleAndSizeButNotOwnOnes) {
  auto& other = window(0x2060C0, "Capture target — окно", 4242);
  // Carries this process's pid, which is what keeps it out of the list below.
  auto& own = window(0x00FF00, "Own window", static_cast<uint32_t>(getpid()));
  const auto source = listed("window:" + std::to_string(other.id()));
  ASSERT_TRUE(source) << "the test window never appeared in the list";
  EXPECT_EQ(source->title, "Capture target — окно");
  EXPECT_EQ(source->kind, "window");
  // The rectangle holds the window manager's frame around the 320 x 200 client.
  EXPECT_GE(source->width, 320);
  EXPECT_GE(source->height, 200);
  EXPECT_LT(source->width, 400);
  EXPECT_LT(source->height, 280);
  // Absence is expected here, so the short 300 ms wait only bounds how long the poll runs.
  EXPECT_FALSE(listed("window:" + std::to_string(own.id()), 300ms));

  const auto all = desktop_capture_sources();
  ASSERT_FALSE(all.empty());
  // Monitors come first in the list, titled with their pixel size.
  EXPECT_EQ(all.front().kind, "monitor");
  EXPECT_EQ(all.front().title,
            "Экран " + std::to_string(all.front().width) + " × " + std::to_string(all.front().height));
}

// Older X programs title their windows with WM_NAME alone, in COMPOUND_TEXT or their locale's
// character set: the titles come out right and the title filters see them, whatever the
// process locale is.
TEST_F(CaptureX11, WmNameTitlesOfAnyEncodingAreReadAndFiltered) {
  // Cyrillic goes into ISO 8859-5 segments, the dash into a UTF-8 one.
  const std::string notes = "Документ — Блокнот";
  const std::string notes_ct = compound_text(notes);
  const std::string manager_ct = compound_text("ДИСПЕТЧЕР ПРОГРАММ");
  // An ESC byte shows that Xlib wrote escape-sequence segments rather than a single plain
  // encoding.
  ASSERT_NE(notes_ct.find('\x1b'), std::string::npos) << "Xlib made no COMPOUND_TEXT";
  ASSERT_FALSE(manager_ct.empty());

  // Made first, so it is managed by the time the others are listed.
  auto& manager = window(0x404040, "");
  manager.set_wm_name("COMPOUND_TEXT", manager_ct);
  auto& koi8 = window(0x603030, "");
  koi8.set_wm_name("KOI8-R", "\xf0\xd2\xc9\xd7\xc5\xd4, \xcd\xc9\xd2");  // Привет, мир
  auto& latin1 = window(0x306030, "");
  latin1.set_wm_name("STRING", "Caf\xe9");
  auto& ct = window(0x305070, "");
  ct.set_wm_name("COMPOUND_TEXT", notes_ct);

  const auto id = [](const TestWindow& w) { return "window:" + std::to_string(w.id()); };
  // The same titles must come out under both locales. The listing is fetched again after each
  // switch.
  for (const char* locale : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr);
    const auto notes_source = listed(id(ct));
    ASSERT_TRUE(notes_source) << "the COMPOUND_TEXT window never appeared in the list";
    EXPECT_EQ(notes_source->title, notes);
    const auto koi8_source = listed(id(koi8));
    ASSERT_TRUE(koi8_source);
    EXPECT_EQ(koi8_source->title, "Привет, мир");
    const auto latin1_source = listed(id(latin1));
    ASSERT_TRUE(latin1_source);
    EXPECT_EQ(latin1_source->title, "Café");
    EXPECT_FALSE(listed(id(manager), 300ms)) << "\"Диспетчер программ\" is excluded once lower-cased";
  }
  // Restores the locale even after a failed check in the last pass leaves it at "C.UTF-8".
  std::setlocale(LC_ALL, "C");
}

TEST_F(CaptureX11, AWindowSessionSendsItsColourAndEndsWhenTheWindowGoes) {
  auto& target = window(0xC03020, "Red target");
  const std::string id = "window:" + std::to_string(target.id());
  ASSERT_TRUE(listed(id));
  ASSERT_TRUE(desktop_capture_start(shell_.shell(), id));
  ASSERT_TRUE(wait_for([&] { return !frames_.empty(); })) << "no frame arrived";
  const Frame first = frames().front();
  EXPECT_TRUE(near(first.center, 0xC03020)) << first.center[0] << "," << first.center[1] << "," << first.center[2];
  EXPECT_EQ(first.height, 1080u);  // a small window is enlarged to the bound

  target.paint(0x10A040);
  ASSERT_TRUE(wait_for([&] { return !frames_.empty() && near(frames_.back().center, 0x10A040); }))
      << "the repainted window sent no new frame";

  // Destroying the target ends the session: `desktop-capture-ended` must arrive without a stop.
  target.destroy();
  ASSERT_TRUE(wait_for([&] { return !ended_.empty(); })) << "no desktop-capture-ended";
  // Leaves time for a straggling frame. The checks below then require that the end event is both
  // last and single.
  std::this_thread::sleep_for(200ms);
  std::lock_guard lock(mutex_);
  // A window that goes away ends the session with a null payload.
  EXPECT_TRUE(ended_[0].is_null());
  EXPECT_EQ(log_.back(), 'E');
  EXPECT_EQ(std::count(log_.begin(), log_.end(), 'E'), 1);
}

TEST_F(CaptureX11, AResizedWindowKeepsSendingFramesOfItsNewSize) {
  auto& target = window(0x6040A0, "Growing target");
  const std::string id = "window:" + std::to_string(target.id());
  ASSERT_TRUE(listed(id));
  ASSERT_TRUE(desktop_capture_start(shell_.shell(), id));
  ASSERT_TRUE(wait_for([&] { return !frames_.empty(); }));
  EXPECT_EQ(frames().front().height, 1080u);  // taller than 16:9: the height is on the bound

  // 900 / 300 = 3 > 16/9, so the width is scaled to 1920 and the height to about 1920 * 300 / 900
  // = 640, which is below 900.
  target.resize(900, 300);  // wider than 16:9 now: the width is on the bound
  ASSERT_TRUE(wait_for([&] { return frames_.back().width == 1920 && frames_.back().height < 900; }))
      << "no frame of the resized window; the last is " << frames().back().width << " x " << frames().back().height;
  EXPECT_TRUE(near(frames().back().center, 0x6040A0));
}

TEST_F(CaptureX11, TheCursorIsDrawnIntoTheFrames) {
  auto& target = window(0xF0F0F0, "Cursor target");
  const std::string id = "window:" + std::to_string(target.id());
  ASSERT_TRUE(listed(id));
  ASSERT_TRUE(desktop_capture_start(shell_.shell(), id));
  ASSERT_TRUE(wait_for([&] { return !frames_.empty(); }));
  // Dark pixels anywhere in the frame: the light window has none of its own.
  auto dark_pixels = [](const Frame& f) {
    size_t n = 0;
    // A pixel counts as dark when R + G + B < 150. The 0xF0F0F0 window sums to 720, so only the
    // cursor adds dark pixels.
    for (size_t i = 0; i + 2 < f.rgb.size(); i += 3) n += f.rgb[i] + f.rgb[i + 1] + f.rgb[i + 2] < 150;
    return n;
  };
  const size_t before = dark_pixels(frames().back());

  // (160, 100) is the middle of the 320 x 200 client, translated into root coordinates for the
  // warp.
  auto* geometry =
      xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, target.id(), screen_->root, 160, 100), nullptr);
  ASSERT_NE(geometry, nullptr);
  xcb_warp_pointer(c_, XCB_NONE, screen_->root, 0, 0, 0, 0, geometry->dst_x, geometry->dst_y);
  free(geometry);
  xcb_flush(c_);
  // At least 20 more dark pixels than before the warp counts as the cursor being drawn in.
  EXPECT_TRUE(wait_for([&] { return !frames_.empty() && dark_pixels(frames_.back()) > before + 20; }))
      << "no frame shows the cursor over the window";

  // Moved away, the cursor is taken out of the picture again.
  xcb_warp_pointer(c_, XCB_NONE, screen_->root, 0, 0, 0, 0, screen_->width_in_pixels - 1,
                   screen_->height_in_pixels - 1);
  xcb_flush(c_);
  EXPECT_TRUE(wait_for([&] { return dark_pixels(frames_.back()) <= before + 20; }))
      << "the last frame still shows the cursor that left the window";
}

TEST_F(CaptureX11, AStopEndsTheFrames) {
  auto& target = window(0x3030C0, "Stop target");
  const std::string id = "window:" + std::to_string(target.id());
  ASSERT_TRUE(listed(id));
  ASSERT_TRUE(desktop_capture_start(shell_.shell(), id));
  ASSERT_TRUE(wait_for([&] { return !frames_.empty(); }));

  // After this, neither frames nor an ended event should arrive: a stop is silent.
  capture_state(shell_.shell())->advance();  // the stop command's whole work
  clear_frames();
  // Four repaints 80 ms apart, each of which would produce a frame if the session were still
  // running.
  for (uint32_t rgb : {0x111111u, 0x222222u, 0x333333u, 0x444444u}) {
    target.paint(rgb);
    std::this_thread::sleep_for(80ms);
  }
  EXPECT_TRUE(frames().empty());
  std::lock_guard lock(mutex_);
  EXPECT_TRUE(ended_.empty());
}

TEST_F(CaptureX11, ASecondStartLeavesOnlyItsOwnFrames) {
  auto& first = window(0xD02020, "First target");
  auto& second = window(0x2020D0, "Second target");
  ASSERT_TRUE(listed("window:" + std::to_string(second.id())));
  ASSERT_TRUE(desktop_capture_start(shell_.shell(), "window:" + std::to_string(first.id())));
  ASSERT_TRUE(wait_for([&] { return !frames_.empty(); }));
  // A second start replaces the first session without any stop in between.
  ASSERT_TRUE(desktop_capture_start(shell_.shell(), "window:" + std::to_string(second.id())));
  ASSERT_TRUE(wait_for([&] { return !frames_.empty() && near(frames_.back().center, 0x2020D0); }));

  clear_frames();
  for (int i = 0; i < 4; ++i) {
    // Both windows keep changing, so any frame from the first session would show a red centre and
    // fail the check.
    first.paint(i % 2 ? 0xD02020 : 0xE04040);
    second.paint(i % 2 ? 0x2020D0 : 0x4040E0);
    std::this_thread::sleep_for(80ms);
  }
  EXPECT_TRUE(wait_for([&] { return !frames_.empty(); }));
  // Waits a little longer so that frames arriving late are included in the check too.
  std::this_thread::sleep_for(200ms);
  const auto got = frames();
  for (const auto& f : got)
    EXPECT_TRUE(near(f.center, 0x2020D0) || near(f.center, 0x4040E0))
        << f.center[0] << "," << f.center[1] << "," << f.center[2];
}

TEST_F(CaptureX11, AMonitorSessionSendsTheScreen) {
  const auto sources = desktop_capture_sources();
  ASSERT_FALSE(sources.empty());
  const CaptureSource monitor = sources.front();
  ASSERT_EQ(monitor.kind, "monitor");
  ASSERT_TRUE(desktop_capture_start(shell_.shell(), monitor.id));
  ASSERT_TRUE(wait_for([&] { return !frames_.empty(); }));
  const auto f = frames().front();
  // The monitor is fitted inside 1920 x 1080 keeping its aspect. For 1280 x 1024 the factor is
  // min(1.5, 1.0547) = 1.0547, which gives 1350 x 1080.
  const auto fitted = std::min(1920.0 / monitor.width, 1080.0 / monitor.height);
  EXPECT_EQ(f.width, uint32_t(std::lround(monitor.width * fitted)));
  EXPECT_EQ(f.height, uint32_t(std::lround(monitor.height * fitted)));
}

TEST_F(CaptureX11, StartsForItemsThatDoNotExistAreRejected) {
  auto& gone = window(0x808080, "Soon gone");
  const std::string id = "window:" + std::to_string(gone.id());
  ASSERT_TRUE(listed(id));
  gone.destroy();
  // A round trip: once its reply arrives, the server has handled the destroy sent before it.
  free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  // `generation` counts start attempts, including rejected ones, so the four bad starts must raise
  // it by exactly 4.
  const uint64_t before = capture_state(shell_.shell())->generation();
  // A destroyed window, a negative id, window 0 and a monitor that is not there. All of them are
  // rejected with the same message.
  for (std::string bad : {id, std::string("window:-5"), std::string("window:0"), std::string("monitor:987654")}) {
    auto r = desktop_capture_start(shell_.shell(), bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "Failed to convert item to `GraphicsCaptureItem`") << bad;
  }
  EXPECT_EQ(capture_state(shell_.shell())->generation(), before + 4);
}

}  // namespace
}  // namespace qv::capture
