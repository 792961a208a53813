// The image, menu and tray areas on the headless shell: the resource table (ownership, release,
// the four refusals), image decoding, menu structure and activation, tray icons, and what one page
// may hold (page_limits.h). That every granted command has a handler is checked with the program's
// access rules (tests/unit/src/shell).
#include "platform/webshell/images.h"
#include "platform/webshell/page_limits.h"
#include "shell_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace qv::webshell {
namespace {

using headless::TestShell;
using testing::answer_of;
using testing::configured;

// A 2 x 1 PNG: one opaque red pixel, one half-transparent blue one.
const std::vector<uint8_t> kPng = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0xf4, 0x22, 0x7f, 0x8a, 0x00, 0x00, 0x00,
    0x0e, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x42, 0x0d, 0x00, 0x0f, 0x7a, 0x03,
    0x7e, 0x77, 0xe9, 0x7f, 0x97, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
// The two pixels in the order and layout that `plugin:image|rgba` gives them back: four bytes per
// pixel, left to right, each in red, green, blue, alpha order.
const std::vector<uint8_t> kPngPixels = {255, 0, 0, 255, 0, 0, 255, 128};

// A PNG of `width` x `height` RGBA pixels that ends where its pixel data begins: its size is all a
// decoder can learn from it.
std::vector<uint8_t> png_header(uint32_t width, uint32_t height) {
  // The PNG signature, then one IHDR chunk (length, type, 13 bytes of data, checksum), then only
  // the opening of an IDAT chunk. A decoder that reads the header first therefore learns the
  // declared size before it finds that the pixel data is cut off.
  std::vector<uint8_t> png;
  auto put32 = [&](uint32_t v) {
    for (int shift : {24, 16, 8, 0}) png.push_back(uint8_t(v >> shift));
  };
  auto put = [&](std::initializer_list<uint8_t> bytes) { png.insert(png.end(), bytes); };
  put({0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a});
  put32(13);
  // Marks where the chunk type starts. The PNG chunk checksum covers the type and data but not the
  // length field written just before it.
  const size_t chunk = png.size();
  put({'I', 'H', 'D', 'R'});
  put32(width);
  put32(height);
  put({8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter method, not interlaced
  // Bitwise CRC-32 as PNG uses it: start from all ones, fold each byte in low bit first, and
  // invert at the end (the `~crc` below). A wrong checksum would let a decoder reject the header
  // before it reaches the size check that the tests aim at.
  uint32_t crc = 0xffffffff;
  for (size_t i = chunk; i < png.size(); ++i) {
    crc ^= png[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320 & (0 - (crc & 1)));
  }
  put32(~crc);
  // The IDAT length claims 1 MiB of data, but only the type and two data bytes follow before the
  // vector ends.
  put32(1 << 20);  // pixel data announced, none given
  put({'I', 'D', 'A', 'T', 0x78, 0x9c});
  return png;
}

// A raw body for `new`: width and height, then `width` x `height` pixels of `value`.
RawBody raw_image(uint32_t width, uint32_t height, uint8_t value = 7) {
  // The pixel bytes start out filled with `value`, and the first 8 bytes are then overwritten with
  // the size. For example, raw_image(2, 1) is 8 + 2*1*4 = 16 bytes. The size_t cast keeps width *
  // height out of 32-bit arithmetic.
  RawBody raw(8 + size_t(width) * height * 4, value);
  // Width and height go in little-endian, byte i taking bits 8i to 8i+7. A width of 4096 is
  // written as 0, 16, 0, 0, which is the layout `plugin:image|new` reads from a raw body.
  for (int i = 0; i < 4; ++i) {
    raw[i] = uint8_t(width >> (8 * i));
    raw[4 + i] = uint8_t(height >> (8 * i));
  }
  return raw;
}

// A fresh started shell for each test, with two web views, "main" and "notification-popup", plus
// one tray icon made by the program itself. The helpers wrap `t.invoke` so each test reads as a
// list of commands and expected answers. Labels default to "main".
class PageObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both windows must be configured before start(). Tests that check one page's objects against
    // another's rely on "notification-popup" existing.
    t.context().windows.push_back(configured("main"));
    t.context().windows.push_back(configured("notification-popup"));
    // Runs inside start(), so "main-tray" already exists when any test body runs. That lets tests
    // show that a page cannot see, remove or reuse the program's own icon id.
    t.builder().setup([this](const ShellHandle& shell) -> Result<> {
      // The program's own tray icon, whose menu handler hears every item of the application.
      TrayIconSpec spec;
      spec.id = "main-tray";
      // Records the id of every activated item. This is how
      // ActivationReachesTheOwningPageAndTheProgramsMenuHandler checks that page menu items also
      // reach the program's handler.
      spec.on_menu_event = [this](const ShellHandle&, const MenuEvent& e) { program_menu.push_back(e.id); };
      auto made = shell.create_tray_icon(std::move(spec));
      if (!made) return std::unexpected(made.error());
      return {};
    });
    // ASSERT in SetUp stops the test body from running if the shell failed to start.
    ASSERT_TRUE(t.start());
  }

  // The call's answer as JSON; fails the test on a rejection.
  Json ok(const std::string& command, Json args = Json::object(), const std::string& label = "main") {
    // Always called for "main" unless a label is given, so it runs with that web view's resource
    // ownership and limits.
    auto call = t.invoke(label, command, std::move(args));
    auto json = call->json();
    EXPECT_TRUE(json) << command << ": " << answer_of(call);
    // On a rejection this returns a null Json after the failure is recorded, so the calling test
    // keeps running and reports its later mismatches too.
    return json ? *json : Json();
  }
  std::string error(const std::string& command, InvokeBody args, const std::string& label = "main") {
    // An answer that is present and holds an error is a refusal. Any other outcome, such as
    // success or no answer, fails the expectation and returns "", so comparisons against the
    // expected message fail visibly as well.
    auto call = t.invoke(label, command, std::move(args));
    auto answer = call->answer();
    EXPECT_TRUE(answer && !*answer) << command << " was not refused: " << answer_of(call);
    return answer && !*answer ? answer->error() : "";
  }
  uint64_t image(const std::string& label = "main") {
    // 16 bytes is exactly 2 x 2 pixels x 4 channels. The answer of `image|new` is a bare number,
    // the resource id.
    return ok("plugin:image|new", {{"rgba", std::vector<int>(16, 7)}, {"width", 2}, {"height", 2}}, label)
        .get<uint64_t>();
  }
  Json entry(const std::string& kind, Json options = Json::object(), const std::string& label = "main") {
    // The answer is an object; the tests read its "rid" and, for submenus, its "id".
    return ok("plugin:menu|new", {{"kind", kind}, {"options", std::move(options)}}, label);
  }
  void listen(const std::string& event, const std::string& label = "main") {
    // The handler number is only needed so the shell has something to deliver to. Events for this
    // page are read back through events().
    ok("plugin:event|listen", {{"event", event}, {"handler", 1}}, label);
  }
  std::vector<headless::DeliveredEvent> events(const std::string& name, const std::string& label = "main") {
    // Pumps first so that deliveries still queued reach the backend's record before it is
    // filtered. Without this an event just emitted could be missing.
    t.pump();
    std::vector<headless::DeliveredEvent> out;
    for (auto& e : t.backend().delivered_events(label)) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }

  // What this web view currently counts against its page limits: images, image bytes, menu entries
  // and tray icons.
  PageHoldings held(const std::string& label = "main") { return t.page_objects().holdings(label); }
  uint64_t rid_of(const std::string& command, InvokeBody args, const std::string& label = "main") {
    // Accepts both answer shapes: `tray|new` answers with an object carrying "rid", while
    // `image|new` answers with the bare id. A failed call gives 0 after recording the failure.
    auto json = t.invoke(label, command, std::move(args))->json();
    EXPECT_TRUE(json) << command;
    return json ? (json->is_object() ? (*json)["rid"] : *json).get<uint64_t>() : 0;
  }

  TestShell t;
  // Ids seen by the program's own tray menu handler, in order of activation.
  std::vector<std::string> program_menu;
};

// Checks the error text for each way a rid can be refused: owned by another web view, the wrong
// kind, never issued (including 0), and already released. Also checks a rid that is not an integer
// at all.
TEST_F(PageObjectsTest, ResourceIdsAreOwnedByTheirWebViewAndRefusedInFourWays) {
  const uint64_t img = image();
  const uint64_t menu = entry("menu")["rid"].get<uint64_t>();
  EXPECT_GT(img, 0u);
  EXPECT_EQ(ok("plugin:image|size", {{"rid", img}}), Json::parse(R"({"width":2,"height":2})"));

  const std::string rid = std::to_string(img);
  // The owner check applies to close as well as use, so one page cannot release another page's
  // objects.
  EXPECT_EQ(error("plugin:image|size", Json{{"rid", img}}, "notification-popup"),
            "resource id " + rid + " belongs to another web view");
  EXPECT_EQ(error("plugin:resources|close", Json{{"rid", img}}, "notification-popup"),
            "resource id " + rid + " belongs to another web view");
  // A live rid of the right owner but the wrong kind is refused by kind, not reported as invalid.
  EXPECT_EQ(error("plugin:image|size", Json{{"rid", menu}}),
            "resource id " + std::to_string(menu) + " is a menu, not an image");
  EXPECT_EQ(error("plugin:image|size", Json{{"rid", 987654}}), "resource id 987654 is invalid");
  EXPECT_EQ(error("plugin:resources|close", Json{{"rid", 0}}), "resource id 0 is invalid");
  // A successful close answers null.
  EXPECT_EQ(ok("plugin:resources|close", {{"rid", img}}), nullptr);
  // After release the id is reported as released rather than invalid, both when used and when
  // closed a second time.
  EXPECT_EQ(error("plugin:image|size", Json{{"rid", img}}), "resource id " + rid + " has been released");
  EXPECT_EQ(error("plugin:resources|close", Json{{"rid", img}}), "resource id " + rid + " has been released");
  // A string is refused at argument parsing, before any lookup, even though it spells a number.
  EXPECT_EQ(error("plugin:resources|close", Json{{"rid", "1"}}),
            "command close: argument \"rid\" must be a non-negative integer");
}

// Gives "main" an image, a menu, a tray icon using both, and a window menu bar; gives the popup
// its own image and tray icon. Then checks that navigation clears only main's objects and that
// destroying the popup window clears the rest.
TEST_F(PageObjectsTest, NavigationAndTheWindowsEndReleaseEverythingThePageMade) {
  const uint64_t img = image();
  const uint64_t menu = entry("menu")["rid"].get<uint64_t>();
  ok("plugin:tray|new", {{"id", "page-icon"}, {"icon", img}, {"menu", menu}});
  ok("plugin:menu|set_as_window_menu", {{"rid", menu}});
  const uint64_t popup_img = image("notification-popup");
  ok("plugin:tray|new", {{"id", "popup-icon"}}, "notification-popup");
  // Both page tray icons exist before navigation, so the checks below really show a removal.
  ASSERT_EQ(t.backend().page_trays().size(), 2u);

  // Navigating "main" to a new document ends everything that page made: its rids, its tray icon
  // and its window menu.
  t.backend().page_navigated("main", "https://quorvella.ru/chat?desktop=1&again");
  EXPECT_EQ(error("plugin:image|size", Json{{"rid", img}}),
            "resource id " + std::to_string(img) + " has been released");
  EXPECT_FALSE(t.backend().page_trays().contains("page-icon"));
  EXPECT_FALSE(t.backend().window_menus().contains("main"));
  // Another page's objects stay.
  EXPECT_TRUE(t.backend().page_trays().contains("popup-icon"));
  ok("plugin:image|size", {{"rid", popup_img}}, "notification-popup");

  // With main's objects gone by navigation and the popup's gone with its window, the whole
  // resource table is empty.
  ASSERT_TRUE(t.shell().find_window("notification-popup")->destroy());
  EXPECT_TRUE(t.backend().page_trays().empty());
  EXPECT_EQ(t.page_objects().table().size(), 0u);
}

TEST_F(PageObjectsTest, ImagesFromPixelsBytesAndFiles) {
  // RGBA round trip, as JSON and as a raw body (width and height little-endian first).
  const std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8};
  // 1 x 2 pixels take exactly the 8 given bytes, and `rgba` returns them unchanged.
  const uint64_t a = ok("plugin:image|new", {{"rgba", pixels}, {"width", 1}, {"height", 2}}).get<uint64_t>();
  EXPECT_EQ(ok("plugin:image|rgba", {{"rid", a}}), Json(pixels));
  // Width 2 and height 1, each as four little-endian bytes, followed by the same 8 pixel bytes.
  // The size answer shows the header was read in that order.
  RawBody raw = {2, 0, 0, 0, 1, 0, 0, 0};
  for (uint8_t p : pixels) raw.push_back(p);
  const uint64_t b = t.invoke("main", "plugin:image|new", raw)->json()->get<uint64_t>();
  EXPECT_EQ(ok("plugin:image|size", {{"rid", b}}), Json::parse(R"({"width":2,"height":1})"));

