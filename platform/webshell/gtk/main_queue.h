// Functions posted from any thread, run in order on the GTK main loop.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace qv::webshell::gtk {

class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  // The calling thread becomes the main thread.
  void set_main_thread() { main_thread_ = std::this_thread::get_id(); }
  bool is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  // Queues `fn`; false once the queue is closed. `first` puts it before everything queued.
  bool post(std::function<void()> fn, bool first = false);
  // Refuses further posts and runs what is queued (on the calling, main, thread).
  void close();

 private:
  static int dispatch(void* data);
  void run_queued();

  std::thread::id main_thread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
  bool open_ = true;
};

}  // namespace qv::webshell::gtk
