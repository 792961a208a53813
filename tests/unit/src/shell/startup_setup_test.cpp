// Start-up assembly, the setup routine and its failures, on the headless shell.
#include "platform/components/autostart.h"
#include "platform/components/deep_link.h"
#include "platform/components/notification.h"
#include "platform/components/process.h"
#include "platform/components/single_instance.h"
#include "platform/components/updates/updater.h"
#include "src/attention/notification_state.h"
#include "src/shell/setup.h"
#include "tests/unit/src/shell/app_fixture.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>

namespace qv::testing {
namespace {

namespace fs = std::filesystem;
using webshell::headless::TestShell;

// Every setup failure reaches the caller as this fixed prefix followed by the step's own message,
// so the failure tests compare the whole error text.
const std::string kSetupError = "Failed to setup app: error encountered during setup hook: ";

// One default start is checked from end to end: state registered for each component, the two
// windows, the tray and its menu, where the popup sits, the main page and its script, and the
// desktop files written under the test's home.
TEST_F(AppShellTest, StartRegistersComponentsAndStateAndSetupWiresTheDesktop) {
  ASSERT_TRUE(start());
  EXPECT_TRUE(handle().get_state<components::SingleInstance>());
  EXPECT_TRUE(handle().get_state<components::Autostart>());
  EXPECT_TRUE(handle().get_state<components::DeepLink>());
  EXPECT_TRUE(handle().get_state<components::NotificationState>());
  EXPECT_TRUE(handle().get_state<components::UpdaterState>());
  EXPECT_TRUE(handle().get_state<components::Process>());
  // Registered empty: a page asking for the current notification gets null.
  EXPECT_EQ(t().invoke("main", "desktop_notification_current")->json(), webshell::Json(nullptr));

  // The popup window exists from start-up, hidden, next to "main"; a later notification does not
  // have to create it.
  EXPECT_EQ(backend().window_labels(), (std::vector<std::string>{"main", "notification-popup"}));

  ASSERT_EQ(backend().trays().size(), 1u);
  auto tray = backend().trays()[0];
  EXPECT_EQ(tray.tooltip, "Quorvella");
  ASSERT_TRUE(tray.icon);
  // Width 16 with 1024 bytes of pixels comes to 64 bytes for each row of the icon.
  EXPECT_EQ(tray.icon->width, 16u);
  EXPECT_EQ(tray.icon->pixels.size(), 1024u);
  // The menu is kept off the left click, so that click is left for opening the window.
  EXPECT_FALSE(tray.menu_on_left_click);
  ASSERT_TRUE(tray.menu);
  auto menus = backend().menus();
  ASSERT_EQ(menus.size(), 1u);
  ASSERT_EQ(menus[0].items.size(), 2u);
  EXPECT_EQ(menus[0].items[0].second.id, "open");
  EXPECT_EQ(menus[0].items[0].second.text, "Открыть Quorvella");
  EXPECT_EQ(menus[0].items[1].second.id, "quit");
  EXPECT_EQ(menus[0].items[1].second.text, "Закрыть приложение");

  auto popup = window("notification-popup");
  EXPECT_FALSE(popup.visible);
  // The expected place is written as 1920 − 376 by 1080 − 164, which is (1544, 916).
  EXPECT_EQ(popup.position, (webshell::PhysicalPosition{1920 - 376, 1080 - 164}));
  EXPECT_EQ(popup.permission_handlers, 1u);
  EXPECT_TRUE(popup.evaluated_scripts.empty());
  EXPECT_TRUE(popup.options.no_activate) << "the popup must never take the focus";

  auto main = window("main");
  EXPECT_TRUE(main.visible);
  EXPECT_TRUE(main.focused);
  EXPECT_EQ(main.url, origin() + "/chat?desktop=1");
  EXPECT_EQ(main.permission_handlers, 1u);
  EXPECT_EQ(main.evaluated_scripts, (std::vector<std::string>{std::string(shell::kInitScript)}));
  // The length is pinned, so any edit to the init script fails here until the number is updated.
  EXPECT_EQ(shell::kInitScript.size(), 172u);
  EXPECT_FALSE(main.options.no_activate);

  auto exe = fs::read_symlink("/proc/self/exe").string();
  // The autostart entry must launch this very binary, found through /proc/self/exe, with
  // --autostart. This is the same flag that the link cases below treat as "not a lone link".
  EXPECT_NE(read_text(env_.config() / "autostart/ru.quorvella.desktop.desktop").find("Exec=" + exe + " --autostart\n"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(env_.applications() / "ru.quorvella.desktop-url-handler.desktop"));
  // The launcher the docks match the windows to by their class, the identifier.
  const fs::path icon = env_.home() / ".local/share/icons/hicolor/16x16/apps/ru.quorvella.desktop.png";
  EXPECT_EQ(read_text(env_.applications() / "ru.quorvella.desktop.desktop"),
            "[Desktop Entry]\nType=Application\nName=Quorvella\nExec=" + exe + "\nIcon=" + icon.string() +
                "\nTerminal=false\nStartupWMClass=ru.quorvella.desktop\n");
  EXPECT_TRUE(read_text(icon).starts_with("\x89PNG"));
  EXPECT_EQ(read_text(env_.config() / "mimeapps.list"),
            "[Default Applications]\nx-scheme-handler/quorvella=ru.quorvella.desktop-url-handler.desktop\n");
}

TEST_F(AppShellTest, AFirstLaunchOpensItsLinkAndIgnoresOtherArguments) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"/usr/bin/quorvella", "quorvella://chat/42?a=1#top"}, "/chat/42?a=1"},
      {{"/usr/bin/quorvella", "--autostart"}, "/chat?desktop=1"},
      {{"/usr/bin/quorvella", "https://example.test/chat/42"}, "/chat?desktop=1"},        // not our scheme
      {{"/usr/bin/quorvella", "quorvella://chat/42", "--autostart"}, "/chat?desktop=1"},  // not a lone link
  };
  for (const auto& [args, path] : cases) {
    ASSERT_TRUE(start(args)) << args.back();
    EXPECT_EQ(window("main").url, origin() + path) << args.back();
    EXPECT_TRUE(window("main").visible) << args.back();
    // Each case needs a fresh shell, because start() sets up from the beginning again.
    shell_.reset();
  }
}