  // A PNG as bytes (raw and JSON) and as a file.
  const uint64_t c = t.invoke("main", "plugin:image|from_bytes", RawBody(kPng))->json()->get<uint64_t>();
  EXPECT_EQ(ok("plugin:image|rgba", {{"rid", c}}), Json(kPngPixels));
  const uint64_t d = ok("plugin:image|from_bytes", {{"bytes", kPng}}).get<uint64_t>();
  EXPECT_EQ(ok("plugin:image|rgba", {{"rid", d}}), Json(kPngPixels));
  // The directory name carries the process id, so test runs going on at the same time do not share
  // files. It is removed at the end of the test.
  const auto dir = std::filesystem::temp_directory_path() / ("qv-images-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "icon.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(kPng.data()), long(kPng.size()));
  const uint64_t e = ok("plugin:image|from_path", {{"path", (dir / "icon.png").string()}}).get<uint64_t>();
  EXPECT_EQ(ok("plugin:image|size", {{"rid", e}}), Json::parse(R"({"width":2,"height":1})"));

  // Bad input: a clear error each, no resource made.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::ofstream(dir / "huge.png").put('x');
  // One byte over 32 MiB. resize_file extends the file without writing data, so the size check is
  // exercised without using the disk space.
  std::filesystem::resize_file(dir / "huge.png", (32u << 20) + 1);  // sparse
  struct Case {
    const char* command;
    InvokeBody args;
    std::string error;
  };
  // Each case is one command, its arguments and the start of its expected error. Covered are size
  // mismatch, both bounds of the 1 to 4096 side range, a raw body too short for its size header, a
  // byte out of range, undecodable bytes, and each file problem.
  const Case cases[] = {
      {"new", Json{{"rgba", std::vector<int>(7, 0)}, {"width", 1}, {"height", 2}},
       "RGBA data of 7 bytes does not fit 1x2 pixels (8 bytes)"},
      {"new", Json{{"rgba", Json::array()}, {"width", 0}, {"height", 2}},
       "image size 0x2 is out of range (1 to 4096 pixels each way)"},
      {"new", Json{{"rgba", Json::array()}, {"width", 4097}, {"height", 1}},
       "image size 4097x1 is out of range (1 to 4096 pixels each way)"},
      {"new", RawBody{1, 0, 0}, "RGBA data must begin with its width and height"},
      {"new", Json{{"rgba", {1, 256}}, {"width", 1}, {"height", 1}},
       "command new: argument \"rgba\" must be an array of bytes"},
      {"from_bytes", RawBody{1, 2, 3, 4}, "cannot decode the image: "},
      {"from_bytes", Json{{"bytes", Json::array()}}, "cannot decode the image: no bytes"},
      {"from_path", Json{{"path", (dir / "missing.png").string()}},
       "cannot read image \"" + (dir / "missing.png").string() + "\": No such file or directory"},
      {"from_path", Json{{"path", (dir / "fifo").string()}},
       "cannot read image \"" + (dir / "fifo").string() + "\": not a regular file"},
      {"from_path", Json{{"path", "/dev/zero"}}, "cannot read image \"/dev/zero\": not a regular file"},
      {"from_path", Json{{"path", dir.string()}}, "cannot read image \"" + dir.string() + "\": not a regular file"},
      {"from_path", Json{{"path", (dir / "huge.png").string()}},
       "cannot read image \"" + (dir / "huge.png").string() + "\": larger than 32 MiB"},
      {"rgba", Json::object(), "command rgba: argument \"rid\" must be a non-negative integer"},
  };
  // Counted before the failures, so the check after the loop shows that no refused call left a
  // resource behind.
  const size_t before = t.page_objects().table().size();
  for (const Case& c : cases) {
    const std::string got = error(std::string("plugin:image|") + c.command, c.args);
    // A prefix match, because the decoder's own text after "cannot decode the image: " is not
    // fixed by this test.
    EXPECT_TRUE(got.starts_with(c.error)) << c.command << ": " << got;
  }
  EXPECT_EQ(t.page_objects().table().size(), before);
  std::filesystem::remove_all(dir);
}

