// Building, starting and ending the shell: components, configured windows, setup, exit, state, tasks.
#include "shell_fixture.h"

#include "platform/webshell/headless/headless_backend.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <thread>

namespace qv::webshell {
namespace {

using headless::HeadlessBackend;
using headless::TestShell;
using testing::configured;
using testing::error_of;

// A component that writes each init and exit to a shared log and fails init with its fail text
// when that text is not empty. Each init line holds the settings, if any, and the number of
// windows the shell has at that moment.
struct Recorder : Component {
  Recorder(std::string name, std::vector<std::string>& log, std::string fail = {})
      : name_(std::move(name)), log_(log), fail_(std::move(fail)) {}
  std::string_view name() const override { return name_; }
  // The shown tests give settings only to a component with an entry in component_settings, so the
  // other lines carry none.
  Result<> init(const ShellHandle& shell, const Json* settings) override {
    log_.push_back("init " + name_ + (settings ? " " + settings->dump() : "") +
                   " windows:" + std::to_string(shell.windows().size()));
    if (!fail_.empty()) return std::unexpected(fail_);
    return {};
  }
  void on_exit() override {
    log_.push_back("exit " + name_);
    // Inside a death test the log vector stays in the child process, so the exit line also goes to
    // stderr, where EXPECT_EXIT matches it.
    std::fprintf(stderr, "exit %s\n", name_.c_str());
  }
  std::string name_;
  // Only a reference is held, so the vector must outlive the component.
  std::vector<std::string>& log_;
  std::string fail_;
};

// All components init in the order they were added, each while there are still no windows, and
// only deep-link receives its settings. After that the configured windows are made, and setup runs
// once and sees both windows in order. The second window is configured hidden and stays hidden.
TEST(ShellLifecycle, ComponentsThenWindowsThenSetupOnce) {
  std::vector<std::string> log;
  TestShell t;
  t.context().windows = {configured("main"), configured("notification-popup")};
  t.context().windows[1].options.visible = false;
  t.context().component_settings["deep-link"] = Json{{"desktop", {{"schemes", {"quorvella"}}}}};
  for (auto name : {"single-instance", "autostart", "deep-link"}) {
    t.builder().add_component(std::make_shared<Recorder>(name, log));
  }
  t.builder().setup([&](const ShellHandle& shell) -> Result<> {
    std::string windows;
    for (const auto& w : shell.windows()) windows += " " + w.label();
    log.push_back("setup" + windows);
    return {};
  });
  ASSERT_TRUE(t.start());
  EXPECT_EQ(log, (std::vector<std::string>{"init single-instance windows:0", "init autostart windows:0",
                                           R"(init deep-link {"desktop":{"schemes":["quorvella"]}} windows:0)",
                                           "setup main notification-popup"}));
  EXPECT_FALSE(t.backend().window("notification-popup")->visible);
}

// Each case breaks one step of start and fixes the wrapping of its error. A backend init error
// passes unchanged, and a component error names the component. Window and setup errors get "Failed
// to setup app:", and setup errors also get the hook phrase.
TEST(ShellLifecycle, StartFailuresCarryTheirTexts) {
  struct Case {
    std::string what;
    std::function<void(TestShell&, std::vector<std::string>&)> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"backend", [](TestShell& t, auto&) { t.backend().fail("init", "cannot open display"); }, "cannot open display"},
      {"component",
       [](TestShell& t, auto& log) {
         t.builder().add_component(std::make_shared<Recorder>("updater", log, "bad key"));
       },
       "component \"updater\" failed to initialise: bad key"},
      {"window", [](TestShell& t, auto&) { t.backend().fail("create_window", "web engine missing", "main"); },
       "Failed to setup app: web engine missing"},
      {"setup",
       [](TestShell& t, auto&) {
         t.builder().setup([](const ShellHandle&) -> Result<> { return std::unexpected("desktop icon"); });
       },
       "Failed to setup app: error encountered during setup hook: desktop icon"},
  };
  // Each case gets a fresh shell and log, so one failure cannot affect the next.
  for (const auto& c : cases) {
    std::vector<std::string> log;
    TestShell t;
    t.context().windows = {configured("main")};
    c.arrange(t, log);
    EXPECT_EQ(error_of(t.start()), c.error) << c.what;
  }
}

// on_exit runs in reverse order of adding. A second exit_app changes nothing, so the code stays 0
// from the first call.
TEST(ShellLifecycle, ExitAppCleansUpInReverseOrderOnceAndEndsTheLoop) {
  std::vector<std::string> log;
  TestShell t;
  for (auto name : {"a", "b", "c"}) t.builder().add_component(std::make_shared<Recorder>(name, log));
  ASSERT_TRUE(t.start());
  log.clear();
  t.shell().exit_app(0);
  t.shell().exit_app(5);
  EXPECT_EQ(log, (std::vector<std::string>{"exit c", "exit b", "exit a"}));
  EXPECT_EQ(t.backend().exit_code(), 0);
}

// Calling exit_app during init stops the start there. "later" never inits, and the components
// already initialised, the exiting one included, get on_exit in reverse. No window is made and
// setup never runs.
TEST(ShellLifecycle, AComponentEndingTheProcessStopsTheStartThere) {
  struct SecondInstance : Recorder {
    using Recorder::Recorder;
    Result<> init(const ShellHandle& shell, const Json* settings) override {
      (void)Recorder::init(shell, settings);
      shell.exit_app(0);
      return {};
    }
  };
  std::vector<std::string> log;
  TestShell t;
  t.context().windows = {configured("main")};
  t.builder().add_component(std::make_shared<Recorder>("a", log));
  t.builder().add_component(std::make_shared<SecondInstance>("single-instance", log));
  t.builder().add_component(std::make_shared<Recorder>("later", log));
  bool setup = false;
  t.builder().setup([&](const ShellHandle&) -> Result<> {
    setup = true;
    return {};
  });
  ASSERT_TRUE(t.start());
  EXPECT_EQ(t.backend().exit_code(), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"init a windows:0", "init single-instance windows:0", "exit single-instance",
                                           "exit a"}));
  EXPECT_TRUE(t.backend().window_labels().empty());
  EXPECT_FALSE(setup);
  // The toolkit (and with it the display) was never opened for a process that hands over.
  EXPECT_FALSE(t.backend().initialised());
}