TEST_F(AppShellTest, SecondLaunchHandsOverAndEndsWithZeroBeforeAnyWindow) {
  ASSERT_TRUE(start());
  // "main" is hidden next, so it can only become visible again at the end through the hand-over.
  ASSERT_TRUE(backend().window("main"));
  (void)handle().find_window("main")->hide();
  // The child puts HOME in this empty folder, so any file written by its setup would show up in
  // the check below.
  const fs::path second_home = env_.root() / "second-home";
  fs::create_directories(second_home);

  // The second launch is a process of its own, started with this one's environment.
  const std::string child = (fs::read_symlink("/proc/self/exe").parent_path() / "app_second_instance").string();
  const char* child_argv[] = {child.c_str(), second_home.c_str(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, child.c_str(), nullptr, nullptr, const_cast<char* const*>(child_argv), environ), 0);
  // The hand-over's acknowledgement comes from this process's main thread: pump while waiting.
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child is still running, so each pump round checks
  // without blocking. The child exits with 0 only through the hand-over; it exits with 3 if
  // start() returned.
  ASSERT_TRUE(t().pump_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(30)));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // The second process never got to its windows or its setup (which would write these).
  EXPECT_TRUE(fs::is_empty(second_home));
  // The hand-over added no window in this process either.
  EXPECT_EQ(backend().window_labels(), (std::vector<std::string>{"main", "notification-popup"}));
  // The hand-over reaches the running instance on its main thread: "main" comes back.
  EXPECT_TRUE(t().pump_until([&] { return window("main").visible; }));
}

// A failure while creating the menu or the tray makes start() fail with the setup prefix. The
// empty tray list, the missing init script and the absent permission handler on "main" show that
// the steps after it never ran.
TEST_F(AppShellTest, MenuOrTrayIconFailureIsASetupErrorAndStopsTheLaterSteps) {
  for (std::string op : {"create_menu", "create_tray_icon"}) {
    auto started = start({"/usr/bin/quorvella"}, [&](TestShell& s) { s.backend().fail(op, "no tray here"); });
    ASSERT_FALSE(started) << op;
    EXPECT_EQ(started.error(), kSetupError + "no tray here") << op;
    EXPECT_TRUE(backend().trays().empty()) << op;
    EXPECT_TRUE(window("main").evaluated_scripts.empty()) << op;
    EXPECT_EQ(window("main").permission_handlers, 0u) << op;
    shell_.reset();
  }
}

// Failures in the per-window steps are dropped: start() still succeeds and the tray is still made.
TEST_F(AppShellTest, WindowStepFailuresAreDroppedAndSetupFinishes) {
  for (std::string op : {"with_native_webview", "set_position", "hide", "eval_script"}) {
    auto started = start({"/usr/bin/quorvella"}, [&](TestShell& s) { s.backend().fail(op, "refused"); });
    ASSERT_TRUE(started) << op;
    EXPECT_EQ(backend().trays().size(), 1u) << op;
    // The close handler of the last step is in place whatever failed before it.
    backend().clear_failures();
    // The failures are cleared first, so an injected "hide" failure cannot block the close
    // handler. Closing then hides "main" but keeps the window.
    backend().user_close("main");
    EXPECT_TRUE(backend().window("main")) << op;
    EXPECT_FALSE(window("main").visible) << op;
    shell_.reset();
  }
}

TEST_F(AppShellTest, WithoutPrimaryMonitorThePopupKeepsItsPlaceButIsHidden) {
  // With no monitors and no primary, the popup cannot be placed: it stays at (0, 0) and remains
  // hidden.
  ASSERT_TRUE(start({"/usr/bin/quorvella"}, [](TestShell& s) { s.backend().set_monitors({}, std::nullopt); }));
  EXPECT_EQ(window("notification-popup").position, (webshell::PhysicalPosition{0, 0}));
  EXPECT_FALSE(window("notification-popup").visible);
}