TEST_F(PageObjectsTest, MenusAreBuiltEditedAndShown) {
  // Builds [open, sep] and then edits it. Appending the submenu gives [open, sep, More]; inserting
  // the check item at position 1 gives [open, mute, sep, More].
  const uint64_t open = entry("item", {{"id", "open-thing"}, {"text", "Open"}, {"accelerator", "CmdOrCtrl+O"}})["rid"];
  const uint64_t check = entry("check", {{"id", "mute"}, {"text", "Mute"}, {"checked", true}})["rid"];
  const uint64_t sep = entry("predefined", {{"item", "separator"}})["rid"];
  const uint64_t deep = entry("item", {{"id", "deep"}, {"text", "Deep"}})["rid"];
  const Json sub = entry("submenu", {{"text", "More"}, {"items", {deep}}});
  const uint64_t menu = entry("menu", {{"items", {open, sep}}})["rid"];
  ok("plugin:menu|append", {{"rid", menu}, {"items", sub["rid"]}});
  ok("plugin:menu|insert", {{"rid", menu}, {"items", {check}}, {"position", 1}});

  auto ids = [&] {
    std::vector<std::string> out;
    // `menu|items` answers with one object per entry. Here only each entry's "id" is kept.
    for (const Json& r : ok("plugin:menu|items", {{"rid", menu}})) out.push_back(r["id"]);
    return out;
  };
  const auto listed = ids();
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0], "open-thing");
  EXPECT_EQ(listed[1], "mute");
  // The separator was made without an id, so the shell gave it one.
  EXPECT_TRUE(listed[2].starts_with("item-")) << listed[2];  // a generated id
  EXPECT_EQ(listed[3], sub["id"]);
  // While its rid is still held, an item listed by `items` comes back under that same rid.
  EXPECT_EQ(ok("plugin:menu|items", {{"rid", menu}})[2]["rid"], sep);
  // `get` searches submenus as well: "deep" sits inside "More", not directly in the menu.
  EXPECT_EQ(ok("plugin:menu|get", {{"rid", menu}, {"id", "deep"}})["rid"], deep);
  EXPECT_EQ(ok("plugin:menu|get", {{"rid", menu}, {"id", "nothing"}}), nullptr);
  // remove_at answers with the removed entry. Position 2 holds the separator here.
  EXPECT_EQ(ok("plugin:menu|remove_at", {{"rid", menu}, {"position", 2}})["kind"], "predefined");
  ok("plugin:menu|remove", {{"rid", menu}, {"item", open}});
  // Removing and then prepending moves "open" back to the front. This leaves [open-thing, mute,
  // More] for the rest of the test.
  ok("plugin:menu|prepend", {{"rid", menu}, {"items", open}});
  EXPECT_EQ(ids(), (std::vector<std::string>{"open-thing", "mute", sub["id"]}));
  // A position past the end answers null instead of an error, and removes nothing.
  EXPECT_EQ(ok("plugin:menu|remove_at", {{"rid", menu}, {"position", 9}}), nullptr);

  // State of items.
  ok("plugin:menu|set_text", {{"rid", open}, {"text", "Open…"}});
  EXPECT_EQ(ok("plugin:menu|text", {{"rid", open}}), "Open…");
  ok("plugin:menu|set_enabled", {{"rid", open}, {"enabled", false}});
  EXPECT_EQ(ok("plugin:menu|is_enabled", {{"rid", open}}), false);
  EXPECT_EQ(ok("plugin:menu|is_checked", {{"rid", check}}), true);

  // Errors: a table of refusals that change nothing.
  const std::string s_menu = std::to_string(menu), s_open = std::to_string(open);
  // Each row stores its command under "cmd" next to the real arguments. The loop strips it before
  // the call, so the command never sees it.
  const std::pair<Json, std::string> bad[] = {
      {{{"cmd", "new"}, {"kind", "window"}},
       "command new: argument \"kind\" must be one of menu, item, check, icon, predefined, submenu"},
      {{{"cmd", "new"}, {"kind", "item"}, {"options", {{"accelerator", "Hyper+Q"}}}},
       "invalid accelerator \"Hyper+Q\": unknown modifier \"Hyper\""},
      {{{"cmd", "new"}, {"kind", "predefined"}, {"options", {{"item", "teleport"}}}},
       "unknown predefined menu item \"teleport\""},
      {{{"cmd", "set_accelerator"}, {"rid", open}, {"accelerator", "Ctrl+NoSuchKey"}},
       "invalid accelerator \"Ctrl+NoSuchKey\": unknown key \"NoSuchKey\""},
      {{{"cmd", "is_checked"}, {"rid", open}}, "resource id " + s_open + " is not a check menu item"},
      {{{"cmd", "set_icon"}, {"rid", open}, {"icon", nullptr}}, "resource id " + s_open + " is not an icon menu item"},
      {{{"cmd", "append"}, {"rid", sub["rid"]}, {"items", sub["rid"]}}, "a menu cannot contain itself"},
      {{{"cmd", "append"}, {"rid", menu}, {"items", menu}}, "resource id " + s_menu + " is a menu, not a menu item"},
      {{{"cmd", "append"}, {"rid", open}, {"items", check}}, "resource id " + s_open + " is a menu item, not a menu"},
      {{{"cmd", "insert"}, {"rid", menu}, {"items", deep}, {"position", 4}},
       "position 4 is past the menu's end (3 items)"},
      {{{"cmd", "remove"}, {"rid", menu}, {"item", deep}}, "the item is not in the menu"},
      {{{"cmd", "text"}, {"rid", menu}}, "resource id " + s_menu + " is a menu, not a menu item"},
      {{{"cmd", "popup"}, {"rid", menu}, {"label", "elsewhere"}}, "window \"elsewhere\" not found"},
  };
  for (const auto& [args, want] : bad) {
    Json a = args;
    const std::string cmd = a["cmd"];
    a.erase("cmd");
    EXPECT_EQ(error("plugin:menu|" + cmd, a), want) << cmd;
  }
  // The same three ids as before the table, so none of the refused edits changed the menu.
  EXPECT_EQ(ids(), (std::vector<std::string>{"open-thing", "mute", sub["id"]}));

  // Popped up: the tree as the backend shows it.
  ok("plugin:menu|popup", {{"rid", menu}, {"at", {{"x", 10}, {"y", 20}}}});
  const auto popups = t.backend().popups();
  ASSERT_EQ(popups.size(), 1u);
  const PageMenu& shown = popups[0].menu;
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].text, "Open…");
  EXPECT_FALSE(shown[0].enabled);
  EXPECT_EQ(shown[0].accelerator, "CmdOrCtrl+O");
  EXPECT_EQ(shown[1].kind, PageMenuNode::Kind::Check);
  EXPECT_TRUE(shown[1].checked);
  ASSERT_EQ(shown[2].kind, PageMenuNode::Kind::Submenu);
  EXPECT_EQ(shown[2].children.at(0).text, "Deep");
  EXPECT_EQ(popups[0].at, (LogicalPosition{10, 20}));
  EXPECT_EQ(popups[0].label, "main");
}

