// "plugin:path|...": lexical path operations and the XDG directories.
#include "tests/unit/platform/webshell/shell_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace qv::webshell {
namespace {

using headless::TestShell;
using testing::answer_of;
using testing::configured;

// Each test gets its own home under the temp directory, with a user-dirs.dirs file under conf, and
// points the XDG variables at it before the shell starts.
class PathCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run at once from sharing one home.
    home = std::filesystem::temp_directory_path() / ("qv-path-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home / "conf");
    // The download entry is relative to $HOME and the music entry is absolute, so the "download"
    // and "audio" cases check both forms.
    std::ofstream(home / "conf" / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                    << "XDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n"
                                                    << "XDG_MUSIC_DIR=\"/srv/music\"\n";
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "conf").c_str(), 1);
    ::setenv("XDG_DATA_HOME", "relative/is/ignored", 1);
    ::unsetenv("XDG_CACHE_HOME");
    ::unsetenv("XDG_RUNTIME_DIR");
    t.context().windows = {configured("main")};
    // Relative paths in "resolve" start from this working directory, so "x" and then "../y" give
    // "/work/dir/y".
    t.builder().launch_args({"quorvella"}, "/work/dir");
    ASSERT_TRUE(t.start());
  }
  void TearDown() override { std::filesystem::remove_all(home); }
  // Sends the command from window "main" and returns its answer text: the result's JSON on
  // success, or "error: " followed by the message.
  std::string path(std::string command, Json args) {
    return answer_of(t.invoke("main", "plugin:path|" + command, args));
  }

  std::filesystem::path home;
  TestShell t;
};

// Join and normalize collapse "." and ".." without touching the disk. An absolute part restarts a
// join, and empty input gives ".". extname returns only the last extension, without its dot.
// basename ignores a trailing slash and strips "ext" when it is given.
TEST_F(PathCommands, LexicalOperations) {
  struct Case {
    std::string command;
    Json args;
    std::string answer;
  };
  const Case cases[] = {
      {"join", Json{{"paths", {"a", "b/../c", "d/"}}}, R"("a/c/d")"},
      {"join", Json{{"paths", {"a", "/abs", "x"}}}, R"("/abs/x")"},
      {"join", Json{{"paths", Json::array()}}, R"(".")"},
      {"join", Json{{"paths", {"a", 1}}}, R"(error: command join: argument "paths" must be an array of strings)"},
      {"resolve", Json{{"paths", {"x", "../y"}}}, R"("/work/dir/y")"},
      {"resolve", Json{{"paths", {"/etc", "hosts"}}}, R"("/etc/hosts")"},
      {"normalize", Json{{"path", "/a/./b//c/../"}}, R"("/a/b")"},
      {"normalize", Json{{"path", ""}}, R"(".")"},
      {"dirname", Json{{"path", "/a/b/c.txt"}}, R"("/a/b")"},
      {"dirname", Json{{"path", "c.txt"}}, R"(".")"},
      {"extname", Json{{"path", "/a/b.tar.gz"}}, R"("gz")"},
      {"extname", Json{{"path", "/a/b"}}, R"("")"},
      {"basename", Json{{"path", "/a/b.txt/"}}, R"("b.txt")"},
      {"basename", Json{{"path", "/a/b.txt"}, {"ext", ".txt"}}, R"("b")"},
      {"is_absolute", Json{{"path", "/a"}}, "true"},
      {"is_absolute", Json{{"path", "a"}}, "false"},
      {"is_absolute", Json::object(), R"(error: command is_absolute: argument "path" must be a string)"},
  };
  // The dumped arguments tell apart the cases that share one command.
  for (const auto& c : cases) EXPECT_EQ(path(c.command, c.args), c.answer) << c.command << " " << c.args.dump();
}

// Config comes from XDG_CONFIG_HOME; data and cache fall back to home/.local/share and
// home/.cache. The user-dirs entries are read with $HOME expanded, and video, which the file
// lacks, falls back to home/Videos. The app directories append the app identifier, and appData
// resolves its "path" lexically.
TEST_F(PathCommands, DirectoriesFollowTheXdgRules) {
  const std::string h = home.string();
  struct Case {
    Json args;
    std::string answer;
  };
  const Case cases[] = {
      {Json{{"directory", "home"}}, Json(h).dump()},
      {Json{{"directory", "config"}}, Json(h + "/conf").dump()},
      {Json{{"directory", "data"}}, Json(h + "/.local/share").dump()},  // a relative XDG value is ignored
      {Json{{"directory", "cache"}}, Json(h + "/.cache").dump()},
      {Json{{"directory", "download"}}, Json(h + "/Загрузки").dump()},
      {Json{{"directory", "audio"}}, R"("/srv/music")"},
      {Json{{"directory", "video"}}, Json(h + "/Videos").dump()},
      {Json{{"directory", "appConfig"}}, Json(h + "/conf/org.quorvella.test").dump()},
      {Json{{"directory", "appLog"}}, Json(h + "/.local/state/org.quorvella.test/logs").dump()},
      {Json{{"directory", "appData"}, {"path", "db/../x.json"}},
       Json(h + "/.local/share/org.quorvella.test/x.json").dump()},
      {Json{{"directory", "runtime"}}, "error: the runtime directory is unknown (XDG_RUNTIME_DIR is not set)"},
      {Json{{"directory", "Home"}}, R"(error: unknown directory "Home")"},
      {Json{{"directory", 3}}, R"(error: command resolve_directory: argument "directory" must be a string)"},
  };
  for (const auto& c : cases) EXPECT_EQ(path("resolve_directory", c.args), c.answer) << c.args.dump();
}

}  // namespace
}  // namespace qv::webshell
