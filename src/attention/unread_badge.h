// The unread count in the main window's title and as a badge over its taskbar entry.
#pragma once

#include "platform/webshell/shell.h"

#include <array>
#include <cstdint>
#include <string>

namespace qv::attention {

inline constexpr uint32_t kBadgeSize = 32;

// 3 x 5 glyphs, one byte per row from the top; bit 4 is the left column, 1 the right one.
inline constexpr std::array<uint8_t, 50> badge_digit_glyphs = {
    0x07, 0x05, 0x05, 0x05, 0x07,  // 0
    0x02, 0x06, 0x02, 0x02, 0x07,  // 1
    0x07, 0x01, 0x07, 0x04, 0x07,  // 2
    0x07, 0x01, 0x07, 0x01, 0x07,  // 3
    0x05, 0x05, 0x07, 0x01, 0x01,  // 4
    0x07, 0x04, 0x07, 0x01, 0x07,  // 5
    0x07, 0x04, 0x07, 0x05, 0x07,  // 6
    0x07, 0x01, 0x02, 0x02, 0x02,  // 7
    0x07, 0x05, 0x07, 0x05, 0x07,  // 8
    0x07, 0x05, 0x07, 0x01, 0x07,  // 9
};
inline constexpr std::array<uint8_t, 5> badge_plus_glyph = {0x00, 0x02, 0x07, 0x02, 0x00};

// "Quorvella" for 0, else "(<min(count, 999)>) Quorvella".
std::string unread_title(uint32_t count);

// A 32 x 32 RGBA badge: a red disc with the count in white ("99+" from 100 on). count >= 1.
webshell::RgbaImage draw_unread_badge(uint32_t count);

// Sets the title of "main", its overlay badge (none for 0) and, for 1 or more, asks for attention.
[[nodiscard]] webshell::Result<> desktop_set_unread(const webshell::ShellHandle& shell, uint32_t count);

}  // namespace qv::attention