// Both pages listen for "menu:activated", but only the page that owns the menu receives the event.
// The program's tray menu handler hears the same activation by its item id.
TEST_F(PageObjectsTest, ActivationReachesTheOwningPageAndTheProgramsMenuHandler) {
  listen("menu:activated");
  listen("menu:activated", "notification-popup");
  const uint64_t mute = entry("check", {{"id", "mute"}, {"text", "Mute"}})["rid"];
  const uint64_t quit = entry("item", {{"id", "quit"}, {"text", "Quit"}})["rid"];
  const uint64_t menu = entry("menu", {{"items", {mute, quit}}})["rid"];
  ok("plugin:menu|popup", {{"rid", menu}});
  // A copy is taken because each node's uid is what the backend reports back when an item is
  // chosen.
  const PageMenu shown = t.backend().popups().at(0).menu;
  // No "at" was given, so the stored position is empty.
  EXPECT_FALSE(t.backend().popups().at(0).at);  // at the pointer

  t.backend().page_menu_item(shown[0].uid, "main");
  const auto got = events("menu:activated");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload, Json::parse(R"({"id":"mute"})"));
  EXPECT_TRUE(events("menu:activated", "notification-popup").empty());
  // The check item was made unchecked. Activating it turned it on before the event was reported.
  EXPECT_EQ(ok("plugin:menu|is_checked", {{"rid", mute}}), true);
  EXPECT_EQ(program_menu, std::vector<std::string>{"mute"});

  // The program's handler decides by the id alone: an item "quit" of a page's menu reaches it.
  t.backend().page_menu_item(shown[1].uid, "main");
  // Activations from a page's menu reach the program's handler too.
  EXPECT_EQ(program_menu, (std::vector<std::string>{"mute", "quit"}));
}

// The default menu is File, Edit and Window, with predefined items that act on the window whose
// page opened the menu.
TEST_F(PageObjectsTest, PredefinedItemsActOnTheirWindow) {
  const Json menu = ok("plugin:menu|create_default");
  ok("plugin:menu|popup", {{"rid", menu["rid"]}});
  const PageMenu shown = t.backend().popups().at(0).menu;
  ASSERT_EQ(shown.size(), 3u);  // File, Edit, Window
  // The Window submenu's first item; activating it minimizes "main".
  const PageMenuNode& minimize = shown[2].children.at(0);
  EXPECT_EQ(minimize.text, "Minimize");
  EXPECT_EQ(shown[0].children.at(1).kind, PageMenuNode::Kind::Separator);
  t.backend().page_menu_item(minimize.uid, "main");
  EXPECT_TRUE(t.backend().window("main")->minimized);
  // The fifth entry of Edit, counting separators. Copy works by running a script in the page.
  const PageMenuNode& copy = shown[1].children.at(4);
  EXPECT_EQ(copy.text, "Copy");
  t.backend().page_menu_item(copy.uid, "main");
  EXPECT_EQ(t.backend().evaluated_scripts("main").back(), "document.execCommand(\"copy\")");
  // No exit code yet, so the Quit item below is what sets 0.
  EXPECT_FALSE(t.backend().exit_code());
  t.backend().page_menu_item(shown[0].children.at(2).uid, "main");  // File, Quit
  EXPECT_EQ(t.backend().exit_code(), 0);
}

