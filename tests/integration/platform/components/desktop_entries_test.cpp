// Start at login, the URL scheme entries and the launcher entry, written under a temporary HOME.
#include "platform/components/autostart.h"
#include "platform/components/deep_link.h"
#include "platform/components/desktop_entry.h"
#include "platform/components/launcher_entry.h"
#include "platform/webshell/headless/test_shell.h"
#include "tests/support/process/bounded_child.h"
#include "tests/support/temp_env/temp_env.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace qv::components {
namespace {

namespace fs = std::filesystem;
using qv::testing::read_text;
using qv::testing::write_text;
using webshell::Json;
using webshell::headless::TestShell;

// The entries must name the running binary, read here from /proc/self/exe.
std::string exe() { return fs::read_symlink("/proc/self/exe").string(); }

// Traced from the cases: plain text stays bare, while a space, a special character, a newline or
// an empty argument brings double quotes. Inside the quotes ", $ and ` get a doubled backslash,
// one backslash becomes four, and a newline becomes backslash-n. "%" is doubled to "%%" whether
// quoted or not.
TEST(DesktopEntry, ExecArgumentsAreQuotedAndEscapedAsTheFormatRequires) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/usr/bin/quorvella", "/usr/bin/quorvella"},
      {"--autostart", "--autostart"},
      {"/opt/My App/q", R"("/opt/My App/q")"},
      {"/a\"b", R"("/a\\"b")"},
      {"/a$b`c", R"("/a\\$b\\`c")"},
      {"/a\\b", R"("/a\\\\b")"},
      {"/a%u", "/a%%u"},
      {"/a b%", R"("/a b%%")"},
      {"/a\nb", R"("/a\nb")"},
      {"", R"("")"},
  };
  for (const auto& [arg, written] : cases) EXPECT_EQ(exec_argument(arg), written) << arg;
}

// Once the shell has started, the component is also reachable as the shell's Autostart state. The
// entry lives under the config dir's autostart folder. enable writes an Application entry whose
// Exec is the quoted binary followed by the given arguments. disable removes the entry and still
// succeeds when there is nothing to remove.
TEST(Autostart, EnableWritesTheEntryIsEnabledReadsItDisableRemovesIt) {
  qv::testing::TempEnv env;
  TestShell t;
  auto autostart = std::make_shared<Autostart>(std::vector<std::string>{"--autostart"});
  t.builder().add_component(autostart);
  ASSERT_TRUE(t.start());
  EXPECT_EQ(t.shell().get_state<Autostart>(), autostart);

  const fs::path entry = env.config() / "autostart/org.quorvella.test.desktop";
  EXPECT_EQ(autostart->entry_path(), entry);
  EXPECT_EQ(autostart->is_enabled(), false);
  ASSERT_TRUE(autostart->enable());
  const std::string text = read_text(entry);
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=" + exec_argument(exe()) + " --autostart\n"), std::string::npos);
  EXPECT_EQ(autostart->is_enabled(), true);
  ASSERT_TRUE(autostart->disable());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(autostart->is_enabled(), false);
  EXPECT_TRUE(autostart->disable());  // nothing to remove is no failure

  // XDG_CONFIG_HOME is honoured when absolute and ignored otherwise.
  ::setenv("XDG_CONFIG_HOME", (env.root() / "cfg").c_str(), 1);
  // entry_path is worked out on every call, so changing the variable takes effect at once.
  EXPECT_EQ(autostart->entry_path(), env.root() / "cfg/autostart/org.quorvella.test.desktop");
  ::setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
  // A relative XDG_CONFIG_HOME falls back to the same path as when it is unset.
  EXPECT_EQ(autostart->entry_path(), entry);
}

// Without HOME the password database's home serves, as it does for the pages' storage.
TEST(Autostart, WithoutHomeTheUsersHomeFromThePasswordDatabaseServes) {
  qv::testing::TempEnv env;
  TestShell t;
  auto autostart = std::make_shared<Autostart>(std::vector<std::string>{"--autostart"});
  t.builder().add_component(autostart);
  ASSERT_TRUE(t.start());
  ::unsetenv("HOME");
  // With HOME unset, the path is built from getpwuid's home for the effective user.
  EXPECT_EQ(autostart->entry_path(),
            fs::path(::getpwuid(::geteuid())->pw_dir) / ".config/autostart/org.quorvella.test.desktop");
}

// What the components read at start, met where a dotfile manager's link or the file would be: a
// FIFO, or a link to one or to /dev/zero. Each step fails at once saying so (no open() waits for a
// writer, no read runs without end), and the thing stays as it was.
TEST(StartFiles, WhatIsNoRegularFileFailsItsStepAtOnceAndStaysAsItWas) {
  qv::testing::TempEnv env;
  auto context = TestShell::default_context();
  // The deep-link component needs a scheme, or register_url_schemes would have no files to write.
  context.component_settings["deep-link"] = Json::parse(R"({"desktop": {"schemes": ["quorvella"]}})");
  TestShell t(std::move(context));
  auto autostart = std::make_shared<Autostart>(std::vector<std::string>{"--autostart"});
  auto deep_link = std::make_shared<DeepLink>();
  t.builder().add_component(autostart);
  t.builder().add_component(deep_link);
  ASSERT_TRUE(t.start());
  // A FIFO placed outside the trapped paths, used below as the target of a link.
  const fs::path fifo = env.root() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  struct Step {
    const char* what;
    fs::path path;
    std::function<webshell::Result<>()> run;
  };
  // The handler entry and mimeapps.list are both reached by register_url_schemes, each trapped in
  // its own case. The last two steps trap the same autostart path, once for writing and once for
  // reading.
  const Step steps[] = {
      {"launcher entry", env.applications() / "org.quorvella.test.desktop",
       [] {
         // install_launcher_entry's value is dropped; only whether it failed, and why, counts.
         auto made = install_launcher_entry({"org.quorvella.test", "Q", "org.quorvella.test", std::nullopt});
         return made ? webshell::Result<>{} : std::unexpected(made.error());
       }},
      {"scheme handler", env.applications() / "org.quorvella.test-url-handler.desktop",
       [&] { return deep_link->register_url_schemes(); }},
      {"mimeapps.list", env.config() / "mimeapps.list", [&] { return deep_link->register_url_schemes(); }},
      {"autostart, enable", env.config() / "autostart/org.quorvella.test.desktop", [&] { return autostart->enable(); }},
      {"autostart, is it enabled", env.config() / "autostart/org.quorvella.test.desktop",
       [&] {
         auto enabled = autostart->is_enabled();
         return enabled ? webshell::Result<>{} : std::unexpected(enabled.error());
       }},
  };
  enum class Kind { Fifo, LinkToFifo, LinkToZero };
  for (const Step& step : steps) {
    for (Kind kind : {Kind::Fifo, Kind::LinkToFifo, Kind::LinkToZero}) {
      SCOPED_TRACE(std::string(step.what) + " " + std::to_string(int(kind)));
      // Each case starts from an empty HOME, so files and traps left by earlier cases are gone.
      fs::remove_all(env.home());
      fs::create_directories(step.path.parent_path());
      if (kind == Kind::Fifo) {
        ASSERT_EQ(::mkfifo(step.path.c_str(), 0600), 0);
      } else {
        fs::create_symlink(kind == Kind::LinkToFifo ? fifo : fs::path("/dev/zero"), step.path);
      }
      // The step runs under a bounded child. If it blocks in open() on the FIFO or reads /dev/zero
      // without end, no code comes back and the ASSERT below fails. Exit 0 means it failed with
      // "not a regular file" in its message.
      auto code = qv::testing::exit_code_within([&] {
        auto done = step.run();
        return !done && done.error().find("not a regular file") != std::string::npos ? 0 : 1;
      });
      ASSERT_TRUE(code) << "the step did not come back";
      EXPECT_EQ(*code, 0) << "the step did not fail saying why";
      // symlink_status does not follow the link. This shows the trap was neither replaced nor
      // removed.
      const auto type = fs::symlink_status(step.path).type();
      EXPECT_EQ(type, kind == Kind::Fifo ? fs::file_type::fifo : fs::file_type::symlink);
    }
  }
}

// Traced from the cases: a missing [Default Applications] section is appended, after a line break
// if the file lacks one. An existing key in that section is replaced where it stands, even when
// spaced around "=". Every other line, comment, blank line and the other sections' same key are
// kept. "quorvellax" does not count as the key. A file without a final newline still ends without
// one when the replaced line is last.
TEST(MimeApps, TheDefaultIsSetAndEveryOtherLineKept) {
  const std::string key = "x-scheme-handler/quorvella";
  const std::string ours = "x-scheme-handler/quorvella=q.desktop\n";
  const std::pair<std::string, std::string> cases[] = {
      {"", "[Default Applications]\n" + ours},
      {"[Added Associations]\nx-scheme-handler/quorvella=other.desktop\n",
       "[Added Associations]\nx-scheme-handler/quorvella=other.desktop\n[Default Applications]\n" + ours},
      {"[Added Associations]\ntext/plain=a.desktop",
       "[Added Associations]\ntext/plain=a.desktop\n[Default Applications]\n" + ours},
      {"# mine\n[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/quorvella=old.desktop\n"
       "x-scheme-handler/https=firefox.desktop\n\n[Added Associations]\nx-scheme-handler/quorvella=other.desktop\n",
       "# mine\n[Default Applications]\ntext/html=firefox.desktop\n" + ours +
           "x-scheme-handler/https=firefox.desktop\n\n[Added "
           "Associations]\nx-scheme-handler/quorvella=other.desktop\n"},
      {"[Default Applications]\ntext/html=firefox.desktop\n\n[Added Associations]\ntext/plain=a.desktop\n",
       "[Default Applications]\ntext/html=firefox.desktop\n" + ours + "\n[Added Associations]\ntext/plain=a.desktop\n"},
      {"[Default Applications]\nx-scheme-handler/quorvella = old.desktop",
       "[Default Applications]\n" + ours.substr(0, ours.size() - 1)},
      {"[Default Applications]\nx-scheme-handler/quorvellax=keep.desktop\n",
       "[Default Applications]\nx-scheme-handler/quorvellax=keep.desktop\n" + ours},
      {"[Default Applications]", "[Default Applications]\n" + ours},
  };
  for (const auto& [before, after] : cases)
    EXPECT_EQ(set_default_application(before, key, "q.desktop"), after) << before;
}

class DeepLinkTest : public ::testing::Test {
 protected:
  // The listener is added only after start(), so links handled during start are never announced to
  // it.
  void start(Json settings, std::vector<std::string> args = {"/usr/bin/quorvella"}) {
    auto context = TestShell::default_context();
    context.component_settings["deep-link"] = std::move(settings);
    t_ = std::make_unique<TestShell>(std::move(context));
    deep_link_ = std::make_shared<DeepLink>();
    t_->builder().add_component(deep_link_);
    t_->builder().launch_args(std::move(args), "/");
    ASSERT_TRUE(t_->start());
    t_->shell().listen_event(std::string(kDeepLinkEvent),
                             [this](const webshell::Event& event) { announced_.push_back(event.payload); });
  }

  // Declared first, so the temporary environment is created before the shell and destroyed after
  // it.
  qv::testing::TempEnv env_;
  std::unique_ptr<TestShell> t_;
  std::shared_ptr<DeepLink> deep_link_;
  std::vector<Json> announced_;
};

TEST_F(DeepLinkTest, RegistrationWritesTheHandlerAndKeepsTheUsersMimeApps) {
  const std::string existing =
      "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/quorvella=old.desktop\n\n"
      "[Added Associations]\nx-scheme-handler/quorvella=old.desktop;\n";
  write_text(env_.config() / "mimeapps.list", existing);
  start(Json::parse(R"({"desktop": {"schemes": ["quorvella"]}})"));
  EXPECT_EQ(deep_link_->schemes(), (std::vector<std::string>{"quorvella"}));
  ASSERT_TRUE(deep_link_->register_url_schemes());

  // The handler is written as "<id>-url-handler.desktop", with Exec ending in %u and the scheme as
  // its MIME type.
  const std::string handler = read_text(env_.applications() / "org.quorvella.test-url-handler.desktop");
  EXPECT_NE(handler.find("\nExec=" + exec_argument(exe()) + " %u\n"), std::string::npos);
  EXPECT_NE(handler.find("\nMimeType=x-scheme-handler/quorvella;\n"), std::string::npos);
  // Only the default line changes, now naming the handler entry. The old association in [Added
  // Associations] stays as it was.
  EXPECT_EQ(read_text(env_.config() / "mimeapps.list"),
            "[Default Applications]\ntext/html=firefox.desktop\n"
            "x-scheme-handler/quorvella=org.quorvella.test-url-handler.desktop\n\n"
            "[Added Associations]\nx-scheme-handler/quorvella=old.desktop;\n");
  // Registering on every start changes nothing more.
  ASSERT_TRUE(deep_link_->register_url_schemes());
  EXPECT_NE(read_text(env_.config() / "mimeapps.list").find("text/html=firefox.desktop"), std::string::npos);
}

// A dotfile manager's link: written through to its target, which keeps its mode; a start that
// changes nothing writes nothing (the file is the same file afterwards).
TEST_F(DeepLinkTest, RegistrationWritesThroughALinkKeepsTheModeAndOnlyWritesChanges) {
  const fs::path target = env_.root() / "dotfiles/mimeapps.list";
  write_text(target, "[Default Applications]\ntext/html=firefox.desktop\n");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(env_.config());
  // The config file is a relative link into a dotfiles folder, as a dotfile manager would leave
  // it.
  fs::create_symlink("../../dotfiles/mimeapps.list", env_.config() / "mimeapps.list");
  start(Json::parse(R"({"desktop": {"schemes": ["quorvella"]}})"));
  ASSERT_TRUE(deep_link_->register_url_schemes());

  EXPECT_TRUE(fs::is_symlink(env_.config() / "mimeapps.list"));
  EXPECT_EQ(read_text(target),
            "[Default Applications]\ntext/html=firefox.desktop\n"
            "x-scheme-handler/quorvella=org.quorvella.test-url-handler.desktop\n");
  // The written target keeps owner read and write only, and the link stays a link.
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  struct stat before {
  }, after{};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);
  const fs::path handler = env_.applications() / "org.quorvella.test-url-handler.desktop";
  struct stat handler_before {
  }, handler_after{};
  ASSERT_EQ(::stat(handler.c_str(), &handler_before), 0);
  ASSERT_TRUE(deep_link_->register_url_schemes());
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  ASSERT_EQ(::stat(handler.c_str(), &handler_after), 0);
  // The same inode on a second registration shows that neither the list nor the handler entry was
  // replaced.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(handler_before.st_ino, handler_after.st_ino);
  EXPECT_TRUE(fs::is_symlink(env_.config() / "mimeapps.list"));

  // A loop of links is an error, not a hang, and nothing is written.
  fs::remove(env_.config() / "mimeapps.list");
  // A link to itself makes registration fail, and the link is left in place.
  fs::create_symlink("mimeapps.list", env_.config() / "mimeapps.list");
  EXPECT_FALSE(deep_link_->register_url_schemes());
  EXPECT_TRUE(fs::is_symlink(env_.config() / "mimeapps.list"));
}

TEST_F(DeepLinkTest, ALoneLinkOfAConfiguredSchemeIsRecordedAndAnnounced) {
  // With "desktop" given as a list of entries, the schemes of all entries count.
  start(Json::parse(R"({"desktop": [{"schemes": ["other"]}, {"schemes": ["quorvella"]}]})"));
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> announced;
  };
  // Traced from the cases: only a single argument after the program, which is a link of a
  // configured scheme, is taken. The scheme is lower-cased while the rest keeps its case. It is
  // announced as a one-element array and kept as current(). Extra arguments, an unconfigured
  // scheme and text that is no link are all ignored.
  const Case cases[] = {
      {{"/q", "quorvella://chat/1?a=1#x"}, "quorvella://chat/1?a=1#x"},
      {{"/q", "QUORVELLA://Chat/1"}, "quorvella://Chat/1"},
      {{"/q", "other:thing"}, "other:thing"},
      {{"/q"}, std::nullopt},
      {{"/q", "--x", "quorvella://chat/1"}, std::nullopt},
      {{"/q", "quorvella://chat/1", "--x"}, std::nullopt},
      {{"/q", "https://quorvella.ru/chat"}, std::nullopt},
      {{"/q", "not a link"}, std::nullopt},
  };
  for (const auto& c : cases) {
    announced_.clear();
    deep_link_->handle_launch_arguments(c.args);
    if (c.announced) {
      ASSERT_EQ(announced_.size(), 1u) << *c.announced;
      EXPECT_EQ(announced_[0], Json::array({*c.announced}));
      EXPECT_EQ(deep_link_->current(), c.announced);
    } else {
      EXPECT_TRUE(announced_.empty()) << c.args.size();
    }
  }
}

TEST_F(DeepLinkTest, TheProgramsOwnLinkIsRecordedAtStartBeforeAnyListener) {
  // The launch link is in current() as soon as start() returns. The listener added afterwards has
  // seen nothing.
  start(Json::parse(R"({"desktop": {"schemes": ["quorvella"]}})"), {"/q", "quorvella://chat/5"});
  EXPECT_EQ(deep_link_->current(), "quorvella://chat/5");
  EXPECT_TRUE(announced_.empty());
}

TEST_F(DeepLinkTest, WithoutSettingsNothingIsRegistered) {
  // Null settings give no schemes, and registering then succeeds without writing mimeapps.list.
  start(nullptr);
  EXPECT_TRUE(deep_link_->schemes().empty());
  EXPECT_TRUE(deep_link_->register_url_schemes());
  EXPECT_FALSE(fs::exists(env_.config() / "mimeapps.list"));
}

// mimeapps.list is kept whole, so one past the bound is refused, not cut short and written back.
TEST_F(DeepLinkTest, AMimeAppsListPastTheBoundIsLeftAsItIs) {
  // 2 << 20 '#' bytes is twice the 1048576-byte bound named in the error. The file must come back
  // unchanged.
  const std::string huge = "[Default Applications]\n" + std::string(2 << 20, '#') + "\n";
  write_text(env_.config() / "mimeapps.list", huge);
  start(Json::parse(R"({"desktop": {"schemes": ["quorvella"]}})"));
  auto registered = deep_link_->register_url_schemes();
  ASSERT_FALSE(registered);
  EXPECT_NE(registered.error().find("larger than 1048576 bytes"), std::string::npos) << registered.error();
  EXPECT_EQ(read_text(env_.config() / "mimeapps.list"), huge);
}

}  // namespace
}  // namespace qv::components
