// The client's start-up and idle cost against a bare WebKitGTK window loading the same page
// (bench/shell/bare_webview.cpp), side by side in one run, the programs taking turns:
//
//   launch   from the process's start until the chat page has loaded and reported to the dev
//            service ("hello" of the remote control, the same script in both)
//   PSS      20 s after that, the proportional set size of the process tree (the program and its
//            WebKit processes: its process group), summed from /proc/<pid>/smaps_rollup
//   CPU      from then on, the tree's CPU time over a window of seconds (every thread's run time
//            from /proc/<pid>/task/*/schedstat), in cores
//
// Two anchors: "bare", one window on the chat page; "bare+popup", the same with a hidden window
// on the notification popup's page in the same web process, as the client holds it (the dev
// pages poll the dev service, so the second page has an idle cost of its own). Each figure is a
// median over the rounds, printed with its ratio to each anchor.
// The client's dev service port is fixed, so run it alone on the desktop, under the e2e lock:
//
//   flock /tmp/qv-e2e.lock build/release/bench/startup/startup_bench [options]
//     --rounds N        rounds (default 9; one warm-up round of each program comes first)
//     --idle-rounds N   how many of the first rounds also measure PSS and CPU (default 3)
//     --settle S        seconds after the page loaded before PSS and CPU (default 20)
//     --window S        the CPU window in seconds (default 15)
//     --also NAME=PATH  another client build to compare in the same run (e.g. an older commit's)
//
// DISPLAY must name the test desktop (`source scripts/desktop-env; desktop_start`). Each program
// keeps its own HOME across rounds, as a user's start does.
#include "tests/support/desktop/desktop.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

using namespace qv::e2e;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct Program {
  std::string name;
  std::vector<std::string> argv;
  bool anchor = false;
  std::map<std::string, std::string> env = {};
  std::vector<double> launch_s = {}, pss_mib = {}, cpu_cores = {}, processes = {};
};

struct Options {
  int rounds = 9;
  int idle_rounds = 3;
  int settle_s = 20;
  int window_s = 15;
  std::vector<std::pair<std::string, std::string>> also;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The processes of the group `pgid`: the program and the WebKit processes it started.
std::vector<pid_t> group_of(pid_t pgid) {
  std::vector<pid_t> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const pid_t pid = std::atoi(entry.path().filename().c_str());
    if (pid > 0 && ::getpgid(pid) == pgid) pids.push_back(pid);
  }
  return pids;
}

double pss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("Pss:")) return std::atof(line.c_str() + 4);
  return 0;
}

// The run time of each thread of the group's processes, in nanoseconds, by thread id.
std::map<pid_t, long long> run_times(pid_t pgid) {
  std::map<pid_t, long long> times;
  std::error_code ec;
  for (pid_t pid : group_of(pgid)) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
      long long ns = 0;
      if (std::ifstream(task.path() / "schedstat") >> ns) times[std::atoi(task.path().filename().c_str())] = ns;
    }
  }
  return times;
}

double load_average() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

// Until the whole group has gone (its web processes end when the program does).
void wait_group_gone(pid_t pgid) {
  if (wait_until([&] { return ::kill(-pgid, 0) != 0; }, 5s)) return;
  ::kill(-pgid, SIGKILL);
  (void)wait_until([&] { return ::kill(-pgid, 0) != 0; }, 5s);
}

// One start of `p`; with `idle`, the PSS and CPU after it. False with a message on failure.
bool run_once(Program& p, Control& control, const Options& o, bool idle, bool record) {
  if (auto reset = control.reset(); !reset) {
    std::fprintf(stderr, "%s: %s\n", p.name.c_str(), reset.error().c_str());
    return false;
  }
  const auto start = Clock::now();
  auto process = Process::spawn({.argv = p.argv, .env = p.env});
  if (!process) {
    std::fprintf(stderr, "%s: %s\n", p.name.c_str(), process.error().c_str());
    return false;
  }
  auto loaded = control.wait_for_client("chat", 60s);
  const double launch = std::chrono::duration<double>(Clock::now() - start).count();
  if (!loaded) {
    std::fprintf(stderr, "%s: %s\n%s\n", p.name.c_str(), loaded.error().c_str(), process->stderr_text().c_str());
    return false;
  }
  const pid_t pgid = process->pid();
  std::printf("  %-10s launch %.3f s", p.name.c_str(), launch);
  if (record) p.launch_s.push_back(launch);
  if (idle) {
    std::this_thread::sleep_for(std::chrono::seconds(o.settle_s));
    std::vector<pid_t> pids = group_of(pgid);
    double kib = 0;
    for (pid_t pid : pids) kib += pss_kib(pid);
    const std::map<pid_t, long long> before = run_times(pgid);
    const auto from = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(o.window_s));
    long long ns = 0;
    // A thread that ended meanwhile is not counted; one that began is, from its start.
    for (const auto& [tid, time] : run_times(pgid)) ns += time - (before.contains(tid) ? before.at(tid) : 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
    const double cores = double(ns) / 1e9 / seconds;
    std::printf("   PSS %.1f MiB (%zu processes)   CPU %.4f cores", kib / 1024, pids.size(), cores);
    if (record) {
      p.pss_mib.push_back(kib / 1024);
      p.cpu_cores.push_back(cores);
      p.processes.push_back(double(pids.size()));
    }
  }
  std::printf("   (load %.2f)\n", load_average());
  std::fflush(stdout);
  process->terminate();
  wait_group_gone(pgid);
  return true;
}

