// The update commands and the update component against the dev service's update endpoint over
// loopback: every scenario's answer or rejection, the progress events, and that nothing is
// written when a release fails its checks.
#include "platform/base64/base64.h"
#include "platform/components/updates/updater.h"
#include "platform/webshell/headless/test_shell.h"
#include "src/updates/updates.h"
#include "tests/support/desktop/desktop.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using qv::webshell::Json;
using qv::webshell::headless::TestShell;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string test_pubkey() {
  const std::string file = read_file(qv::e2e::source_dir() + "/tests/fixtures/minisign/test.pub");
  return qv::base64::encode(std::span(reinterpret_cast<const uint8_t*>(file.data()), file.size()));
}

// The names of a folder's entries with their sizes and times: to see that nothing was written.
std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> listing(const fs::path& dir) {
  std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    out[e.path().filename()] = {e.is_regular_file() ? e.file_size() : 0, e.last_write_time()};
  }
  return out;
}

// A headless shell whose update component asks `endpoints`, with the two update commands routed
// as the dispatcher routes them and every update event recorded.
class Client {
 public:
  explicit Client(const std::vector<std::string>& endpoints) {
    Json list = Json::array();
    for (const auto& e : endpoints) list.push_back(e);
    shell_.context().component_settings["updater"] = {
        {"endpoints", list}, {"pubkey", test_pubkey()}, {"windows", {{"installMode", "quiet"}}}};
    qv::webshell::WindowOptions main;
    main.url = "http://127.0.0.1/chat?desktop=1";
    shell_.context().windows.push_back({"main", main});
    shell_.builder().add_component(std::make_shared<qv::components::Updater>("0.5.5"));
    shell_.builder().invoke_handler([](qv::webshell::PageInvocation call) {
      if (call.command() == "desktop_update_check") {
        qv::updates::desktop_update_check_command(std::move(call));
        return true;
      }
      if (call.command() == "desktop_update_install") {
        qv::updates::desktop_update_install_command(std::move(call));
        return true;
      }
      return false;
    });
    auto started = shell_.start();
    EXPECT_TRUE(started) << started.error();
    if (!started) return;
    for (const char* name : {"desktop-update-available", "desktop-update-progress", "desktop-update-installing"}) {
      shell_.shell().listen_event(name,
                                  [this](const qv::webshell::Event& e) { events.emplace_back(e.name, e.payload); });
    }
  }

  // The command's answer: its JSON value, or the rejection text as the error.
  qv::webshell::Result<Json> invoke(const std::string& command) {
    auto call = shell_.invoke("main", command);
    if (!shell_.pump_until([&] { return call->answered(); }, std::chrono::seconds(60))) {
      return std::unexpected(std::string("<unanswered>"));
    }
    return call->json();
  }

  std::vector<Json> payloads(std::string_view name) const {
    std::vector<Json> out;
    for (const auto& [n, p] : events) {
      if (n == name) out.push_back(p);
    }
    return out;
  }

  TestShell& shell() { return shell_; }
  std::vector<std::pair<std::string, Json>> events;

 private:
  TestShell shell_;
};

class UpdateEndpoint : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Downloads go to the update folder under the cache folder: one of the test's own.
    auto cache = qv::e2e::scratch_dir("update-endpoint-cache");
    ASSERT_TRUE(cache) << cache.error();
    ::setenv("XDG_CACHE_HOME", cache->c_str(), 1);
    update_dir_ = *qv::components::update_folder("org.quorvella.test");
    auto started = qv::e2e::DevService::start(0);
    ASSERT_TRUE(started) << started.error();
    service_ = new qv::e2e::DevService(std::move(*started));
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(service_, nullptr) << "the dev service did not start"; }

  static std::string endpoint(std::string_view scenario) {
    return service_->url("/desktop-updates/stable/{{target}}/{{arch}}/{{current_version}}?scenario=") +
           std::string(scenario);
  }

  // Nothing of a download is left in the update folder, whatever became of it.
  static void expect_update_folder_empty() {
    if (!fs::exists(update_dir_)) return;
    EXPECT_TRUE(fs::is_empty(update_dir_));
  }

  static qv::e2e::DevService* service_;
  static fs::path update_dir_;
};

qv::e2e::DevService* UpdateEndpoint::service_ = nullptr;
fs::path UpdateEndpoint::update_dir_;

