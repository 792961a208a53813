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
// A tray icon's menu (the page's or the program's), its submenus unfolded: a StatusNotifierItem
// host lays the whole menu out in one answer, and a tray menu a person can use is far smaller.
inline constexpr size_t kTrayMenuEntries = 1000;
// Its submenus nested in one another. A dbusmenu layout nests three D-Bus containers per level (a
// struct, its array of children, each child's variant), and the bus refuses messages nested
// deeper than 64.
inline constexpr size_t kTrayMenuDepth = 16;
// The pixels one `rgba` answer carries (2048 x 2048): its text, up to four characters a byte, stays
// within kCallTextBytes.
inline constexpr uint64_t kImageRgbaAnswerBytes = 16ull << 20;

// ---- the bridge ----
// One call's text as the page script writes it (scripts/README.md, "Transport"). The largest image
// the image area takes, 4096 x 4096 RGBA sent as a raw body, is 64 MiB of bytes and about 85.4 MiB
// of base64 in its text; past the bound the call is refused before anything reads it.
inline constexpr size_t kCallTextBytes = 96ull << 20;
// Calls of one page waiting for their answers. The host serves a page's calls in order, so what is
// in flight is how long a new call waits: past either bound a call is refused at once, in the page's
// own web process. Only calls larger than kLargeCallBytes count against the byte bound (and a lone
// one always goes), so a flood of large emits never holds back a page's small commands.
inline constexpr size_t kCallsInFlightPerPage = 1024;
inline constexpr size_t kLargeCallBytes = 64ull << 10;
inline constexpr size_t kLargeCallBytesInFlightPerPage = 16ull << 20;
// A command's JSON arguments as the shell holds them (and an emit's payload, for host listeners):
// at most this many times their text plus kArgumentTreeFloorBytes, and never more than
// kArgumentTreeMaxBytes. Past it the call is refused; bytes belong in a raw body. (A Json value takes
// 16 bytes a slot, 48 a member: a list of records takes about 7 times its text.)
inline constexpr size_t kArgumentTreeBytesPerTextByte = 8;
inline constexpr size_t kArgumentTreeFloorBytes = 1ull << 20;
inline constexpr size_t kArgumentTreeMaxBytes = 64ull << 20;
// Events waiting for one page while it is still busy with the ones before: past the bound the oldest
// are dropped (push-to-talk states last), but the newest event always stays.
inline constexpr size_t kPendingEventBytesPerPage = 16ull << 20;
// One run of events sent to a page (one larger event goes alone). The web engine takes about 15 ms a
// megabyte to carry a message across, and the page's answers wait behind the run in flight.
inline constexpr size_t kEventRunBytes = 1ull << 20;

}  // namespace qv::webshell::limits
