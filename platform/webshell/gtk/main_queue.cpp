#include "platform/webshell/gtk/main_queue.h"

#include <glib.h>

namespace qv::webshell::gtk {

bool MainQueue::post(std::function<void()> fn, bool first) {
  std::lock_guard lock(mutex_);
  if (!open_) return false;
  if (first)
    queue_.push_front(std::move(fn));
  else
    queue_.push_back(std::move(fn));
  if (!scheduled_) {
    scheduled_ = true;
    // Default priority: posted work takes turns with input and drawing.
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::dispatch, new std::shared_ptr<MainQueue>(shared_from_this()),
                    [](gpointer p) { delete static_cast<std::shared_ptr<MainQueue>*>(p); });
  }
  return true;
}

int MainQueue::dispatch(void* data) {
  (*static_cast<std::shared_ptr<MainQueue>*>(data))->run_queued();
  return G_SOURCE_REMOVE;
}

void MainQueue::run_queued() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
    scheduled_ = false;
  }
  for (auto& fn : batch) fn();
}

void MainQueue::close() {
  {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  run_queued();
}

}  // namespace qv::webshell::gtk