// A menu set as a window's bar stays in sync with later edits. The application menu fills windows
// that have no bar of their own, including windows created afterwards.
TEST_F(PageObjectsTest, WindowAndApplicationMenuBarsFollowTheirMenu) {
  const uint64_t item = entry("item", {{"text", "One"}})["rid"];
  const uint64_t menu = entry("menu", {{"items", {item}}})["rid"];
  ok("plugin:menu|set_as_window_menu", {{"rid", menu}});
  ASSERT_TRUE(t.backend().window_menus().contains("main"));
  EXPECT_FALSE(t.backend().window_menus().contains("notification-popup"));
  ok("plugin:menu|set_text", {{"rid", item}, {"text", "Uno"}});
  EXPECT_EQ(t.backend().window_menus().at("main").at(0).text, "Uno");

  // A failed refresh leaves the menu as it was.
  t.backend().fail("set_window_menu", "no menu bar today");
  EXPECT_EQ(error("plugin:menu|set_text", Json{{"rid", item}, {"text", "Eins"}}), "no menu bar today");
  t.backend().clear_failures();
  // The text kept after the failed refresh is the earlier "Uno".
  EXPECT_EQ(ok("plugin:menu|text", {{"rid", item}}), "Uno");

  const uint64_t app = entry("menu", {{"items", {entry("item", {{"text", "App"}})["rid"]}}})["rid"];
  ok("plugin:menu|set_as_app_menu", {{"rid", app}});
  // The popup window had no bar of its own, so it gets the application menu.
  EXPECT_EQ(t.backend().window_menus().at("notification-popup").at(0).text, "App");
  EXPECT_EQ(t.backend().window_menus().at("main").at(0).text, "Uno");  // its own stays
  // A window created after set_as_app_menu also receives the application menu.
  ASSERT_TRUE(t.shell().create_window("tray-popup", configured("tray-popup").options));
  EXPECT_EQ(t.backend().window_menus().at("tray-popup").at(0).text, "App");

  // These two commands are accepted and answer null. This test only checks the answer.
  EXPECT_EQ(ok("plugin:menu|set_as_help_menu_for_nsapp", {{"rid", app}}), nullptr);
  EXPECT_EQ(ok("plugin:menu|set_as_windows_menu_for_nsapp", {{"rid", app}}), nullptr);
}

// A page's tray icon is built from its image and menu and forwarded to the backend by id. It lives
// next to the program's "main-tray", which the page can neither find nor remove.
TEST_F(PageObjectsTest, PageTrayIconsBesideTheProgramsOwn) {
  listen("tray:event");
  const uint64_t img = image();
  const uint64_t menu = entry("menu", {{"items", {entry("item", {{"text", "Hi"}})["rid"]}}})["rid"];
  const Json tray = ok("plugin:tray|new", {{"id", "chat"}, {"icon", img}, {"menu", menu}, {"tooltip", "Chat"}});
  const uint64_t rid = tray["rid"];
  PageTraySpec spec = t.backend().page_trays().at("chat");
  EXPECT_EQ(spec.tooltip, "Chat");
  EXPECT_EQ(spec.icon->width, 2u);
  EXPECT_EQ(spec.menu->at(0).text, "Hi");
  // Showing the menu on left click is on when the page does not say otherwise.
  EXPECT_TRUE(spec.menu_on_left_click);

  EXPECT_EQ(ok("plugin:tray|get_by_id", {{"id", "chat"}})["rid"], rid);
  // Tray ids are looked up only among the calling page's icons, so the popup does not find main's
  // "chat".
  EXPECT_EQ(ok("plugin:tray|get_by_id", {{"id", "chat"}}, "notification-popup"), nullptr);
  EXPECT_EQ(ok("plugin:tray|get_by_id", {{"id", "main-tray"}}), nullptr);
  EXPECT_EQ(error("plugin:tray|remove_by_id", Json{{"id", "main-tray"}}), "tray icon \"main-tray\" not found");
  EXPECT_EQ(error("plugin:tray|new", Json{{"id", "chat"}}), "a tray icon with id \"chat\" already exists");
  // Only the start of the message is compared; the text after the id is not fixed here.
  EXPECT_EQ(error("plugin:tray|new", Json{{"id", "bad id"}}).substr(0, 25), "invalid tray icon id \"bad");

  // Each setter below clears or turns off one property. The spec then expected keeps only the
  // title "T", with every other field empty or false.
  ok("plugin:tray|set_tooltip", {{"rid", rid}, {"tooltip", nullptr}});
  ok("plugin:tray|set_title", {{"rid", rid}, {"title", "T"}});
  ok("plugin:tray|set_visible", {{"rid", rid}, {"visible", false}});
  ok("plugin:tray|set_show_menu_on_left_click", {{"rid", rid}, {"onLeft", false}});
  ok("plugin:tray|set_icon_with_as_template", {{"rid", rid}, {"icon", nullptr}, {"asTemplate", true}});
  ok("plugin:tray|set_icon_as_template", {{"rid", rid}, {"asTemplate", false}});
  ok("plugin:tray|set_temp_dir_path", {{"rid", rid}, {"path", "/tmp"}});
  ok("plugin:tray|set_menu", {{"rid", rid}, {"menu", nullptr}});
  spec = t.backend().page_trays().at("chat");
  EXPECT_EQ(spec, (PageTraySpec{std::nullopt, std::nullopt, "T", std::nullopt, false, false}));

  // While the backend refuses tray updates, both an edit and a new icon are reported as failed.
  t.backend().fail("set_page_tray", "the tray is gone");
  EXPECT_EQ(error("plugin:tray|set_title", Json{{"rid", rid}, {"title", "U"}}), "the tray is gone");
  EXPECT_EQ(error("plugin:tray|new", Json{{"id", "second"}}), "the tray is gone");
  t.backend().clear_failures();
  // The failed set_title left the earlier title in place.
  EXPECT_EQ(t.backend().page_trays().at("chat").title, "T");
  // The refused `new` did not keep the id "second", so the same id can now be used.
  ok("plugin:tray|new", {{"id", "second"}});  // the refused one left no trace; several may exist

  TrayIconEvent click;
  click.id = "chat";
  click.button = MouseButton::Right;
  click.position = {5, 6};
  click.rect = {{1, 2}, {24, 24}};
  // A backend tray event for "chat" is turned into a "tray:event" payload for the owning page,
  // with the button and its state in lower case and the position and rect as nested objects.
  t.backend().tray_event("chat", click);
  const auto got = events("tray:event");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload.dump(),
            R"({"id":"chat","kind":"click","button":"right","buttonState":"up","position":{"x":5,"y":6},)"
            R"("rect":{"position":{"x":1,"y":2},"size":{"width":24,"height":24}}})");

  // Closing the tray's rid removes the icon from the backend, just as remove_by_id does for
  // "second".
  ok("plugin:resources|close", {{"rid", rid}});
  EXPECT_FALSE(t.backend().page_trays().contains("chat"));
  ok("plugin:tray|remove_by_id", {{"id", "second"}});
  EXPECT_TRUE(t.backend().page_trays().empty());
  EXPECT_EQ(t.backend().trays().size(), 1u);  // the program's own
}

// ---------------------------------------------------------------------------------------
// What one page may hold

