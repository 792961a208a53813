// Starting the program's own threads: one way, with a stack size and a name the kernel shows.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace qv::platform {

// How the scheduler is asked to treat a thread.
enum class Scheduling {
  Default,
  // For a thread someone waits on while it runs (input to report, a frame to finish): short time
  // slices, so that on a busy machine the scheduler picks it soon after it wakes or is preempted,
  // at the same share of the processor as any other. A hint any process may give (the fair
  // scheduler's custom slice, Linux 6.12 on; older kernels ignore it): no priority is raised, no
  // privilege is needed, and a refusal leaves the thread as it would be.
  Prompt,
};

// A started thread that must be joined or detached before it is dropped, like std::thread.
class NamedThread {
 public:
  NamedThread() = default;
  NamedThread(NamedThread&& other) noexcept;
  NamedThread& operator=(NamedThread&& other) noexcept;
  NamedThread(const NamedThread&) = delete;
  NamedThread& operator=(const NamedThread&) = delete;
  ~NamedThread();

  bool joinable() const { return started_; }
  // True on the thread itself (it may then only detach, never join).
  bool is_current() const;
  void join();
  void detach();

 private:
  friend std::expected<NamedThread, std::string> start_named_thread(std::string_view, std::size_t,
                                                                    std::move_only_function<void()>, Scheduling);
  unsigned long handle_ = 0;  // the pthread_t, kept out of the callers' includes
  bool started_ = false;
};

// Starts `fn` on a new thread named `name` (the kernel keeps its first 15 bytes) with a stack of
// `stack` bytes, or the system's default when 0. The error is the system's reason, in words.
[[nodiscard]] std::expected<NamedThread, std::string> start_named_thread(std::string_view name, std::size_t stack,
                                                                         std::move_only_function<void()> fn,
                                                                         Scheduling scheduling = Scheduling::Default);

}  // namespace qv::platform
