#include "platform/thread/named_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace qv::platform {
namespace {

// The calling thread's name and its fair-scheduler slice (0 where the kernel reports none).
struct Seen {
  std::string name;
  uint64_t slice_ns = 0;
};

Seen look_at_this_thread() {
  Seen seen;
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  seen.name = name;
  struct {
    uint32_t size, policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime, deadline, period;
  } attr{};
  if (syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) == 0) seen.slice_ns = attr.runtime;
  return seen;
}

Seen run_on_thread(std::string_view name, Scheduling scheduling) {
  Seen seen;
  auto thread = start_named_thread(
      name, 0, [&] { seen = look_at_this_thread(); }, scheduling);
  EXPECT_TRUE(thread) << thread.error();
  if (thread) thread->join();
  return seen;
}

TEST(NamedThread, NameIsCutToWhatTheKernelKeeps) {
  EXPECT_EQ(run_on_thread("quorvella-global-ptt", Scheduling::Default).name, "quorvella-globa");
}

// A prompt thread asks for short slices; nothing else about it changes, and a kernel that does
// not report slices shows nothing either way.
TEST(NamedThread, APromptThreadAsksForShortSlices) {
  const Seen ordinary = run_on_thread("qv-ordinary", Scheduling::Default);
  const Seen prompt = run_on_thread("qv-prompt", Scheduling::Prompt);
  EXPECT_EQ(prompt.name, "qv-prompt");
  if (ordinary.slice_ns == 0) GTEST_SKIP() << "this kernel reports no fair-scheduler slices";
  EXPECT_EQ(prompt.slice_ns, 250'000u);
  EXPECT_GT(ordinary.slice_ns, prompt.slice_ns);
}

}  // namespace
}  // namespace qv::platform
