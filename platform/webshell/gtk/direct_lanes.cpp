#include "platform/webshell/gtk/direct_lanes.h"

#include "platform/webshell/gtk/extension/messages.h"

#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv::webshell::gtk {

namespace {

// One whole record or nothing: a sequenced-packet socket keeps each write a message of its own.
enum class Sent { kDone, kFull, kGone };

Sent send_record(int fd, std::string_view record) {
  for (;;) {
    if (::send(fd, record.data(), record.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) return Sent::kDone;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? Sent::kFull : Sent::kGone;
  }
}

}  // namespace

DirectLanes::~DirectLanes() {
  std::lock_guard lock(mutex_);
  for (auto& [label, lane] : lanes_) drop(*lane);
}

void DirectLanes::drop(Lane& lane) {
  if (lane.watch) {
    g_source_destroy(lane.watch);
    g_source_unref(lane.watch);
    lane.watch = nullptr;
  }
  if (lane.fd >= 0) ::close(lane.fd);
  lane.fd = -1;
  lane.waiting.reset();
}

Result<int> DirectLanes::open(const std::string& label) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0)
    return std::unexpected(std::string("cannot make the page's direct lane: ") + std::strerror(errno));
  // The page only reads and the host only writes.
  ::shutdown(ends[0], SHUT_RD);
  ::shutdown(ends[1], SHUT_WR);
  auto lane = std::make_unique<Lane>();
  lane->owner = this;
  lane->fd = ends[0];
  std::lock_guard lock(mutex_);
  auto& slot = lanes_[label];
  if (slot) drop(*slot);
  slot = std::move(lane);
  return ends[1];
}

void DirectLanes::close(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = lanes_.find(label);
  if (it == lanes_.end()) return;
  drop(*it->second);
  lanes_.erase(it);
}

bool DirectLanes::send(const std::string& label, std::string_view record) {
  if (record.size() > extension::kDirectLaneRecordBytes) return false;
  std::lock_guard lock(mutex_);
  auto it = lanes_.find(label);
  if (it == lanes_.end() || it->second->fd < 0) return false;
  Lane& lane = *it->second;
  // Behind a waiting state: this one is newer and replaces it.
  if (lane.waiting) {
    lane.waiting.emplace(record);
    return true;
  }
  switch (send_record(lane.fd, record)) {
    case Sent::kDone: return true;
    case Sent::kGone: return false;
    case Sent::kFull: break;
  }
  lane.waiting.emplace(record);
  // The watch runs on the main context, which the backend's loop runs.
  lane.watch = g_unix_fd_source_new(lane.fd, GIOCondition(G_IO_OUT | G_IO_ERR | G_IO_HUP));
  g_source_set_priority(lane.watch, G_PRIORITY_HIGH);
  g_source_set_callback(lane.watch, G_SOURCE_FUNC(&DirectLanes::on_writable), &lane, nullptr);
  g_source_attach(lane.watch, nullptr);
  return true;
}

gboolean DirectLanes::on_writable(gint, GIOCondition, gpointer data) {
  // The lane outlives its watch: closing a lane destroys the watch first, on this same thread.
  auto& lane = *static_cast<Lane*>(data);
  std::lock_guard lock(lane.owner->mutex_);
  // A page's end that went takes nothing more: the state is dropped with the page, whose new
  // document gets its own lane.
  if (lane.waiting && send_record(lane.fd, *lane.waiting) == Sent::kFull) return G_SOURCE_CONTINUE;
  lane.waiting.reset();
  g_source_unref(lane.watch);
  lane.watch = nullptr;
  return G_SOURCE_REMOVE;
}

}  // namespace qv::webshell::gtk
