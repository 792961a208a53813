#include "src/capture/capture.h"

#include "platform/desktop/win_types.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace qv::capture {
namespace {

desktop::WindowFacts listable_window() {
  desktop::WindowFacts w;
  w.handle = 6699;
  w.process_id = desktop::current_process_id() + 1;
  w.visible = true;
  w.class_name = u"Notepad";
  w.class_name_result = 7;
  w.title = u"Notes";
  w.title_length = 5;
  w.rect = desktop::Rect{10, 20, 810, 620};
  return w;
}

void set_title(desktop::WindowFacts& w, std::u16string title) {
  w.title = std::move(title);
  w.title_length = static_cast<int>(w.title.size());
}
void set_class(desktop::WindowFacts& w, std::u16string cls) {
  w.class_name = std::move(cls);
  w.class_name_result = static_cast<int>(w.class_name.size());
}

TEST(AddWindowSource, ListsAPlainWindowWithItsTrimmedTitleAndRectangle) {
  std::vector<CaptureSource> list;
  EXPECT_TRUE(add_window_source(listable_window(), list));
  EXPECT_EQ(list, (std::vector<CaptureSource>{{"window:6699", "Notes", "window", 800, 600}}));
}

TEST(AddWindowSource, FiltersInThePrescribedWay) {
  using Change = std::function<void(desktop::WindowFacts&)>;
  // clang-format off
  struct Case {
    const char* name;
    Change change;
    std::optional<std::string> title;  // listed with this title, or left out
  } cases[] = {
      {"own process", [](auto& w) { w.process_id = desktop::current_process_id(); }, std::nullopt},
      {"hidden", [](auto& w) { w.visible = false; }, std::nullopt},
      {"minimised, hidden, tool window, no-activate, owned",
       [](auto& w) {
         w.iconic = true;
         w.visible = false;
         w.ex_style = win::WS_EX_TOOLWINDOW | win::WS_EX_NOACTIVATE;
         w.owner = 77;
       },
       "Notes"},
      {"tool window", [](auto& w) { w.ex_style = win::WS_EX_TOOLWINDOW; }, std::nullopt},
      {"no-activate", [](auto& w) { w.ex_style = win::WS_EX_NOACTIVATE; }, std::nullopt},
      {"owned", [](auto& w) { w.owner = 77; }, std::nullopt},
      {"class Progman", [](auto& w) { set_class(w, u"Progman"); }, std::nullopt},
      {"class WorkerW", [](auto& w) { set_class(w, u"WorkerW"); }, std::nullopt},
      {"class MSCTFIME UI", [](auto& w) { set_class(w, u"MSCTFIME UI"); }, std::nullopt},
      {"class #32768", [](auto& w) { set_class(w, u"#32768"); }, std::nullopt},
      {"class progman2", [](auto& w) { set_class(w, u"progman2"); }, "Notes"},
      {"class work", [](auto& w) { set_class(w, u"work"); }, "Notes"},
      {"class unreadable", [](auto& w) { w.class_name_result = 0; w.class_name = u"Progman"; }, "Notes"},
      {"class cut at 255 units",
       [](auto& w) { set_class(w, std::u16string(255, u'x') + u"ime"); }, "Notes"},
      {"no title", [](auto& w) { set_title(w, u""); }, std::nullopt},
      {"title not read", [](auto& w) { w.title.clear(); }, std::nullopt},
      {"no rectangle", [](auto& w) { w.rect.reset(); }, std::nullopt},
      {"64 x 64", [](auto& w) { w.rect = desktop::Rect{-5, -5, 59, 59}; }, "Notes"},
      {"64 x 63", [](auto& w) { w.rect = desktop::Rect{0, 0, 64, 63}; }, std::nullopt},
      {"63 x 1000", [](auto& w) { w.rect = desktop::Rect{0, 0, 63, 1000}; }, std::nullopt},
      {"blanks around", [](auto& w) { set_title(w, u"  Notes  "); }, "Notes"},
      {"other white space around", [](auto& w) { set_title(w, u"\u3000\u00a0Notes\u2029\t"); }, "Notes"},
      {"blanks only", [](auto& w) { set_title(w, u" \u3000 "); }, std::nullopt},
      {"overlay", [](auto& w) { set_title(w, u"My Overlay Tool"); }, std::nullopt},
      {"tooltip", [](auto& w) { set_title(w, u"Tooltips demo"); }, std::nullopt},
      {"Russian program manager", [](auto& w) { set_title(w, u"Диспетчер программ"); }, std::nullopt},
      {"Russian, upper case", [](auto& w) { set_title(w, u"ДИСПЕТЧЕР ПРОГРАММ"); }, std::nullopt},
      {"Russian input", [](auto& w) { set_title(w, u"Интерфейс ввода Windows"); }, std::nullopt},
      // Full lower-casing turns the dotted capital I into i + U+0307, so this is no match.
      {"dotted capital I", [](auto& w) { set_title(w, u"H\u0130DDEN WINDOW"); }, "H\u0130DDEN WINDOW"},
      {"case kept", [](auto& w) { set_title(w, u" Γειά ΣΑΣ "); }, "Γειά ΣΑΣ"},
      {"unpaired surrogate", [](auto& w) { set_title(w, u"\xd800Notes\xdc00"); }, "\uFFFDNotes\uFFFD"},
  };
  // clang-format on
  for (const auto& c : cases) {
    auto w = listable_window();
    c.change(w);
    std::vector<CaptureSource> list;
    EXPECT_TRUE(add_window_source(w, list)) << c.name;
    if (c.title) {
      ASSERT_EQ(list.size(), 1u) << c.name;
      EXPECT_EQ(list[0].title, *c.title) << c.name;
    } else {
      EXPECT_TRUE(list.empty()) << c.name;
    }
  }
}

TEST(AddWindowSource, HandlesAreWrittenAsSignedDecimals) {
  const std::pair<int64_t, std::string> cases[] = {
      {6699, "window:6699"},
      {-42, "window:-42"},
      {static_cast<int64_t>(0x8000000000000001ull), "window:-9223372036854775807"},
      {std::numeric_limits<int64_t>::min(), "window:-9223372036854775808"},
  };
  for (const auto& [handle, id] : cases) {
    auto w = listable_window();
    w.handle = handle;
    std::vector<CaptureSource> list;
    add_window_source(w, list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, id);
  }
}

TEST(AddMonitorSource, TitlesInRussianFromTheFullRectangle) {
  std::vector<CaptureSource> list;
  EXPECT_TRUE(add_monitor_source({65537, desktop::Rect{-1920, -200, 0, 880}}, list));
  EXPECT_TRUE(add_monitor_source({-3, std::nullopt}, list));  // information not readable
  EXPECT_TRUE(add_monitor_source({-3, desktop::Rect{0, 0, 2560, 1440}}, list));
  EXPECT_EQ(list, (std::vector<CaptureSource>{{"monitor:65537", "Экран 1920 × 1080", "monitor", 1920, 1080},
                                              {"monitor:-3", "Экран 2560 × 1440", "monitor", 2560, 1440}}));
}

TEST(CaptureSourceJson, ExactFormWithEscapes) {
  const CaptureSource s{"window:-7", "a \"quoted\" \\ path — Заметки", "window", -1, 600};
  EXPECT_EQ(capture_source_to_json(s).dump(),
            R"({"id":"window:-7","title":"a \"quoted\" \\ path — Заметки","kind":"window","width":-1,"height":600})");
  EXPECT_EQ(capture_sources_to_json_text({}), "[]");
  EXPECT_EQ(capture_sources_to_json_text({{"monitor:1", "Экран 1 × 2", "monitor", 1, 2}, s}),
            R"([{"id":"monitor:1","title":"Экран 1 × 2","kind":"monitor","width":1,"height":2},)"
            R"({"id":"window:-7","title":"a \"quoted\" \\ path — Заметки","kind":"window","width":-1,"height":600}])");
}

}  // namespace
}  // namespace qv::capture
