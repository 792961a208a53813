// The one lock under which the desktop adapters open X connections.
#pragma once

#include <mutex>

namespace qv::desktop {

// Opening a connection, through Xlib or XCB, reads the authority file's name with libXau's
// XauFileName, which keeps a static buffer and is not thread-safe: the hook thread, capture
// sessions and the enumeration on the main thread open theirs one at a time.
inline std::mutex& x_connect_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace qv::desktop
