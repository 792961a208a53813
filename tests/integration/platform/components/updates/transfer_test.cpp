// The update component's transfers against servers of the test's own on loopback that misbehave:
// silent, stalling, trickling, redirecting to a refusing address, breaking off bodies, sending
// without end or more than they announce.
#include "platform/components/updates/updater.h"
#include "platform/http/http.h"
#include "platform/thread/usable_cores.h"
#include "platform/webshell/headless/test_shell.h"
#include "platform/webshell/task_pool.h"
#include "src/updates/updates.h"
#include "tests/support/loopback/loopback_listener.h"
#include "tests/support/memory/resident_set.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using qv::webshell::Json;

// Accepts connections on 127.0.0.1 and runs `handler` for each on a thread of its own. A handler
// waits through `hold`, which ends when the server is destroyed (or after a minute at most), so a
// test never outlives its server by much.
class LoopbackServer {
 public:
  using Handler = std::function<void(int fd, LoopbackServer& server)>;

  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    if (!listener_.listening()) {
      ADD_FAILURE() << "no loopback listener";
      return;
    }
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~LoopbackServer() {
    stopping_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& t : connections_) t.join();
  }

  std::string url(std::string_view path = "/") const { return listener_.url(path); }
  int requests() const { return requests_; }

  bool stopping() const { return stopping_; }

  // Waits until the server ends or a minute has passed.
  void hold() const {
    for (int i = 0; i < 600 && !stopping_; ++i) std::this_thread::sleep_for(100ms);
  }

  // Reads one request head (5 s at most, into `head` when given); counts it.
  bool read_request(int fd, std::string* into = nullptr) {
    std::string head;
    char buf[1024];
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return false;
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return false;
      head.append(buf, static_cast<size_t>(n));
    }
    ++requests_;
    if (into) *into = std::move(head);
    return true;
  }

  static bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      const int fd = listener_.accept(100);
      if (fd < 0) continue;
      connections_.emplace_back([this, fd] {
        handler_(fd, *this);
        ::close(fd);
      });
    }
  }

  Handler handler_;
  qv::testing::LoopbackListener listener_{16};
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::thread acceptor_;
  std::list<std::thread> connections_;  // touched by the acceptor only, until it is joined
};

// The head of an answer, then nothing more until the server ends.
LoopbackServer::Handler answer_then_hold(std::string head) {
  return [head = std::move(head)](int fd, LoopbackServer& server) {
    if (!server.read_request(fd)) return;
    LoopbackServer::send_all(fd, head);
    server.hold();
  };
}

// Runs `get` on a thread of its own and waits for it a while: a hang is a failure, not a stuck test.
qv::webshell::Result<qv::http::ResponseHead> get_in_time(const qv::http::GetRequest& request) {
  auto done = std::async(std::launch::async, [request] {
    return qv::http::get(
        request, [](const auto&) { return true; }, [](auto) { return true; });
  });
  if (done.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "the transfer did not end";
  }
  return done.get();
}

// Sends `head`, then `piece` over and over (as HTTP chunks when `chunked`) until the client hangs
// up or the server ends; counts what it sent.
LoopbackServer::Handler send_without_end(std::string head, bool chunked, std::atomic<uint64_t>& sent) {
  return [head = std::move(head), chunked, &sent](int fd, LoopbackServer& server) {
    if (!server.read_request(fd) || !LoopbackServer::send_all(fd, head)) return;
    const std::string piece(64 * 1024, 'x');
    char size_line[32];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
    const std::string chunk = chunked ? size_line + piece + "\r\n" : piece;
    while (!server.stopping() && LoopbackServer::send_all(fd, chunk)) sent += piece.size();
  };
}

// Sends `head` and then `body` two bytes a second: fast enough for the stall rule.
LoopbackServer::Handler trickle(std::string head, std::string body) {
  return [head = std::move(head), body = std::move(body)](int fd, LoopbackServer& server) {
    if (!server.read_request(fd) || !LoopbackServer::send_all(fd, head)) return;
    for (size_t at = 0; at < body.size() && !server.stopping(); at += 2) {
      if (!LoopbackServer::send_all(fd, body.substr(at, 2))) return;
      for (int i = 0; i < 10 && !server.stopping(); ++i) std::this_thread::sleep_for(100ms);
    }
  };
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  return names;
}

qv::components::UpdateService service_asking(const std::string& endpoint) {
  qv::components::UpdateService service;
  service.config.endpoints = {endpoint};
  service.current_version = *qv::semver::parse("0.5.5");
  service.arch = "x86_64";
  service.platform_keys = {"linux-x86_64"};
  return service;
}