// State is kept by type. A second manage_state for Counter returns false and keeps value 1, and a
// type never stored gives nullptr.
TEST(ShellLifecycle, StateIsOnePerTypeAndTheFirstStays) {
  struct Counter {
    int value = 0;
  };
  TestShell t;
  t.builder().manage_state(std::make_shared<Counter>(Counter{1}));
  ASSERT_TRUE(t.start());
  EXPECT_EQ(t.shell().get_state<Counter>()->value, 1);
  EXPECT_FALSE(t.shell().manage_state(std::make_shared<Counter>(Counter{2})));
  EXPECT_EQ(t.shell().get_state<Counter>()->value, 1);
  EXPECT_EQ(t.shell().get_state<std::string>(), nullptr);
  EXPECT_TRUE(t.shell().manage_state(std::make_shared<std::string>("x")));
  EXPECT_EQ(*t.shell().get_state<std::string>(), "x");
}

// The throwing task ends alone: the next task still runs, on a thread other than the test's. The
// five-second wait bounds the test if it never does.
TEST(ShellLifecycle, TasksRunOnWorkersAndAFailingTaskEndsOnlyItself) {
  TestShell t;
  ASSERT_TRUE(t.start());
  std::promise<std::thread::id> ran;
  ASSERT_TRUE(t.shell().spawn_task([] { throw std::runtime_error("task failed"); }));
  ASSERT_TRUE(t.shell().spawn_task([&] { ran.set_value(std::this_thread::get_id()); }));
  auto id = ran.get_future();
  ASSERT_EQ(id.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_NE(id.get(), std::this_thread::get_id());
}

// Once the shell's teardown has begun, a task is refused with a text and never runs.
TEST(ShellLifecycle, NoTaskRunsAfterTheTeardown) {
  // The handle is copied out of the block, so the spawn_task call below comes after the TestShell
  // is destroyed.
  std::optional<ShellHandle> shell;
  {
    TestShell t;
    ASSERT_TRUE(t.start());
    shell = t.shell();
  }
  bool ran = false;
  EXPECT_EQ(shell->spawn_task([&ran] { ran = true; }),
            std::unexpected(std::string("the shell is shutting down: no task runs any more")));
  EXPECT_FALSE(ran);
}

// The task sleeps so that the TestShell ends first. Its show() then finds no running loop and
// fails with a text instead of holding up the shell's end.
TEST(ShellLifecycle, EndingTheTestShellDoesNotWaitForTasksThatWaitForTheMainThread) {
  std::promise<std::string> result;
  {
    TestShell t;
    t.context().windows = {configured("main")};
    ASSERT_TRUE(t.start());
    std::promise<void> started;
    ASSERT_TRUE(t.shell().spawn_task([&, shell = t.shell()] {
      started.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      result.set_value(error_of(shell.find_window("main")->show()));
    }));
    // Waiting for the task to start makes sure it is running before the shell is destroyed.
    started.get_future().wait();
  }
  EXPECT_EQ(result.get_future().get(), "the event loop is not running");
}

// The arguments and working directory come back as given.
TEST(ShellLifecycle, LaunchArgumentsAreKept) {
  TestShell t;
  t.builder().launch_args({"quorvella", "--autostart"}, "/home/u");
  ASSERT_TRUE(t.start());
  EXPECT_EQ(t.shell().launch_args(), (std::vector<std::string>{"quorvella", "--autostart"}));
  EXPECT_EQ(t.shell().working_directory(), "/home/u");
}

// run() ends the process itself.
class ShellRun : public ::testing::Test {
 protected:
  // The "threadsafe" style re-runs the test binary for each death test instead of forking the
  // running process, which suits a shell that starts threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  // The default context with one window, "main", so that run() has a window to make.
  static ShellContext context() {
    ShellContext c = TestShell::default_context();
    c.windows = {configured("main")};
    return c;
  }
};

// exit_app called from a worker task sets the process's exit code to 3, and the component cleanup
// prints "exit updater" first.
TEST_F(ShellRun, EndsTheProcessWithTheExitCodeOfExitApp) {
  EXPECT_EXIT(
      {
        std::vector<std::string> log;
        ShellBuilder builder(std::make_unique<HeadlessBackend>());
        builder.add_component(std::make_shared<Recorder>("updater", log));
        builder.setup([](const ShellHandle& shell) -> Result<> {
          (void)shell.spawn_task([shell] { shell.exit_app(3); });
          return {};
        });
        (void)std::move(builder).run(context());
      },
      ::testing::ExitedWithCode(3), "exit updater");
}

// A failing setup hook prints its wrapped text and ends the process with code 101.
TEST_F(ShellRun, AFailedSetupEndsTheProcessWith101) {
  EXPECT_EXIT(
      {
        ShellBuilder builder(std::make_unique<HeadlessBackend>());
        builder.setup([](const ShellHandle&) -> Result<> { return std::unexpected("desktop icon"); });
        (void)std::move(builder).run(context());
      },
      ::testing::ExitedWithCode(101), "Failed to setup app: error encountered during setup hook: desktop icon");
}

// The same code, 101, follows when window creation fails.
TEST_F(ShellRun, AWindowThatCannotBeMadeEndsTheProcessWith101) {
  EXPECT_EXIT(
      {
        auto backend = std::make_unique<HeadlessBackend>();
        backend->fail("create_window", "no web engine");
        (void)ShellBuilder(std::move(backend)).run(context());
      },
      ::testing::ExitedWithCode(101), "Failed to setup app: no web engine");
}

// Here backend init fails, so run() returns the error text instead of ending the process.
TEST_F(ShellRun, ReturnsOnlyWhenTheShellCannotStart) {
  auto backend = std::make_unique<HeadlessBackend>();
  backend->fail("init", "cannot open display");
  EXPECT_EQ(ShellBuilder(std::move(backend)).run(context()), "cannot open display");
}

// With the loop marked as not running, exit_app runs the cleanup and ends the process at once with
// code 4.
TEST_F(ShellRun, ExitAppWithoutALoopCleansUpAndEndsTheProcessAtOnce) {
  std::vector<std::string> log;
  TestShell t;
  t.builder().add_component(std::make_shared<Recorder>("notification", log));
  ASSERT_TRUE(t.start());
  t.set_loop_running(false);
  EXPECT_EXIT(t.shell().exit_app(4), ::testing::ExitedWithCode(4), "exit notification");
}

}  // namespace
}  // namespace qv::webshell
