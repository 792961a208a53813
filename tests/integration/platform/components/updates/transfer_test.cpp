// The update component's transfers against servers of the test's own on loopback that misbehave:
// silent, stalling, redirecting to a refusing address, breaking off bodies, sending without end.
#include "platform/components/updates/updater.h"
#include "platform/http/http.h"
#include "platform/webshell/headless/test_shell.h"
#include "src/updates/updates.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <list>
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
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "no loopback listener";
      return;
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~LoopbackServer() {
    stopping_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& t : connections_) t.join();
    ::close(listener_);
  }

  std::string url(std::string_view path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  int requests() const { return requests_; }

  // Waits until the server ends or a minute has passed.
  void hold() const {
    for (int i = 0; i < 600 && !stopping_; ++i) std::this_thread::sleep_for(100ms);
  }

  // Reads one request head (5 s at most); counts it.
  bool read_request(int fd) {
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
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      connections_.emplace_back([this, fd] {
        handler_(fd, *this);
        ::close(fd);
      });
    }
  }

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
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

// The endpoint holds the first checks (the start-up check among them) without answering; a check
// the page makes meanwhile reaches it and is answered.
TEST(Transfers, HeldChecksKeepNoLaterCheckWaiting) {
  qv::webshell::headless::TestShell shell;
  shell.context().component_settings["updater"] = {{"endpoints", Json::array()}};
  qv::webshell::WindowOptions main;
  main.url = "http://127.0.0.1/chat?desktop=1";
  shell.context().windows.push_back({"main", main});
  shell.builder().add_component(std::make_shared<qv::components::Updater>("0.5.5"));
  // As the dispatcher runs the command: the task on the shell's workers.
  shell.builder().invoke_handler([](qv::webshell::PageInvocation call) {
    auto holder = std::make_shared<qv::webshell::PageInvocation>(std::move(call));
    holder->shell().spawn_task([holder] { qv::updates::desktop_update_check_task(std::move(*holder)); });
    return true;
  });

  constexpr int kHeld = 6;
  // Declared after the shell, so it ends first and lets the held transfers go.
  LoopbackServer endpoint([](int fd, LoopbackServer& server) {
    if (!server.read_request(fd)) return;
    if (server.requests() <= kHeld) return server.hold();
    LoopbackServer::send_all(fd, "HTTP/1.1 204 No Content\r\n\r\n");
  });
  shell.context().component_settings["updater"]["endpoints"] = {endpoint.url("/u/{{current_version}}")};
  ASSERT_TRUE(shell.start());

  for (int i = 0; i < kHeld; ++i) {
    shell.shell().spawn_task([s = shell.shell()] { qv::updates::background_update_check(s); });
  }
  for (int i = 0; i < 100 && endpoint.requests() < kHeld; ++i) std::this_thread::sleep_for(100ms);
  ASSERT_EQ(endpoint.requests(), kHeld) << "held checks kept others from reaching the endpoint";

  auto call = shell.invoke("main", "desktop_update_check");
  ASSERT_TRUE(shell.pump_until([&] { return call->answered(); }, 15s)) << "the page's check never settled";
  EXPECT_EQ(call->json(), Json::parse(R"({"available":false,"version":null})"));
}

}  // namespace