void report(const char* what, const char* unit, const std::vector<Program>& programs,
            std::vector<double> Program::*figures, const char* format) {
  std::printf("%s, median of %zu:\n", what, (programs.front().*figures).size());
  for (const Program& p : programs) {
    const double m = median(p.*figures);
    std::printf("  %-10s ", p.name.c_str());
    std::printf(format, m);
    std::printf(" %s", unit);
    for (const Program& anchor : programs) {
      const double a = median(anchor.*figures);
      if (!p.anchor && anchor.anchor && a > 0) std::printf("   %.3f x %s", m / a, anchor.name.c_str());
    }
    std::printf("\n");
  }
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    if (arg == "--rounds") {
      o.rounds = std::atoi(value.c_str());
    } else if (arg == "--idle-rounds") {
      o.idle_rounds = std::atoi(value.c_str());
    } else if (arg == "--settle") {
      o.settle_s = std::atoi(value.c_str());
    } else if (arg == "--window") {
      o.window_s = std::atoi(value.c_str());
    } else if (arg == "--also" && value.find('=') != std::string::npos) {
      o.also.emplace_back(value.substr(0, value.find('=')), value.substr(value.find('=') + 1));
    } else {
      return false;
    }
  }
  return o.rounds >= 0 && o.idle_rounds >= 0 && o.rounds + o.idle_rounds >= 1 && o.settle_s >= 0 && o.window_s >= 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: startup_bench [--rounds N] [--idle-rounds N] [--settle S] [--window S] [--also NAME=PATH]\n");
    return 2;
  }
  if (auto d = display(); !d) {
    std::fprintf(stderr, "%s\n", d.error().c_str());
    return 1;
  }
  if (dev_client_path().empty()) {
    std::fprintf(stderr, "this build has no client of the dev origin\n");
    return 1;
  }
  auto service = DevService::start(47800);
  if (!service) {
    std::fprintf(stderr, "%s\n", service.error().c_str());
    return 1;
  }
  Control control(service->port());

  // The bare windows the size of the client's main window, on the pages the client opens.
  std::vector<Program> programs;
  programs.push_back({"client", {dev_client_path()}});
  for (const auto& [name, path] : o.also) programs.push_back({name, {path}});
  const std::string chat = service->url("/chat?desktop=1");
  programs.push_back({"bare", {QV_BARE_WEBVIEW_PATH, "--size", "1280x820", chat}, true});
  programs.push_back(
      {"bare+popup",
       {QV_BARE_WEBVIEW_PATH, "--size", "1280x820", "--hidden", service->url("/desktop-notification"), chat},
       true});
  for (Program& p : programs) {
    auto scratch = scratch_dir("startup-bench-" + p.name);
    if (!scratch) {
      std::fprintf(stderr, "%s\n", scratch.error().c_str());
      return 1;
    }
    std::filesystem::create_directories(*scratch + "/runtime");
    std::filesystem::permissions(*scratch + "/runtime", std::filesystem::perms::owner_all);
    p.env = app_env(*scratch);
  }

  std::printf("load average at the start: %.2f (%ld cores)\n", load_average(), ::sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("warm-up\n");
  for (Program& p : programs)
    if (!run_once(p, control, o, false, false)) return 1;
  std::vector<double> loads;
  const int total = std::max(o.rounds, o.idle_rounds);
  for (int round = 0; round < total; ++round) {
    const bool idle = round < o.idle_rounds;
    std::printf("round %d\n", round + 1);
    loads.push_back(load_average());
    // Turns alternate which program starts first, so neither always follows the other.
    for (size_t k = 0; k < programs.size(); ++k) {
      Program& p = programs[(round % 2 ? programs.size() - 1 - k : k)];
      if (!run_once(p, control, o, idle, true)) return 1;
    }
  }
  std::printf("\nload average (1 min) over the rounds: median %.2f, max %.2f, at the end %.2f\n", median(loads),
              *std::max_element(loads.begin(), loads.end()), load_average());
  report("launch -> chat page loaded", "s", programs, &Program::launch_s, "%.3f");
  if (o.idle_rounds > 0) {
    report("idle PSS of the process tree", "MiB", programs, &Program::pss_mib, "%.1f");
    report("processes in the tree", "", programs, &Program::processes, "%.0f");
    report("idle CPU of the process tree", "cores", programs, &Program::cpu_cores, "%.4f");
  }
  return 0;
}
