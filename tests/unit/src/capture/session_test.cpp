#include "src/capture/capture.h"

#include "platform/webshell/headless/test_shell.h"

#include <gtest/gtest.h>

namespace qv::capture {
namespace {

using desktop::CaptureItemKind;

TEST(ParseCaptureSourceId, AcceptsBothFormsWithSignedDecimalHandles) {
  const std::pair<std::string, CaptureItem> cases[] = {
      {"window:42", {CaptureItemKind::Window, 42}},
      {"window:+42", {CaptureItemKind::Window, 42}},
      {"window:0042", {CaptureItemKind::Window, 42}},
      {"window:-42", {CaptureItemKind::Window, -42}},
      {"window:9223372036854775807", {CaptureItemKind::Window, INT64_MAX}},
      {"window:-9223372036854775808", {CaptureItemKind::Window, INT64_MIN}},
      {"monitor:65537", {CaptureItemKind::Monitor, 65537}},
      {"monitor:9223372036854775807", {CaptureItemKind::Monitor, INT64_MAX}},
      {"monitor:-9223372036854775808", {CaptureItemKind::Monitor, INT64_MIN}},
      {"monitor:000000000000000000000000000007", {CaptureItemKind::Monitor, 7}},
  };
  for (const auto& [id, item] : cases) {
    auto got = parse_capture_source_id(id);
    ASSERT_TRUE(got) << id << ": " << got.error();
    EXPECT_EQ(*got, item) << id;
  }
}

TEST(ParseCaptureSourceId, RejectsWithThePrefixsText) {
  const std::pair<std::string, std::string> cases[] = {
      {"window:", "invalid window id"},
      {"window:+", "invalid window id"},
      {"window:-", "invalid window id"},
      {"window: 42", "invalid window id"},
      {"window:42 ", "invalid window id"},
      {"window:4a", "invalid window id"},
      {"window:+-4", "invalid window id"},
      {"window:--4", "invalid window id"},
      {"window:9223372036854775808", "invalid window id"},
      {"window:-9223372036854775809", "invalid window id"},
      {"monitor:", "invalid monitor id"},
      {"monitor:+", "invalid monitor id"},
      {"monitor:9223372036854775808", "invalid monitor id"},
      {"monitor:1.5", "invalid monitor id"},
      {"Window:42", "unknown capture source"},
      {"screen:1", "unknown capture source"},
      {"monitor", "unknown capture source"},
      {"windo", "unknown capture source"},
      {"", "unknown capture source"},
      {" window:1", "unknown capture source"},
  };
  for (const auto& [id, text] : cases) {
    auto got = parse_capture_source_id(id);
    ASSERT_FALSE(got) << id;
    EXPECT_EQ(got.error(), text) << id;
  }
}

TEST(DesktopCaptureStart, EveryRejectedStartStillAdvancesTheCounter) {
  webshell::headless::TestShell t;
  ASSERT_TRUE(t.start());
  const uint64_t before = capture_state(t.shell())->generation();
  EXPECT_EQ(desktop_capture_start(t.shell(), "screen:1").error(), "unknown capture source");
  EXPECT_EQ(desktop_capture_start(t.shell(), "window:x").error(), "invalid window id");
  EXPECT_EQ(desktop_capture_start(t.shell(), "monitor:").error(), "invalid monitor id");
  EXPECT_EQ(capture_state(t.shell())->generation(), before + 3);
}

}  // namespace
}  // namespace qv::capture