TEST_F(PageObjectsTest, TheProgramsTrayIdsAreReservedWhetherItsIconsExistOrNot) {
  // A page may not take "main-tray", which the program's icon already holds, nor any id of the
  // form "tray-" followed by one or more digits. Nearby forms with no digits, trailing letters,
  // another prefix or other case are allowed.
  struct Case {
    const char* id;
    bool reserved;
  };
  const Case cases[] = {
      {"main-tray", true},  // the program's icon of this test
      {"tray-1", true},     // what the shell names the program's icons made without an id
      {"tray-42", true},   {"tray-007", true},   {"tray-", false},  {"tray-1a", false},
      {"trays-1", false},  {"my-tray-1", false}, {"Tray-1", false},
  };
  for (const Case& c : cases) {
    auto call = t.invoke("main", "plugin:tray|new", Json{{"id", c.id}});
    if (c.reserved) {
      EXPECT_EQ(answer_of(call), std::string("error: tray icon id \"") + c.id + "\" is reserved for the program");
    } else {
      EXPECT_TRUE(call->json()) << c.id << ": " << answer_of(call);
    }
  }
  // The reserved "tray-1" was refused, so no page icon holds it.
  EXPECT_FALSE(t.backend().page_trays().contains("tray-1"));
  // A page's own default ids stay clear of the program's: the program's next icon gets "tray-1".
  EXPECT_TRUE(ok("plugin:tray|new")["id"].get<std::string>().starts_with("page-tray-"));
  // The program's first icon made without an id is named "tray-1". The page's attempt did not take
  // it.
  auto program = t.shell().create_tray_icon(TrayIconSpec{});
  ASSERT_TRUE(program) << program.error();
  EXPECT_EQ(program->id(), "tray-1");
}

// Tray icons, images and menu entries are each counted per web view. Releasing an object gives its
// room back, and a refusal at the limit leaves the count unchanged.
TEST_F(PageObjectsTest, EachKindStopsAtItsLimitPerWebViewAndRoomComesBackWithRelease) {
  using namespace limits;
  std::vector<uint64_t> trays;
  // Fills main to its 16 tray icons. The 17th is refused.
  for (size_t i = 0; i < kTrayIconsPerPage; ++i) trays.push_back(rid_of("plugin:tray|new", Json::object()));
  EXPECT_EQ(error("plugin:tray|new", Json::object()), "page limit reached: at most 16 tray icons per page");
  EXPECT_EQ(t.backend().page_trays().size(), kTrayIconsPerPage);
  // The popup is not affected by main's count.
  ok("plugin:tray|new", Json::object(), "notification-popup");  // each web view its own
  // Closing one of main's icons frees exactly one place, so the next `new` succeeds.
  ok("plugin:resources|close", {{"rid", trays[0]}});
  ok("plugin:tray|new");

  for (size_t i = 0; i < kImagesPerPage; ++i) {
    // raw_image(1, 1) is 12 bytes: 8 of size and one pixel.
    ASSERT_TRUE(t.invoke("main", "plugin:image|new", raw_image(1, 1))->json()) << i;
  }
  EXPECT_EQ(error("plugin:image|new", raw_image(1, 1)), "page limit reached: at most 4096 images per page");
  EXPECT_EQ(held().images, kImagesPerPage);

  // Menu entries: menus and items, and each place of an item in a menu.
  std::vector<uint64_t> items;
  while (held().menu_entries < kMenuEntriesPerPage - 2) items.push_back(entry("item")["rid"]);
  const std::string menu_limit =
      "page limit reached: at most 10000 menu entries per page (menus and items, and each place of an item in a menu)";
  EXPECT_EQ(error("plugin:menu|new", Json{{"kind", "menu"}, {"options", {{"items", {items[0], items[1]}}}}}),
            menu_limit);  // 1 + 2 places: one too many, and nothing is left of it
  // Before the refusal the page held 9998 entries. A menu of two items would count 1 for the menu
  // and 1 for each place, giving 10001, so it was refused whole.
  EXPECT_EQ(held().menu_entries, kMenuEntriesPerPage - 2);
  // 9998 + 1 menu + 1 place = 10000, exactly the limit.
  const uint64_t menu = entry("menu", {{"items", {items[0]}}})["rid"];
  EXPECT_EQ(held().menu_entries, kMenuEntriesPerPage);
  EXPECT_EQ(error("plugin:menu|append", Json{{"rid", menu}, {"items", items[1]}}), menu_limit);
  // The default menu counts 31 entries, so it is refused while the page is full, like the append
  // before it.
  EXPECT_EQ(error("plugin:menu|create_default", Json::object()), menu_limit);
  EXPECT_EQ(held().menu_entries, kMenuEntriesPerPage);
  EXPECT_EQ(ok("plugin:menu|items", {{"rid", menu}}).size(), 1u);
  // Removing an item from the menu frees its place. The item itself still exists, so only that one
  // place becomes room for the append after it.
  ok("plugin:menu|remove_at", {{"rid", menu}, {"position", 0}});  // a place freed
  ok("plugin:menu|append", {{"rid", menu}, {"items", items[1]}});
}