TEST_F(UpdateEndpoint, CheckAnswersEveryScenario) {
  const std::string no_update = R"({"available":false,"version":null})";
  const std::string update = R"({"available":true,"version":"0.6.0"})";
  const struct {
    const char* scenario;
    std::string answer;  // the JSON answer, or the rejection text
    bool resolved;
  } cases[] = {
      {"newer", update, true},
      {"legacy", update, true},
      {"flat", update, true},
      {"redirect", update, true},
      {"same", no_update, true},
      {"older", no_update, true},
      {"no-content", no_update, true},
      {"not-found", "Could not fetch a valid release JSON from the remote", false},
      {"server-error", "Could not fetch a valid release JSON from the remote", false},
      {"bad-pub-date", "invalid value for `pub_date`: input contains invalid characters", false},
      {"no-url", "the `url` field was not set on the updater response", false},
      {"no-signature", "the `signature` field was not set on the updater response", false},
      {"no-version", "missing field `version`", false},
      {"missing-platform",
       "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    Client client({endpoint(c.scenario)});
    auto answer = client.invoke("desktop_update_check");
    if (c.resolved) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(answer->dump(), c.answer);
    } else {
      ASSERT_FALSE(answer) << answer->dump();
      EXPECT_EQ(answer.error(), c.answer);
    }
    EXPECT_TRUE(client.events.empty());
  }

  // A page instead of JSON: the client's decoding error; a version that is no version: the reader's.
  auto html = Client({endpoint("html")}).invoke("desktop_update_check");
  ASSERT_FALSE(html);
  EXPECT_TRUE(html.error().starts_with("error decoding response body")) << html.error();
  EXPECT_FALSE(Client({endpoint("bad-version")}).invoke("desktop_update_check"));
}

TEST_F(UpdateEndpoint, RequestNamesTheComponentAndAsksForJson) {
  ASSERT_TRUE(Client({endpoint("same")}).invoke("desktop_update_check"));
  auto last = qv::e2e::http_get(service_->port(), "/desktop-updates/last-request");
  ASSERT_TRUE(last) << last.error();
  const Json request = Json::parse(last->body);
  EXPECT_EQ(request["path"], "/desktop-updates/stable/linux/x86_64/0.5.5");
  EXPECT_EQ(request["accept"], "application/json");
  EXPECT_TRUE(request["user_agent"].get<std::string>().starts_with("quorvella-updater/")) << request.dump();
}

TEST_F(UpdateEndpoint, EndpointsAreTriedInOrder) {
  // Port 1 on loopback refuses: that failure stays the last error through a 404.
  const std::string refused = "http://127.0.0.1:1/desktop-updates/{{target}}";
  auto answer = Client({refused, endpoint("not-found")}).invoke("desktop_update_check");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "error sending request for url (http://127.0.0.1:1/desktop-updates/linux)");

  // A valid manifest after failures clears them.
  auto later = Client({refused, endpoint("not-found"), endpoint("newer")}).invoke("desktop_update_check");
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ((*later)["version"], "0.6.0");

  // A template that is no URL ends the check with the URL parser's message.
  auto bad = Client({"http://[::1/{{target}}", endpoint("newer")}).invoke("desktop_update_check");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Invalid URL")) << bad.error();
}

// The start-up check returns at once; a page's check made after it ends no sooner than it does
// (it shares the check, or comes after it), so its answer says the start-up check is done.
TEST_F(UpdateEndpoint, StartUpCheckEmitsOnlyForANewerRelease) {
  const auto start_up_check = [](Client& client) {
    qv::updates::background_update_check(client.shell().shell());
    (void)client.invoke("desktop_update_check");
  };
  {
    Client client({endpoint("newer")});
    start_up_check(client);
    EXPECT_EQ(client.payloads("desktop-update-available"),
              (std::vector<Json>{Json::parse(R"({"available":true,"version":"0.6.0"})")}));
  }
  for (const char* quiet : {"same", "no-content", "not-found", "no-url"}) {
    Client client({endpoint(quiet)});
    start_up_check(client);
    EXPECT_TRUE(client.events.empty()) << quiet;
  }
  Client unreachable({"http://127.0.0.1:1/u"});
  start_up_check(unreachable);
  EXPECT_TRUE(unreachable.events.empty());
}

TEST_F(UpdateEndpoint, InstallRejectionsAndTheirEvents) {
  const fs::path program_dir = fs::read_symlink("/proc/self/exe").parent_path();
  const auto before = listing(program_dir);
  const struct {
    const char* scenario;
    std::string rejection;
    bool progress;    // progress events were sent
    bool installing;  // "desktop-update-installing" was sent
  } cases[] = {
      {"other-key", "The signature was created with a different key than the one provided", true, true},
      {"tampered", "The signature verification failed", true, true},
      {"text", "invalid updater binary format", true, true},
      {"dropped", "error decoding response body", true, false},
      {"download-not-found", "`Download request failed with status: 404 Not Found`", false, false},
      {"download-unknown-status", "`Download request failed with status: 599 <unknown status code>`", false, false},
      {"not-found", "Could not fetch a valid release JSON from the remote", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    Client client({endpoint(c.scenario)});
    auto answer = client.invoke("desktop_update_install");
    ASSERT_FALSE(answer) << answer->dump();
    EXPECT_EQ(answer.error(), c.rejection);
    const auto progress = client.payloads("desktop-update-progress");
    EXPECT_EQ(!progress.empty(), c.progress);
    EXPECT_EQ(client.payloads("desktop-update-installing").size(), c.installing ? 1u : 0u);
    // Progress comes before the installing event, never after.
    if (c.installing) {
      EXPECT_EQ(client.events.back().first, "desktop-update-installing");
    }
    for (const auto& p : progress) EXPECT_TRUE(p.is_number_unsigned()) << p.dump();
  }
  EXPECT_EQ(listing(program_dir), before);
  expect_update_folder_empty();

  Client none({endpoint("same")});
  auto answer = none.invoke("desktop_update_install");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, nullptr);
  EXPECT_TRUE(none.events.empty());
}