TEST_F(AppShellTest, MissingWindowsAreSkipped) {
  // Setup with no windows configured at all still goes on to the tray.
  ASSERT_TRUE(start({"/usr/bin/quorvella"}, [](TestShell& s) { s.context().windows.clear(); }));
  EXPECT_EQ(backend().trays().size(), 1u);
}

TEST_F(AppShellTest, MissingDefaultIconEndsTheProcessWith101) {
  // A fresh process for the death: earlier tests leave worker threads in this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The third argument is a regular expression that must match the dying process's stderr.
  EXPECT_EXIT((void)start({"/usr/bin/quorvella"}, [](TestShell& s) { s.context().default_window_icon.reset(); }),
              ::testing::ExitedWithCode(101), "desktop icon");
}

// The entry written by the first start is kept in "ours" as the reference for the rewrite case
// below.
TEST_F(AppShellTest, StartAtLoginIsLeftAloneWhenEnabledAndWrittenOtherwise) {
  const fs::path entry = env_.config() / "autostart/ru.quorvella.desktop.desktop";
  ASSERT_TRUE(start());
  const std::string ours = read_text(entry);
  shell_.reset();

  // Enabled: not even rewritten.
  const auto old_time = fs::last_write_time(entry) - std::chrono::hours(1);
  // The write time is moved back an hour, so any rewrite would change it; an equal time afterwards
  // proves nothing was written.
  fs::last_write_time(entry, old_time);
  ASSERT_TRUE(start());
  EXPECT_EQ(fs::last_write_time(entry), old_time);
  shell_.reset();

  // Another program's (or an outdated) entry counts as not enabled.
  write_text(entry, "[Desktop Entry]\nExec=/old/path --autostart\n");
  // The foreign entry is replaced with exactly the text this program writes.
  ASSERT_TRUE(start());
  EXPECT_EQ(read_text(entry), ours);
}

// The fake tool logs whether the URL-handler file already exists when it is called. The first
// start logs "not-yet", so the notice came before that start wrote the file. The second start logs
// "registered", because the file from the first start is still there.
TEST_F(AppShellTest, AssociationNoticeComesBeforeThisStartsSchemeRegistration) {
  const fs::path bin = env_.root() / "bin";
  const fs::path log = env_.root() / "notice.log";
  write_text(bin / "update-desktop-database",
             "#!/bin/sh\n"
             "if [ -e \"$1/ru.quorvella.desktop-url-handler.desktop\" ]; then echo \"$1 registered\" >> " +
                 log.string() + "; else echo \"$1 not-yet\" >> " + log.string() + "; fi\n");
  // The script must be executable, and prepend_path puts it ahead of any real tool on PATH.
  fs::permissions(bin / "update-desktop-database", fs::perms::owner_all);
  env_.prepend_path(bin);
  fs::create_directories(env_.applications());

  ASSERT_TRUE(start());
  EXPECT_EQ(read_text(log), env_.applications().string() + " not-yet\n");
  ASSERT_TRUE(start());
  EXPECT_EQ(read_text(log),
            env_.applications().string() + " not-yet\n" + env_.applications().string() + " registered\n");
}

// A hung tool is given up on (and ended) so that setup goes on to the tray and the rest.
TEST_F(AppShellTest, AHungAssociationToolIsEndedAndSetupGoesOn) {
  const fs::path bin = env_.root() / "bin";
  const fs::path log = env_.root() / "notice.log";
  // The tool sleeps 20 seconds between its two log lines, so a log holding only "started" means it
  // was ended before finishing.
  write_text(bin / "update-desktop-database",
             "#!/bin/sh\necho started >> " + log.string() + "\nsleep 20\necho finished >> " + log.string() + "\n");
  fs::permissions(bin / "update-desktop-database", fs::perms::owner_all);
  env_.prepend_path(bin);
  fs::create_directories(env_.applications());

  ASSERT_TRUE(start());
  EXPECT_EQ(backend().trays().size(), 1u);
  // mimeapps.list is still written, so the steps after the notice ran.
  EXPECT_TRUE(fs::exists(env_.config() / "mimeapps.list"));
  EXPECT_EQ(read_text(log), "started\n");
}

TEST_F(AppShellTest, AssociationNoticeIsSkippedWithoutTheApplicationsFolderOrTheTool) {
  const fs::path bin = env_.root() / "bin";
  const fs::path log = env_.root() / "notice.log";
  write_text(bin / "update-desktop-database", "#!/bin/sh\necho ran >> " + log.string() + "\n");
  fs::permissions(bin / "update-desktop-database", fs::perms::owner_all);
  env_.prepend_path(bin);
  // The applications folder does not exist yet, so the tool is not run although it is on PATH.
  shell::notify_associations_changed();
  EXPECT_FALSE(fs::exists(log));

  ::setenv("PATH", "/nonexistent", 1);
  // Now the folder exists but PATH leads nowhere, so the tool cannot be found.
  fs::create_directories(env_.applications());
  shell::notify_associations_changed();  // no tool: nothing happens, nothing fails
  EXPECT_FALSE(fs::exists(log));
}

}  // namespace
}  // namespace qv::testing
