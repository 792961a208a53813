// Named threads over pthreads: the stack size std::thread cannot set, and the kernel name cut once.
#include "platform/thread/named_thread.h"

#include <pthread.h>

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
};

void* thread_entry(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  pthread_setname_np(pthread_self(), start->name.c_str());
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
                                                           std::move_only_function<void()> fn) {
  auto start = std::make_unique<Start>(Start{std::string(name.substr(0, kKernelNameBytes)), std::move(fn)});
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