// The successful download and installation, with the hand-over recorded and a copy of a program
// as the target (the test's own executable must stay).
class Installation : public UpdateEndpoint {
 protected:
  void SetUp() override {
    UpdateEndpoint::SetUp();
    dir = fs::path(qv::e2e::binary_dir()) / "e2e-tmp" / ("update-install-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    program = dir / "quorvella";
    std::ofstream(program) << "old program";
    release = read_file(qv::e2e::binary_dir() + "/devservice/updates/fixtures/release.bin");
    ASSERT_FALSE(release.empty());
  }
  void TearDown() override { fs::remove_all(dir); }

  // Checks `scenario` and, when it offers a release, downloads and installs it over `program`.
  qv::webshell::Result<> install(const std::string& scenario) {
    Client client({endpoint(scenario)});
    auto service = qv::components::get_update_service(client.shell().shell());
    if (!service) return std::unexpected(service.error());
    service->executable = program;
    service->extract_dir = dir;
    service->launch_args = {program.string(), "--autostart"};
    service->hand_over = [this](const std::string& p, const std::vector<std::string>& args) {
      handed_over.emplace(p, args);
    };
    service->limits = limits;
    auto update = qv::components::check_for_update(*service);
    if (!update) return std::unexpected(update.error());
    if (!*update) return std::unexpected(std::string("no update"));
    return qv::components::download_and_install(
        *service, **update, [this](uint64_t n, std::optional<uint64_t> total) { chunks.emplace_back(n, total); },
        [this] { ++downloaded; });
  }

  fs::path dir, program;
  qv::components::UpdateLimits limits;
  std::string release;
  std::vector<std::pair<uint64_t, std::optional<uint64_t>>> chunks;
  int downloaded = 0;
  std::optional<std::pair<std::string, std::vector<std::string>>> handed_over;
};

TEST_F(Installation, SignedReleaseReplacesTheProgram) {
  for (const char* scenario : {"newer", "legacy", "no-length", "bad-length"}) {
    SCOPED_TRACE(scenario);
    std::ofstream(program) << "old program";
    chunks.clear();
    downloaded = 0;
    handed_over.reset();
    auto installed = install(scenario);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_file(program), release);
    EXPECT_TRUE((fs::status(program).permissions() & fs::perms::owner_exec) != fs::perms::none);
    ASSERT_TRUE(handed_over);
    EXPECT_EQ(handed_over->first, program.string());
    EXPECT_EQ(handed_over->second, std::vector<std::string>{"--autostart"});
    EXPECT_EQ(downloaded, 1);
    // However the bytes arrived, every chunk was reported and they add up to the release.
    ASSERT_FALSE(chunks.empty());
    uint64_t total = 0;
    for (const auto& [n, length] : chunks) {
      total += n;
      const bool announced = std::string_view(scenario) == "newer" || std::string_view(scenario) == "legacy";
      EXPECT_EQ(length, announced ? std::optional<uint64_t>(release.size()) : std::nullopt);
    }
    EXPECT_EQ(total, release.size());
    EXPECT_EQ(listing(dir).size(), 1u);  // no temporary file left
  }
}

TEST_F(Installation, FailedVerificationWritesNothing) {
  const auto before = listing(dir);
  for (const char* scenario : {"other-key", "tampered", "dropped", "text"}) {
    EXPECT_FALSE(install(scenario)) << scenario;
  }
  EXPECT_EQ(read_file(program), "old program");
  EXPECT_EQ(listing(dir), before);
  EXPECT_FALSE(handed_over);
  expect_update_folder_empty();
}

// A package without end stops at the largest release, and a trickled manifest at the check's
// deadline (both lowered here so the test moves and waits less).
TEST_F(Installation, ServersThatNeverFinishAreCutOff) {
  limits.max_package_bytes = 8 * 1024 * 1024;
  limits.check_deadline = std::chrono::seconds(2);
  auto endless = install("endless-package");
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error(), "the update package is larger than 8388608 bytes, the most an update may take");
  uint64_t total = 0;
  for (const auto& [n, length] : chunks) total += n;
  EXPECT_LE(total, limits.max_package_bytes);
  EXPECT_EQ(downloaded, 0);

  auto trickled = install("trickling-manifest");
  ASSERT_FALSE(trickled);
  EXPECT_EQ(trickled.error(), "the update check did not finish within 2 seconds");

  EXPECT_EQ(read_file(program), "old program");
  EXPECT_FALSE(handed_over);
  expect_update_folder_empty();
}

}  // namespace