TEST(Transfers, AStalledTransferEndsWithTheClientsText) {
  qv::http::GetRequest request;
  request.stall_limit = 1s;

  LoopbackServer silent([](int fd, LoopbackServer& server) {
    if (server.read_request(fd)) server.hold();
  });
  request.url = silent.url("/silent");
  auto r = get_in_time(request);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "error sending request for url (" + silent.url("/silent") + ")");

  LoopbackServer stalled(answer_then_hold("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nthe first bytes"));
  request.url = stalled.url("/stalled");
  r = get_in_time(request);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "error decoding response body");
}

TEST(Transfers, FailuresAfterARedirectOrANon2xxHeadKeepTheirText) {
  // A redirect to an address that refuses: the request to it was never sent.
  LoopbackServer redirect(
      answer_then_hold("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/gone\r\n"
                       "Content-Length: 0\r\n\r\n"));
  auto check = qv::components::check_for_update(service_asking(redirect.url("/u")));
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error(), "error sending request for url (http://127.0.0.1:1/gone)");

  // A 404 whose announced body never comes: the status decides, the body is not read.
  const auto not_found_breaking_off = [](int fd, LoopbackServer& server) {
    if (server.read_request(fd))
      LoopbackServer::send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\n\r\nno");
  };
  LoopbackServer not_found(not_found_breaking_off);
  check = qv::components::check_for_update(service_asking(not_found.url("/u")));
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error(), "Could not fetch a valid release JSON from the remote");

  qv::components::AvailableUpdate update;
  update.download_url = not_found.url("/download");
  auto installed = qv::components::download_and_install(
      service_asking(not_found.url("/u")), update, [](uint64_t, std::optional<uint64_t>) {}, [] {});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "`Download request failed with status: 404 Not Found`");
}

