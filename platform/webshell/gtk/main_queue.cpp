/*
 * Three lanes each hold a deque of functions and at most one pending GLib idle source, added at
 * the lane's priority on the default main context; `enqueue` pushes under the mutex and adds a
 * source only when the lane has none on its way. Each source's `Dispatch` holds a shared_ptr to
 * the queue, so the queue must already be owned by a shared_ptr before anything is posted, and it
 * lives until every source has run.
 */
#include "platform/webshell/gtk/main_queue.h"

#include <glib.h>

namespace qv::webshell::gtk {

// What one lane's idle source holds: the queue and which lane it runs.
struct MainQueue::Dispatch {
  std::shared_ptr<MainQueue> queue;
  Lane MainQueue::*lane;
};

bool MainQueue::post(std::function<void()> fn, bool first) {
  // Default priority: posted work takes turns with input and drawing.
  return enqueue(&MainQueue::normal_, G_PRIORITY_DEFAULT, std::move(fn), first);
}

bool MainQueue::post_urgent(std::function<void()> fn) {
  return enqueue(&MainQueue::urgent_, G_PRIORITY_HIGH, std::move(fn), false);
}

bool MainQueue::post_idle(std::function<void()> fn) {
  return enqueue(&MainQueue::idle_, G_PRIORITY_DEFAULT_IDLE, std::move(fn), false);
}

bool MainQueue::enqueue(Lane MainQueue::*lane, int priority, std::function<void()> fn, bool first) {
  std::lock_guard lock(mutex_);
  if (!open_) return false;
  Lane& l = this->*lane;
  if (first)
    l.work.push_front(std::move(fn));
  else
    l.work.push_back(std::move(fn));
  if (!l.scheduled) {
    l.scheduled = true;
    g_idle_add_full(priority, &MainQueue::dispatch, new Dispatch{shared_from_this(), lane},
                    [](gpointer p) { delete static_cast<Dispatch*>(p); });
  }
  return true;
}

int MainQueue::dispatch(void* data) {
  auto* d = static_cast<Dispatch*>(data);
  d->queue->run(d->queue.get()->*(d->lane));
  return G_SOURCE_REMOVE;
}

void MainQueue::run(Lane& lane) {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(lane.work);
    lane.scheduled = false;
  }
  for (auto& fn : batch) fn();
}

void MainQueue::close() {
  {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  // Sources still scheduled at this point later run empty batches, since these calls have already
  // taken the lanes' work; urgent work runs first.
  run(urgent_);
  run(normal_);
  run(idle_);
}

}  // namespace qv::webshell::gtk
