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
inline constexpr size_t kTrayIconsPerPage = 16;
inline constexpr size_t kImagesPerPage = 4096;
inline constexpr uint64_t kImageBytesPerPage = 256ull << 20;  // decoded RGBA, all of a page's images
inline constexpr size_t kMenuEntriesPerPage = 10000;          // menus and their items together

// ---- the bridge ----
inline constexpr size_t kCallTextBytes = 64ull << 20;            // one call's message text
inline constexpr size_t kPendingEventBytesPerPage = 64ull << 20;  // events queued for one page

}  // namespace qv::webshell::limits
