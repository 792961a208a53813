// Monitors and top-level windows of the X desktop, handed over in the Windows-shaped form in
// which the capture-source filter is written (see enumeration.cpp for the mapping).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qv::desktop {

struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  bool operator==(const Rect&) const = default;
};

struct MonitorFacts {
  int64_t handle = 0;
  std::optional<Rect> monitor_rect;  // none: the monitor's information could not be read
};

struct WindowFacts {
  int64_t handle = 0;
  uint32_t process_id = 0;  // 0 when unknown
  bool iconic = false;
  bool visible = false;
  uint32_t ex_style = 0;      // WS_EX_TOOLWINDOW, WS_EX_NOACTIVATE
  int64_t owner = 0;          // 0: none
  int class_name_result = 0;  // as GetClassNameW answers: the unit count, 0 on failure
  std::u16string class_name;
  int title_length = 0;  // as GetWindowTextLengthW answers
  std::u16string title;
  std::optional<Rect> rect;  // none: the rectangle could not be read
};

// Each callback returns false to end the enumeration early. Both give false when the
// desktop cannot be reached.
bool enum_display_monitors(const std::function<bool(const MonitorFacts&)>& callback);
bool enum_windows(const std::function<bool(const WindowFacts&)>& callback);

uint32_t current_process_id();

}  // namespace qv::desktop
