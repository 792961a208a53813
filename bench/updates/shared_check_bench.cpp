// What many update checks at once cost now that they share one check: N page checks made and
// answered against an endpoint on the loopback that answers "no update" at once, beside one check
// alone (its anchor) and beside N calls the main thread answers at once (what any call costs at
// least on the headless shell). And the task pool: short tasks through its fixed workers beside a
// thread started for each task (what a pool that grows a worker per waiting task pays). Compare the
// ratios within one run.
#include "platform/components/updates/updater.h"
#include "platform/thread/usable_cores.h"
#include "platform/webshell/headless/test_shell.h"
#include "platform/webshell/task_pool.h"
#include "src/updates/updates.h"
#include "tests/support/loopback/loopback_listener.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>

#include <atomic>
#include <latch>
#include <thread>

namespace {

using qv::webshell::Json;

// Answers every request "204 No Content" as soon as its head has come, one connection at a time.
class NoUpdateEndpoint {
 public:
  NoUpdateEndpoint() : thread_([this] { serve(); }) {}
  ~NoUpdateEndpoint() {
    stop_ = true;
    thread_.join();
  }
  std::string url() const { return listener_.url("/u/{{current_version}}"); }
  uint64_t requests() const { return requests_; }

 private:
  void serve() {
    while (!stop_) {
      const int fd = listener_.accept(20);
      if (fd < 0) continue;
      char head[4096];
      if (::recv(fd, head, sizeof head, 0) > 0) {
        static constexpr std::string_view kAnswer =
            "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)!::send(fd, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
        ++requests_;
      }
      ::close(fd);
    }
  }
  qv::testing::LoopbackListener listener_{64};
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> requests_{0};
  std::thread thread_;
};

// A headless shell whose page commands are the update check and one answered at once.
struct Client {
  explicit Client(const NoUpdateEndpoint& endpoint) {
    shell.context().component_settings["updater"] = {{"endpoints", {endpoint.url()}}};
    qv::webshell::WindowOptions main;
    main.url = "http://127.0.0.1/chat?desktop=1";
    shell.context().windows.push_back({"main", main});
    shell.builder().add_component(std::make_shared<qv::components::Updater>("0.5.5"));
    shell.builder().invoke_handler([](qv::webshell::PageInvocation call) {
      if (call.command() == "desktop_update_check") {
        qv::updates::desktop_update_check_command(std::move(call));
      } else {
        call.resolve(nullptr);
      }
      return true;
    });
    started = shell.start().has_value();
  }
  // Makes `n` calls of `command` at once and waits until all are answered.
  bool calls(const std::string& command, int64_t n) {
    std::vector<std::shared_ptr<qv::webshell::headless::CallRecord>> made;
    made.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) made.push_back(shell.invoke("main", command));
    return shell.pump_until([&] { return std::ranges::all_of(made, [](const auto& c) { return c->answered(); }); },
                            std::chrono::seconds(30));
  }
  qv::webshell::headless::TestShell shell;
  bool started = false;
};

// `n` calls of `command` made at once and answered: the update check, each sharing the check under
// way, or (the floor) a command the main thread answers as it comes.
void BM_CallsAtOnce(benchmark::State& state, const std::string& command) {
  NoUpdateEndpoint endpoint;
  Client client(endpoint);
  if (!client.started) return state.SkipWithError("the shell did not start");
  for (auto _ : state) {
    if (!client.calls(command, state.range(0))) return state.SkipWithError("a call went unanswered");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["requests_per_round"] =
      benchmark::Counter(static_cast<double>(endpoint.requests()) / static_cast<double>(state.iterations()));
}
BENCHMARK_CAPTURE(BM_CallsAtOnce, update_check, std::string("desktop_update_check"))
    ->Arg(1)
    ->Arg(1100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_CallsAtOnce, answered_at_once, std::string("answered_at_once"))
    ->Arg(1100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

constexpr int kTasks = 1000;

// Short tasks through the shell's pool, as many as its queue takes at once.
void BM_PoolTasks(benchmark::State& state) {
  qv::webshell::TaskPool pool(qv::platform::usable_cores() + qv::webshell::kBlockingTaskWorkers,
                              qv::webshell::kQueuedTasks);
  std::atomic<int> sum{0};
  for (auto _ : state) {
    for (int done = 0; done < kTasks;) {
      const int batch = std::min<int>(kTasks - done, static_cast<int>(qv::webshell::kQueuedTasks));
      std::latch finished(batch);
      for (int i = 0; i < batch; ++i) {
        if (!pool.submit([&] {
              sum += 1;
              finished.count_down();
            })) {
          return state.SkipWithError("the pool refused a task");
        }
      }
      finished.wait();
      done += batch;
    }
  }
  state.SetItemsProcessed(state.iterations() * kTasks);
}
BENCHMARK(BM_PoolTasks)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: a thread started and joined for each task.
void BM_ThreadPerTask(benchmark::State& state) {
  std::atomic<int> sum{0};
  for (auto _ : state) {
    std::vector<std::thread> threads;
    threads.reserve(kTasks);
    for (int i = 0; i < kTasks; ++i) threads.emplace_back([&] { sum += 1; });
    for (auto& t : threads) t.join();
  }
  state.SetItemsProcessed(state.iterations() * kTasks);
}
BENCHMARK(BM_ThreadPerTask)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