TEST(Transfers, AnEndlessManifestIsCutOff) {
  // "[" and then blanks, up to far more than any manifest (the server gives up when the client
  // hangs up).
  std::atomic<size_t> sent{0};
  LoopbackServer endless([&sent](int fd, LoopbackServer& server) {
    if (!server.read_request(fd)) return;
    if (!LoopbackServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n[")) return;
    const std::string blanks(64 * 1024, ' ');
    while (sent < 256u * 1024 * 1024 && LoopbackServer::send_all(fd, blanks)) sent += blanks.size();
  });
  auto check = qv::components::check_for_update(service_asking(endless.url("/u")));
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error(), "Could not fetch a valid release JSON from the remote");
  EXPECT_LT(sent, 256u * 1024 * 1024) << "the client read the whole body";
}

// A manifest trickled two bytes a second passes the stall rule; the check's deadline ends it, and
// the endpoints after it are not tried.
TEST(Transfers, ATrickledManifestEndsAtTheChecksDeadline) {
  LoopbackServer trickling(trickle("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n",
                                   R"({"version":"0.6.0","platforms":{}})" + std::string(4096, ' ')));
  LoopbackServer answering([](int fd, LoopbackServer& server) {
    if (server.read_request(fd)) LoopbackServer::send_all(fd, "HTTP/1.1 204 No Content\r\n\r\n");
  });
  auto service = service_asking(trickling.url("/u"));
  service.config.endpoints.push_back(answering.url("/u"));
  service.limits.check_deadline = 2s;
  auto check = std::async(std::launch::async, [&] { return qv::components::check_for_update(service); });
  ASSERT_EQ(check.wait_for(20s), std::future_status::ready) << "the check did not end";
  auto result = check.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the update check did not finish within 2 seconds");
  EXPECT_EQ(answering.requests(), 0);

  // A silent endpoint, too: the deadline comes before the stall rule.
  LoopbackServer silent([](int fd, LoopbackServer& server) {
    if (server.read_request(fd)) server.hold();
  });
  service.config.endpoints = {silent.url("/u")};
  EXPECT_EQ(qv::components::check_for_update(service).error(), "the update check did not finish within 2 seconds");
}

class PackageDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() / ("qv-package-download-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    service = service_asking("http://127.0.0.1:1/u");
    service.update_dir = folder;
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  qv::webshell::Result<> download(const std::string& url, std::optional<uint64_t> manifest_size = std::nullopt) {
    qv::components::AvailableUpdate update;
    update.download_url = url;
    update.size = manifest_size;
    return qv::components::download_and_install(
        service, update, [this](uint64_t n, std::optional<uint64_t>) { reported += n; }, [this] { ++downloaded; });
  }

  std::filesystem::path folder;
  qv::components::UpdateService service;
  uint64_t reported = 0;
  int downloaded = 0;
};

// A package that never ends goes to a file, not to memory, and is refused at the largest release.
// The bound is lowered here so the test moves less; the memory held must stay far below it.
TEST_F(PackageDownload, AnEndlessPackageIsRefusedWithMemoryBounded) {
  constexpr uint64_t kMax = 96 * 1024 * 1024;
  service.limits.max_package_bytes = kMax;
  std::atomic<uint64_t> sent{0};
  LoopbackServer endless(send_without_end("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", true, sent));

  ASSERT_TRUE(qv::testing::reset_peak()) << "the peak resident set cannot be reset";
  const uint64_t before = qv::testing::resident_kib("VmRSS");
  auto result = download(endless.url("/package"));
  const uint64_t peak = qv::testing::resident_kib("VmHWM");

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the update package is larger than 100663296 bytes, the most an update may take");
  // Every chunk up to the bound was reported, none past it.
  EXPECT_LE(reported, kMax);
  EXPECT_GT(reported, kMax - 64 * 1024);
  EXPECT_GE(sent, kMax);
  EXPECT_EQ(downloaded, 0);
  EXPECT_LT(peak - before, uint64_t{16} * 1024) << "KiB held at the peak, while " << kMax / 1024 << " KiB came in";
  std::printf("resident set: %llu KiB before, peak %llu KiB, over %llu KiB received\n",
              static_cast<unsigned long long>(before), static_cast<unsigned long long>(peak),
              static_cast<unsigned long long>(reported / 1024));
  EXPECT_TRUE(names_in(folder).empty());
}

// Refused past what the manifest or Content-Length announces, and at once when Content-Length
// already announces more than may come.
TEST_F(PackageDownload, TheSizesAnnouncedBoundTheDownload) {
  const std::string announced_1000 = "the update package is larger than the 1000 bytes announced";
  const struct {
    const char* what;
    std::string head;
    bool chunked;
    std::optional<uint64_t> manifest_size;
    std::string error;
    uint64_t reported;
  } cases[] = {
      {"Content-Length over the largest release", "HTTP/1.1 200 OK\r\nContent-Length: 536870913\r\n\r\n", false,
       std::nullopt, "the update package is larger than 536870912 bytes, the most an update may take", 0},
      {"Content-Length over the manifest's size", "HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n", false, 1000,
       announced_1000, 0},
      {"chunks past the manifest's size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", true, 1000,
       announced_1000, 0},
      {"chunks past a Content-Length beside them",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 1000\r\n\r\n", true, std::nullopt,
       announced_1000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<uint64_t> sent{0};
    LoopbackServer server(send_without_end(c.head, c.chunked, sent));
    reported = 0;
    auto result = download(server.url("/package"), c.manifest_size);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(reported, c.reported);
    EXPECT_EQ(downloaded, 0);
    if (std::filesystem::exists(folder)) {
      EXPECT_TRUE(names_in(folder).empty());
    }
  }
}

// An update endpoint that holds every manifest request until the test lets it answer, then
// answers with what the test set; downloads ("/package") are 404. It counts both.
class HeldEndpoint {
 public:
  LoopbackServer::Handler handler() {
    return [this](int fd, LoopbackServer& server) {
      std::string head;
      if (!server.read_request(fd, &head)) return;
      if (head.starts_with("GET /package ")) {
        count(downloads_);
        LoopbackServer::send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
      }
      count(manifests_);
      std::string answer;
      {
        std::unique_lock lock(mutex_);
        // The server's end lets a held request go too (waited for in steps, as it is not told).
        while (!answer_ && !server.stopping()) changed_.wait_for(lock, 100ms);
        if (answer_) answer = *answer_;
      }
      LoopbackServer::send_all(fd, answer);
    };
  }
  bool wait_for_manifest_request() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return manifests_ > 0; });
  }
  // Lets the held requests, and those to come, answer with `status` and the JSON `body`.
  void answer(std::string_view status, std::string_view body) {
    std::lock_guard lock(mutex_);
    answer_ = "HTTP/1.1 " + std::string(status) +
              "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\nConnection: close\r\n\r\n" + std::string(body);
    changed_.notify_all();
  }
  int manifests() {
    std::lock_guard lock(mutex_);
    return manifests_;
  }
  int downloads() {
    std::lock_guard lock(mutex_);
    return downloads_;
  }

 private:
  void count(int& counter) {
    std::lock_guard lock(mutex_);
    ++counter;
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> answer_;
  int manifests_ = 0;
  int downloads_ = 0;
};

