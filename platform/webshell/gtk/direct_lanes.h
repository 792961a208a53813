// The direct lanes: one socket per web view, straight to the extension in its web process, that
// any thread may write a state to without going through the main loop. The main thread opens a
// lane when the view's page asks for one (a new web process, a new page) and closes it when the
// process or the window goes; the page's end travels in a user message's fd list.
//
// Each record is one events text (as a batch of the main path carries, bridge::merge_items).
// A write never blocks: while the web process does not read, the latest state waits in the lane
// (each newer one replaces it) and goes once the socket takes it again, so a newer state is never
// overtaken by an older one.
#pragma once

#include "platform/result/result.h"

#include <glib.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qv::webshell::gtk {

class DirectLanes {
 public:
  DirectLanes() = default;
  DirectLanes(const DirectLanes&) = delete;
  DirectLanes& operator=(const DirectLanes&) = delete;
  ~DirectLanes();

  // Opens the window's lane anew (closing the one before) and gives the page's end, which the
  // caller hands on. Main thread.
  [[nodiscard]] Result<int> open(const std::string& label);
  // Closes the window's lane: from now on its states take the main path. Main thread.
  void close(const std::string& label);
  // Sends one record (any thread), of at most extension::kDirectLaneRecordBytes: true when the
  // lane took it, sent now or waiting as the
  // latest state; false when there is no open lane, the record is too large or the page's end is
  // gone, and the caller sends it the other way.
  bool send(const std::string& label, std::string_view record);

 private:
  struct Lane {
    DirectLanes* owner = nullptr;
    int fd = -1;
    // The latest state while the socket is full, and the watch that sends it once it is not.
    std::optional<std::string> waiting;
    GSource* watch = nullptr;
  };
  static gboolean on_writable(gint fd, GIOCondition condition, gpointer data);
  void drop(Lane& lane);

  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Lane>, std::less<>> lanes_;
};

}  // namespace qv::webshell::gtk