// The bytes an image counts are its pixels plus, when a side is over 64, the copy scaled to fit 64
// a side that menus and tray icons are given. For example, 256 x 32 is 32768 bytes plus a 64 x 8
// copy of 2048. The count is checked from the declared size before any pixels are made.
TEST_F(PageObjectsTest, ImagesCountTheirDecodedSizeCheckedBeforeThePixelsAreMade) {
  // Pixels, and the copy menus and tray icons show of an image larger than 64 pixels a side.
  EXPECT_EQ(image_holding_bytes(64, 64), 64u * 64 * 4);
  // 4096 x 4096 x 4 = 64 MiB, plus a 64 x 64 copy of 16384 bytes.
  EXPECT_EQ(image_holding_bytes(4096, 4096), (64ull << 20) + 64 * 64 * 4);
  EXPECT_EQ(image_holding_bytes(256, 32), 256u * 32 * 4 + 64 * 8 * 4);
  EXPECT_EQ(image_holding_bytes(4096, 1), 4096u * 4 + 64 * 1 * 4);

  // A second image this size would need 2 x (64 MiB + 16 KiB), which is over the 128 MiB limit.
  const uint64_t big = rid_of("plugin:image|new", raw_image(4096, 4096));
  const uint64_t whole = image_holding_bytes(4096, 4096);
  EXPECT_EQ(held().image_bytes, whole);
  const std::string refused = "page limit reached: at most 128 MiB of image pixels per page (the image needs " +
                              std::to_string(whole) + " bytes, " + std::to_string(whole) + " are held)";
  // Refused by the declared size: the header's check comes before decoding (the PNG has no
  // pixels), the raw size before the pixels are read.
  EXPECT_EQ(error("plugin:image|from_bytes", RawBody(png_header(4096, 4096))), refused);
  // The JSON form is refused by width and height alone, even though its "rgba" is empty.
  EXPECT_EQ(error("plugin:image|new", Json{{"width", 4096}, {"height", 4096}, {"rgba", Json::array()}}), refused);
  const auto file = std::filesystem::temp_directory_path() / ("qv-header-" + std::to_string(getpid()) + ".png");
  const auto header = png_header(4096, 4096);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(header.data()), long(header.size()));
  // From a file the same refusal comes wrapped in the "cannot read image" text.
  EXPECT_EQ(error("plugin:image|from_path", Json{{"path", file.string()}}),
            "cannot read image \"" + file.string() + "\": " + refused);
  std::filesystem::remove(file);
  // None of the three refusals added an image.
  EXPECT_EQ(held().images, 1u);
  // Within the limit such a PNG is decoded (GdkPixbuf completes a cut-off image) and counted.
  const uint64_t cut = rid_of("plugin:image|from_bytes", RawBody(png_header(2048, 2048)));
  // 2048 x 2048 counts 16 MiB + 16 KiB, which together with the big image is still under 128 MiB.
  EXPECT_EQ(held().image_bytes, whole + image_holding_bytes(2048, 2048));
  ok("plugin:resources|close", {{"rid", cut}});

  // An rgba answer carries at most 16 MiB of pixels; each byte written as its number.
  EXPECT_EQ(error("plugin:image|rgba", Json{{"rid", big}}),
            "page limit reached: an rgba answer carries at most 16 MiB of pixels (this image has 67108864 bytes)");
  EXPECT_EQ(ok("plugin:image|size", {{"rid", big}}), Json::parse(R"({"width":4096,"height":4096})"));
  const std::vector<uint8_t> digits = {0, 9, 10, 99, 100, 255, 7, 200};
  const uint64_t small = ok("plugin:image|new", {{"rgba", digits}, {"width", 2}, {"height", 1}}).get<uint64_t>();
  // Each pixel byte appears in the JSON text as a decimal number.
  EXPECT_EQ(answer_of(t.invoke("main", "plugin:image|rgba", Json{{"rid", small}})), "[0,9,10,99,100,255,7,200]");

  ok("plugin:resources|close", {{"rid", big}});
  // Only the 2 x 1 image of 8 bytes is still held, so a second 4096 x 4096 image now fits.
  EXPECT_EQ(held().image_bytes, 8u);
  rid_of("plugin:image|new", raw_image(4096, 4096));
  // What menus and tray icons are given is the small copy.
  const uint64_t icon = rid_of("plugin:image|new", raw_image(128, 64));
  ok("plugin:tray|new", {{"id", "shown"}, {"icon", icon}});
  const PageTraySpec spec = t.backend().page_trays().at("shown");
  ASSERT_TRUE(spec.icon);
  EXPECT_EQ(spec.icon->width, 64u);
  EXPECT_EQ(spec.icon->height, 32u);
}

// Objects count while anything holds them: an icon item holds its image, and a menu holds its
// items. Releasing their rids does not free them, and giving them new rids creates nothing new.
TEST_F(PageObjectsTest, WhatIsHeldCountsWhileTheObjectLivesWhateverItsIds) {
  // An image held by an icon item, the item by a menu: their ids released, they count on.
  const uint64_t img = image();
  const uint64_t item = entry("icon", {{"icon", img}})["rid"];
  const uint64_t menu = entry("menu", {{"items", {item}}})["rid"];
  ok("plugin:resources|close", {{"rid", img}});
  ok("plugin:resources|close", {{"rid", item}});
  EXPECT_EQ(held().images, 1u);
  // 3 = the menu, its one item, and that item's place in the menu.
  EXPECT_EQ(held().menu_entries, 3u);  // the menu, the item, its place
  // Ids given anew make nothing new.
  const uint64_t again = ok("plugin:menu|items", {{"rid", menu}})[0]["rid"];
  EXPECT_NE(again, item);
  EXPECT_EQ(ok("plugin:menu|items", {{"rid", menu}})[0]["rid"], again);
  EXPECT_EQ(held().menu_entries, 3u);
  ok("plugin:resources|close", {{"rid", menu}});
  // Closing the menu frees the menu and its place. The item is still held under its new rid.
  EXPECT_EQ(held().menu_entries, 1u);  // the item, under its new id
  ok("plugin:resources|close", {{"rid", again}});
  // With its last holder gone, the item releases its image as well.
  EXPECT_EQ(held().menu_entries, 0u);
  EXPECT_EQ(held().images, 0u);
  EXPECT_EQ(held().image_bytes, 0u);

  // Predefined items and submenus count like any other.
  ok("plugin:menu|create_default");
  // 1 menu + 3 submenus + 12 items = 16 entries. The places are 3 submenus in the menu and 12
  // items in the submenus, 15 in all.
  EXPECT_EQ(held().menu_entries, 16u + 15u);  // a menu, 3 submenus, 12 items; 15 places

  // A tray icon holds its image and menu; removed, it holds nothing.
  const uint64_t tray_img = image();
  const uint64_t tray_menu = entry("menu")["rid"];
  ok("plugin:tray|new", {{"id", "holder"}, {"icon", tray_img}, {"menu", tray_menu}});
  ok("plugin:resources|close", {{"rid", tray_img}});
  ok("plugin:resources|close", {{"rid", tray_menu}});
  EXPECT_EQ(held().images, 1u);
  // The tray's empty menu adds 1 to the 31 left by the default menu. Its image stays held by the
  // tray after both rids are closed.
  EXPECT_EQ(held().menu_entries, 31u + 1u);
  // Removing the tray frees its image and menu in the same step.
  ok("plugin:tray|remove_by_id", {{"id", "holder"}});
  EXPECT_EQ(held().tray_icons, 0u);
  EXPECT_EQ(held().images, 0u);
  EXPECT_EQ(held().menu_entries, 31u);

  // An edit the backend cannot show is undone, its places with it.
  const uint64_t bar = entry("menu")["rid"];
  ok("plugin:menu|set_as_window_menu", {{"rid", bar}});
  const uint64_t one = entry("item")["rid"];
  t.backend().fail("set_window_menu", "no menu bar today");
  EXPECT_EQ(error("plugin:menu|append", Json{{"rid", bar}, {"items", one}}), "no menu bar today");
  t.backend().clear_failures();
  // 31 + 2: the bar and the item each count 1, and the failed append left no place behind.
  EXPECT_EQ(held().menu_entries, 31u + 2u);

  // A new document starts from nothing, with room for all it may hold.
  for (size_t i = 0; i < limits::kTrayIconsPerPage; ++i) ok("plugin:tray|new");
  // Main is full of tray icons before navigation. Afterwards every count is 0 and all 16 fit
  // again.
  t.backend().page_navigated("main", "https://quorvella.ru/chat?desktop=1&next");
  EXPECT_EQ(held().tray_icons, 0u);
  EXPECT_EQ(held().menu_entries, 0u);
  for (size_t i = 0; i < limits::kTrayIconsPerPage; ++i) ok("plugin:tray|new");
}

