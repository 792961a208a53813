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
  // Queues `fn` ahead of what `post` queued, and of input and drawing (high priority); in order
  // among themselves.
  bool post_urgent(std::function<void()> fn);
  // Queues `fn` behind everything else the loop has to do (idle priority); in order among themselves.
  bool post_idle(std::function<void()> fn);
  // Refuses further posts and runs what is queued (on the calling, main, thread).
  void close();

 private:
  // Work of one priority, and whether its idle source is on its way.
  struct Lane {
    std::deque<std::function<void()>> work;
    bool scheduled = false;
  };
  struct Dispatch;

  bool enqueue(Lane MainQueue::*lane, int priority, std::function<void()> fn, bool first);
  static int dispatch(void* data);
  void run(Lane& lane);

  std::thread::id main_thread_;
  std::mutex mutex_;
  Lane normal_;
  Lane urgent_;
  Lane idle_;
  bool open_ = true;
};

}  // namespace qv::webshell::gtk
