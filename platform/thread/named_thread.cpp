// Named threads over pthreads: the stack size std::thread cannot set, and the kernel name cut once.
#include "platform/thread/named_thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace qv::platform {
namespace {

// Linux keeps 15 bytes of a thread's name (16 with the terminator).
constexpr std::size_t kKernelNameBytes = 15;
static_assert(std::is_same_v<pthread_t, unsigned long>);

struct Start {
  std::string name;
  std::move_only_function<void()> fn;
  Scheduling scheduling;
};

// The kernel's sched_attr, as far as its first version goes (what every kernel since 3.14 reads).
struct SchedAttr {
  uint32_t size;
  uint32_t sched_policy;
  uint64_t sched_flags;
  int32_t sched_nice;
  uint32_t sched_priority;
  uint64_t sched_runtime;
  uint64_t sched_deadline;
  uint64_t sched_period;
};

// A third of the fair scheduler's usual 0.75 ms base slice: a thread that runs in bursts of
// microseconds (input) to a few milliseconds (a frame's strips) gets in before the long runners.
constexpr std::chrono::nanoseconds kPromptSlice = std::chrono::microseconds(250);

// For the fair scheduler's classes, sched_runtime is the thread's slice; policy and nice stay.
void ask_for_short_slices() {
  SchedAttr attr{};
  if (syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0) return;
  attr.size = sizeof attr;
  attr.sched_flags = 0;
  attr.sched_runtime = static_cast<uint64_t>(kPromptSlice.count());
  (void)syscall(SYS_sched_setattr, 0, &attr, 0);
}

void* thread_entry(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  pthread_setname_np(pthread_self(), start->name.c_str());
  if (start->scheduling == Scheduling::Prompt) ask_for_short_slices();
  start->fn();
  return nullptr;
}

}  // namespace

NamedThread::NamedThread(NamedThread&& other) noexcept
    : handle_(other.handle_), started_(std::exchange(other.started_, false)) {}

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
  if (started_) std::terminate();  // as std::thread: a running thread is never dropped silently
  handle_ = other.handle_;
  started_ = std::exchange(other.started_, false);
  return *this;
}

NamedThread::~NamedThread() {
  if (started_) std::terminate();
}

bool NamedThread::is_current() const { return started_ && pthread_equal(handle_, pthread_self()); }

void NamedThread::join() {
  if (!started_) return;
  pthread_join(handle_, nullptr);
  started_ = false;
}

void NamedThread::detach() {
  if (!started_) return;
  pthread_detach(handle_);
  started_ = false;
}

std::expected<NamedThread, std::string> start_named_thread(std::string_view name, std::size_t stack,
                                                           std::move_only_function<void()> fn, Scheduling scheduling) {
  auto start = std::make_unique<Start>(Start{std::string(name.substr(0, kKernelNameBytes)), std::move(fn), scheduling});
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stack != 0) pthread_attr_setstacksize(&attr, stack);
  NamedThread thread;
  const int err = pthread_create(&thread.handle_, &attr, thread_entry, start.get());
  pthread_attr_destroy(&attr);
  if (err != 0) return std::unexpected(std::string(std::strerror(err)));
  start.release();  // the thread owns it now
  thread.started_ = true;
  return thread;
}

}  // namespace qv::platform
