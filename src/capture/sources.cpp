#include "src/capture/capture.h"
#include "src/capture/unicode_text.h"

#include "platform/desktop/win_types.h"

#include <algorithm>

namespace qv::capture {

const std::array<std::u16string_view, 9> excluded_window_classes = {
    u"progman",     u"workerw", u"shell_traywnd", u"tooltips_class32", u"cicerouiwndframe", u"shell_secondarytraywnd",
    u"msctfime ui", u"#32768",  u"ime",
};

const std::array<std::u16string_view, 12> excluded_title_fragments = {
    u"overlay",
    u"nvidia geforce",
    u"windows input experience",
    u"default ime",
    u"msctfime ui",
    u"gdi+ window",
    u"dde server window",
    u"tooltip",
    u"hidden window",
    u"интерфейс ввода windows",
    u"program manager",
    u"диспетчер программ",
};

namespace {

// GetClassNameW's buffer: 256 units, so at most 255 of the name.
constexpr int kClassNameBuffer = 256;

}  // namespace

Json capture_source_to_json(const CaptureSource& source) {
  Json j = Json::object();
  j["id"] = source.id;
  j["title"] = source.title;
  j["kind"] = source.kind;
  j["width"] = source.width;
  j["height"] = source.height;
  return j;
}

std::string capture_sources_to_json_text(const std::vector<CaptureSource>& sources) {
  Json list = Json::array();
  for (const auto& s : sources) list.push_back(capture_source_to_json(s));
  return list.dump();
}

bool add_monitor_source(const desktop::MonitorFacts& monitor, std::vector<CaptureSource>& list) {
  if (!monitor.monitor_rect) return true;
  const auto& r = *monitor.monitor_rect;
  // Signed 32-bit differences, wrapping as the platform's arithmetic does.
  const auto width = static_cast<int32_t>(static_cast<uint32_t>(r.right) - static_cast<uint32_t>(r.left));
  const auto height = static_cast<int32_t>(static_cast<uint32_t>(r.bottom) - static_cast<uint32_t>(r.top));
  list.push_back({"monitor:" + std::to_string(monitor.handle),
                  "Экран " + std::to_string(width) + " × " + std::to_string(height), "monitor", width, height});
  return true;
}

bool add_window_source(const desktop::WindowFacts& window, std::vector<CaptureSource>& list) {
  if (window.process_id == desktop::current_process_id()) return true;

  const bool minimised = window.iconic;
  if (!minimised && !window.visible) return true;

  if (!minimised) {
    if (window.ex_style & (win::WS_EX_TOOLWINDOW | win::WS_EX_NOACTIVATE)) return true;
    if (window.owner != 0) return true;
  }

  if (window.class_name_result > 0) {
    const size_t n = std::min<size_t>(
        {static_cast<size_t>(window.class_name_result), kClassNameBuffer - 1, window.class_name.size()});
    const std::u16string cls =
        to_lower(replace_unpaired_surrogates(std::u16string_view(window.class_name).substr(0, n)));
    if (std::find(excluded_window_classes.begin(), excluded_window_classes.end(), cls) != excluded_window_classes.end())
      return true;
  }

  if (window.title_length <= 0) return true;
  // GetWindowTextW into length + 1 units reports at most `length` of them.
  const size_t title_units = std::min(window.title.size(), static_cast<size_t>(window.title_length));
  if (title_units == 0) return true;
  const std::u16string title = replace_unpaired_surrogates(std::u16string_view(window.title).substr(0, title_units));

  if (!window.rect) return true;
  const auto& r = *window.rect;
  const auto width = static_cast<int32_t>(static_cast<uint32_t>(r.right) - static_cast<uint32_t>(r.left));
  const auto height = static_cast<int32_t>(static_cast<uint32_t>(r.bottom) - static_cast<uint32_t>(r.top));
  if (width <= 63 || height <= 63) return true;

  const std::u16string_view trimmed = trim_white_space(title);
  if (trimmed.empty()) return true;

  const std::u16string lowered = to_lower(trimmed);
  for (std::u16string_view fragment : excluded_title_fragments)
    if (lowered.find(fragment) != std::u16string::npos) return true;

  list.push_back({"window:" + std::to_string(window.handle), to_utf8(trimmed), "window", width, height});
  return true;
}

std::vector<CaptureSource> desktop_capture_sources() {
  std::vector<CaptureSource> list;
  desktop::enum_display_monitors([&](const desktop::MonitorFacts& m) { return add_monitor_source(m, list); });
  desktop::enum_windows([&](const desktop::WindowFacts& w) { return add_window_source(w, list); });
  return list;
}

}  // namespace qv::capture
