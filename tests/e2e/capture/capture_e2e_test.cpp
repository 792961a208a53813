// The client against the dev service: the chat page lists the capture sources, starts a capture
// of another program's window, receives and shows its frames, and stops.
#include <gtest/gtest.h>

#include "platform/base64/base64.h"
#include "platform/codec/jpeg.h"
#include "tests/support/desktop/desktop.h"

#include <xcb/xcb.h>

#include <cstring>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace e2e = qv::e2e;

// A plain window of one colour belonging to this (test) process, not to the client.
class ColourWindow {
 public:
  ColourWindow(uint32_t rgb, const std::string& title) : c_(xcb_connect(nullptr, nullptr)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    id_ = xcb_generate_id(c_);
    // The window is 400 x 300 at (60, 60), and its background pixel is `rgb` itself, so the
    // capture should show 0xE0A020 there, which the frame check below compares byte by byte.
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, id_, screen->root, 60, 60, 400, 300, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL, &rgb);
    // WM_NAME is written as title.size() bytes of 8-bit STRING data with no terminating null.
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, title.size(),
                        title.data());
    xcb_map_window(c_, id_);
    // The flush sends the create and map requests to the server before the client starts, so the
    // window can already be there when the page first lists sources.
    xcb_flush(c_);
  }
  // Closing the connection makes the X server destroy the window that this connection created.
  ~ColourWindow() { xcb_disconnect(c_); }
  uint32_t id() const { return id_; }

 private:
  xcb_connection_t* c_;
  uint32_t id_ = 0;
};

TEST(CaptureEndToEnd, PageListsStartsReceivesAndStops) {
  auto desk = e2e::ClientDesk::open();
  ASSERT_TRUE(desk) << desk.error();
  // The target is made before the launch, so it exists by the time the page asks for sources.
  ColourWindow target(0xE0A020, "Shared window");
  auto app = desk->launch("capture");
  ASSERT_TRUE(app) << app.error();
  e2e::Control& control = desk->control;

  const std::string id = "window:" + std::to_string(target.id());
  e2e::Json sources;
  std::string trouble;
  // The list is asked for again until it holds the target window, for up to 40 s with 20 s per
  // call. `trouble` keeps the last failure, whether the call itself failed or the page rejected
  // it.
  const bool found = e2e::wait_until(
      [&] {
        auto answer = control.invoke("chat", "desktop_capture_sources", e2e::Json::object(), 20s);
        if (!answer || !answer->resolved) {
          trouble = answer ? answer->error : answer.error();
          return false;
        }
        sources = answer->value;
        for (const auto& s : sources)
          if (s["id"] == id) return true;
        return false;
      },
      40s);
  ASSERT_TRUE(found) << "window " << target.id() << " is not listed: " << sources.dump() << " " << trouble
                     << (app->process.running() ? "" : " (the client has exited)") << "\n"
                     << app->process.stderr_text();
  ASSERT_TRUE(sources.is_array());
  // The first entry is a monitor, and the start control below is expected to hold `sources[0]`.
  EXPECT_EQ(sources[0]["kind"], "monitor");
  for (const auto& s : sources) {
    EXPECT_NE(s["id"], "window:" + std::to_string(app->window)) << "the client's own window is listed";
    EXPECT_EQ(s.size(), 5u);
  }

  ASSERT_TRUE(control.listen("chat", "desktop-capture-frame"));
  ASSERT_TRUE(control.listen("chat", "desktop-capture-ended"));
  // The mark makes `wait_event` count only frames that come after this start.
  const size_t from = control.mark("chat");
  auto started = control.invoke("chat", "desktop_capture_start", {{"sourceId", id}});
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(started->resolved) << started->error;
  EXPECT_EQ(started->value, nullptr);

  auto frame = control.wait_event("chat", "desktop-capture-frame", 15s, from);
  ASSERT_TRUE(frame) << frame.error();
  const auto jpeg = qv::base64::decode((*frame)["jpegBase64"].get<std::string>());
  ASSERT_TRUE(jpeg);
  const auto image = qv::codec::decode_jpeg_rgb(*jpeg);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ((*frame)["width"], image->width);
  EXPECT_EQ((*frame)["height"], image->height);
  // This is the byte offset of the centre pixel in packed RGB. For a 400 x 300 frame it is (150 *
  // 400 + 200) * 3 = 180600.
  const size_t centre = (size_t(image->height / 2) * image->width + image->width / 2) * 3;
  // The tolerance of 8 allows for JPEG's lossy colours.
  EXPECT_NEAR(image->rgb[centre], 0xE0, 8);
  EXPECT_NEAR(image->rgb[centre + 1], 0xA0, 8);
  EXPECT_NEAR(image->rgb[centre + 2], 0x20, 8);
  std::this_thread::sleep_for(300ms);  // let the page draw a frame for the screenshot
  (void)e2e::screenshot("capture-frame-shown");

  auto stopped = control.invoke("chat", "desktop_capture_stop");
  ASSERT_TRUE(stopped) << stopped.error();
  ASSERT_TRUE(stopped->resolved) << stopped->error;
  EXPECT_EQ(stopped->value, nullptr);

  // A source id that is not in the list must be rejected with this message, not started.
  auto rejected = control.invoke("chat", "desktop_capture_start", {{"sourceId", "screen:1"}});
  ASSERT_TRUE(rejected) << rejected.error();
  EXPECT_FALSE(rejected->resolved);
  EXPECT_EQ(rejected->error, "unknown capture source");

  // The dev page's own controls as a newcomer finds them: the start control already holds the
  // first source of the list the page asked for at load, and listing again fills it anew.
  const std::string first = e2e::Json{{"sourceId", sources[0]["id"]}}.dump();
  // The field is read after `before` runs, every 50 ms up to 200 times (about 10 s). It resolves
  // with the field's value once that differs from the empty sourceId, or with whatever it holds
  // when the tries run out.
  const auto start_field = [&](std::string_view before) {
    return control.eval("chat", std::string(before) + R"(
        new Promise((resolve) => {
          const field = document.getElementById("args-desktop_capture_start");
          const poll = (n) => field.value !== '{"sourceId":""}' || n === 0 ? resolve(field.value)
                                                                             : setTimeout(() => poll(n - 1), 50);
          poll(200);
        }))");
  };
  auto offered = start_field("");
  ASSERT_TRUE(offered) << offered.error();
  EXPECT_EQ(*offered, first);
  // The field is emptied first, so a matching value can only come from the new listing that the
  // click asks for.
  offered = start_field(R"(document.getElementById("args-desktop_capture_start").value = '{"sourceId":""}';
                           document.getElementById("cmd-desktop_capture_sources").click();)");
  ASSERT_TRUE(offered) << offered.error();
  EXPECT_EQ(*offered, first);

  // This mark keeps the frame left over from the earlier capture from counting; only a frame
  // started by the click passes.
  const size_t before_click = control.mark("chat");
  ASSERT_TRUE(control.eval("chat", R"(document.getElementById("cmd-desktop_capture_start").click(); true)"));
  auto clicked_frame = control.wait_event("chat", "desktop-capture-frame", 15s, before_click);
  EXPECT_TRUE(clicked_frame) << clicked_frame.error();
  // Stopping here ends the capture that the click started.
  ASSERT_TRUE(control.invoke("chat", "desktop_capture_stop"));
}

}  // namespace
