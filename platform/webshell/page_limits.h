// What one page (one web view's document) may make the shell hold, and how much one call or the
// events waiting for one page may carry. Past a limit the call is refused with a text that names
// the limit (see scripts/README.md, "Limits"); what a page made is released as before, when its
// document goes.
//
// Chosen for a chat service's pages: a few tray icons, menus of a few hundred entries, icons of
// at most a few hundred pixels a side; each limit is far above that and far below what would
// exhaust the client.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv::webshell::limits {

// ---- what a page makes (image, menu and tray areas) ----
// Counted by the objects themselves while they live (a released resource id whose object a menu or
// tray icon still holds counts on), and reset when the page's document goes.
inline constexpr size_t kTrayIconsPerPage = 16;
inline constexpr size_t kImagesPerPage = 4096;
// Decoded RGBA of all of a page's images, with the small copies the shell shows: room for one
// image of the largest size (4096 x 4096, 64 MiB) beside a page's everyday icons, and for the
// program's three pages together at most 384 MiB.
inline constexpr uint64_t kImageBytesPerPage = 128ull << 20;
// Menus and items, each counted once, and once more for each place an item has in a menu or
// submenu; a menu shown (its submenus unfolded) has at most as many entries.
inline constexpr size_t kMenuEntriesPerPage = 10000;
// Levels of a menu shown (the menu itself one, each submenu one more): menus nested some thousands
// deep overflow the toolkit's stack when they are destroyed.
inline constexpr size_t kMenuLevels = 16;
// The pixels one `rgba` answer carries (2048 x 2048): its text, up to four characters a byte, stays
// within kCallTextBytes.
inline constexpr uint64_t kImageRgbaAnswerBytes = 16ull << 20;

// ---- the bridge ----
inline constexpr size_t kCallTextBytes = 64ull << 20;             // one call's message text
inline constexpr size_t kPendingEventBytesPerPage = 64ull << 20;  // events queued for one page

}  // namespace qv::webshell::limits