// Each level holds the level below twice: 40 levels give 2^40 leaves when unfolded, from 80
// places. A check that unfolded the menu would never finish, so showing is refused by the unfolded
// count, and search visits each submenu only once.
TEST_F(PageObjectsTest, MenusThatUnfoldPastTheLimitAreNeitherShownNorWalkedForLong) {
  // Each level places the one below twice: 2^40 entries unfolded, from 80 places.
  uint64_t level = entry("item", {{"id", "leaf"}})["rid"];
  for (int i = 0; i < 40; ++i) level = entry("submenu", {{"items", {level, level}}})["rid"];
  const uint64_t menu = entry("menu", {{"items", {level}}})["rid"];
  const std::string too_many = "page limit reached: a menu shows at most 10000 entries (its submenus unfolded)";
  // popup, a window bar and a tray menu all check the unfolded size before the backend gets
  // anything.
  EXPECT_EQ(error("plugin:menu|popup", Json{{"rid", menu}}), too_many);
  EXPECT_EQ(error("plugin:menu|set_as_window_menu", Json{{"rid", menu}}), too_many);
  EXPECT_EQ(error("plugin:tray|new", Json{{"menu", menu}}), too_many);
  EXPECT_TRUE(t.backend().popups().empty());
  // Searching and the containment check walk each submenu once.
  EXPECT_EQ(ok("plugin:menu|get", {{"rid", menu}, {"id", "nothing"}}), nullptr);
  EXPECT_EQ(ok("plugin:menu|get", {{"rid", menu}, {"id", "leaf"}})["id"], "leaf");
  // The containment check finds the cycle, even though this submenu's tree is 2^40 leaves wide.
  EXPECT_EQ(error("plugin:menu|append", Json{{"rid", level}, {"items", level}}), "a menu cannot contain itself");

  // Levels: a menu and 15 levels of submenus are shown; one more is not.
  uint64_t nested = entry("item")["rid"];
  // Fifteen submenus around one item. Inside the menu "deep" this is 16 levels counting the menu,
  // and it is accepted as a window bar.
  for (int i = 0; i < 15; ++i) nested = entry("submenu", {{"items", {nested}}})["rid"];
  const uint64_t deep = entry("menu", {{"items", {nested}}})["rid"];
  ok("plugin:menu|set_as_window_menu", {{"rid", deep}});
  const uint64_t deeper = entry("submenu")["rid"];
  // An edit that would take the shown menu past it is refused and leaves it as it was.
  uint64_t bottom = nested;  // down to the innermost submenu
  // Starting from the outermost submenu, fourteen steps down reach the fifteenth, the one that
  // holds the item.
  for (int i = 0; i < 14; ++i) bottom = ok("plugin:menu|items", {{"rid", bottom}})[0]["rid"];
  // A submenu appended here would be a sixteenth level of submenus under a bar already at the
  // limit. It is refused, and the innermost submenu keeps its one item.
  EXPECT_EQ(error("plugin:menu|append", Json{{"rid", bottom}, {"items", deeper}}),
            "page limit reached: a menu shows at most 16 levels of submenus");
  EXPECT_EQ(ok("plugin:menu|items", {{"rid", bottom}}).size(), 1u);
  // One extra submenu around "nested" gives 16 submenus below the menu, so popup is refused too.
  const uint64_t too_deep = entry("menu", {{"items", {entry("submenu", {{"items", {nested}}})["rid"]}}})["rid"];
  EXPECT_EQ(error("plugin:menu|popup", Json{{"rid", too_deep}}),
            "page limit reached: a menu shows at most 16 levels of submenus");
}

TEST_F(PageObjectsTest, ATrayMenuPastWhatItsExportCarriesIsRefusedOnEveryBackend) {
  // The bounds themselves: entries with their submenus', and submenus nested.
  auto chain = [](size_t depth) {
    PageMenuNode leaf;
    leaf.uid = 1000;
    for (size_t d = 0; d < depth; ++d) {
      PageMenuNode sub;
      sub.kind = PageMenuNode::Kind::Submenu;
      sub.uid = d + 1;
      sub.children = {leaf};
      leaf = sub;
    }
    return PageMenu{leaf};
  };
  struct Case {
    const char* what;
    PageMenu menu;
    const char* error;  // "" when it fits
  };
  // Each limit is checked on both sides: 1000 entries and 16 levels fit, one more of either is
  // refused with its count.
  const Case cases[] = {
      {"1000 entries", PageMenu(limits::kTrayMenuEntries), ""},
      {"1001 entries", PageMenu(limits::kTrayMenuEntries + 1), "the tray menu has 1001 entries, at most 1000"},
      {"16 submenus deep", chain(limits::kTrayMenuDepth), ""},
      {"17 submenus deep", chain(limits::kTrayMenuDepth + 1), "the tray menu nests submenus 17 deep, at most 16"},
  };
  for (const Case& c : cases) {
    auto fits = check_tray_menu(c.menu);
    EXPECT_EQ(fits ? "" : fits.error(), c.error) << c.what;
  }

  // A page's tray icon: made, and edited, within them.
  Json items = Json::array();
  // A page menu of exactly 1000 items is accepted as a tray menu.
  for (size_t i = 0; i < limits::kTrayMenuEntries; ++i) items.push_back(entry("item")["rid"]);
  const uint64_t menu = entry("menu", {{"items", items}})["rid"];
  ok("plugin:tray|new", {{"id", "full"}, {"menu", menu}});
  const uint64_t one_more = entry("item", {{"text", "more"}})["rid"];
  const std::string too_many = "the tray menu has 1001 entries, at most 1000";
  // Because the menu is a tray's menu, the append is refused. The menu and the backend's copy both
  // keep 1000 entries.
  EXPECT_EQ(error("plugin:menu|append", Json{{"rid", menu}, {"items", one_more}}), too_many);
  EXPECT_EQ(ok("plugin:menu|items", {{"rid", menu}}).size(), limits::kTrayMenuEntries);
  EXPECT_EQ(t.backend().page_trays().at("full").menu->size(), limits::kTrayMenuEntries);
  const uint64_t larger = entry("menu", {{"items", items}})["rid"];
  ok("plugin:menu|append", {{"rid", larger}, {"items", one_more}});
  // The same 1001 entries are refused when a tray icon is created with them.
  EXPECT_EQ(error("plugin:tray|new", Json{{"menu", larger}}), too_many);
  // The same menu as a window's menu bar is no tray menu.
  ok("plugin:menu|set_as_window_menu", {{"rid", larger}});

  // The program's own menus are its tray icons' menus.
  std::vector<MenuItem> program_items;
  // `<=` gives 1001 items. A menu made by the program is held to the tray menu limits too.
  for (size_t i = 0; i <= limits::kTrayMenuEntries; ++i) {
    program_items.push_back(*t.shell().create_menu_item({"item-" + std::to_string(i), "Item", true, std::nullopt}));
  }
  auto program_menu = t.shell().create_menu("large", program_items);
  ASSERT_FALSE(program_menu);
  EXPECT_EQ(program_menu.error(), too_many);
}

}  // namespace
}  // namespace qv::webshell