// The threads and open descriptors of this process.
std::pair<size_t, size_t> holdings() {
  const auto count = [](const char* dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++n;
    return n;
  };
  return {count("/proc/self/task"), count("/proc/self/fd")};
}

// Everything that asks while a check runs, the start-up check, 1100 page checks and two
// installations among them, shares that check: one manifest request and at most one download,
// one outcome for all, and no thread or descriptor held for each waiting call.
TEST(Transfers, CallsWhileACheckRunsShareItsOutcome) {
  constexpr size_t kChecks = 1100;
  const std::string no_release = "Could not fetch a valid release JSON from the remote";
  const struct {
    const char* what;
    const char* status;
    const char* manifest;  // PACKAGE stands for the download's URL
    qv::webshell::Result<Json> check;
    std::string install_error;
    size_t available_events;
    int downloads;
  } rounds[] = {
      {"a newer release", "200 OK",
       R"({"version":"0.6.0","platforms":{"linux-x86_64":{"url":"PACKAGE","signature":"c2ln"}}})",
       Json::parse(R"({"available":true,"version":"0.6.0"})"), "`Download request failed with status: 404 Not Found`",
       1, 1},
      {"a failing endpoint", "500 Internal Server Error", "{}", std::unexpected(no_release), no_release, 0, 0},
  };
  for (const auto& round : rounds) {
    SCOPED_TRACE(round.what);
    qv::webshell::headless::TestShell shell;
    qv::webshell::WindowOptions main;
    main.url = "http://127.0.0.1/chat?desktop=1";
    shell.context().windows.push_back({"main", main});
    shell.builder().add_component(std::make_shared<qv::components::Updater>("0.5.5"));
    shell.builder().invoke_handler([](qv::webshell::PageInvocation call) {
      if (call.command() == "desktop_update_check") qv::updates::desktop_update_check_command(std::move(call));
      if (call.command() == "desktop_update_install") qv::updates::desktop_update_install_command(std::move(call));
      return true;
    });
    std::mutex events_mutex;
    size_t available_events = 0;
    // Declared after the shell, so it ends first and lets a held transfer go.
    HeldEndpoint endpoint;
    LoopbackServer server(endpoint.handler());
    shell.context().component_settings["updater"] = {{"endpoints", {server.url("/u/{{current_version}}")}}};
    ASSERT_TRUE(shell.start());
    (void)shell.shell().listen_event("desktop-update-available", [&](const qv::webshell::Event&) {
      std::lock_guard lock(events_mutex);
      ++available_events;
    });

    const auto before = holdings();
    qv::updates::background_update_check(shell.shell());
    std::vector<std::shared_ptr<qv::webshell::headless::CallRecord>> checks, installs;
    for (size_t i = 0; i < kChecks; ++i) checks.push_back(shell.invoke("main", "desktop_update_check"));
    for (int i = 0; i < 2; ++i) installs.push_back(shell.invoke("main", "desktop_update_install"));
    ASSERT_TRUE(endpoint.wait_for_manifest_request());
    const auto during = holdings();
    std::printf("%zu calls waiting: %zu -> %zu threads, %zu -> %zu descriptors\n", kChecks + 3, before.first,
                during.first, before.second, during.second);
    // At most the task pool's workers, and the server's thread for the held request.
    EXPECT_LE(during.first, before.first + qv::platform::usable_cores() + qv::webshell::kBlockingTaskWorkers + 1);
    EXPECT_LE(during.second, before.second + 16);
    EXPECT_TRUE(std::ranges::none_of(checks, [](const auto& c) { return c->answered(); }));

    std::string manifest = round.manifest;
    if (const size_t at = manifest.find("PACKAGE"); at != std::string::npos) {
      manifest.replace(at, 7, server.url("/package"));
    }
    endpoint.answer(round.status, manifest);
    const auto all_answered = [&] {
      return std::ranges::all_of(checks, [](const auto& c) { return c->answered(); }) &&
             std::ranges::all_of(installs, [](const auto& c) { return c->answered(); });
    };
    ASSERT_TRUE(shell.pump_until(all_answered, 30s)) << "not every call was answered";
    for (const auto& check : checks) ASSERT_EQ(check->json(), round.check);
    for (const auto& install : installs) EXPECT_EQ(install->json(), std::unexpected(round.install_error));
    EXPECT_EQ(endpoint.manifests(), 1);
    EXPECT_EQ(endpoint.downloads(), round.downloads);
    std::lock_guard lock(events_mutex);
    // The start-up check came first: its outcome was out before any page's answer.
    EXPECT_EQ(available_events, round.available_events);
  }
}

}  // namespace
