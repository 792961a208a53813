// A private HOME and runtime folder for one test, so that desktop entries, mimeapps.list and the
// instance socket of the code under test never touch the real user's files.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace qv::testing {

class TempEnv {
 public:
  TempEnv() {
    char pattern[] = "/tmp/qv-app-test-XXXXXX";
    root_ = ::mkdtemp(pattern);
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(runtime());
    ::chmod(runtime().c_str(), 0700);
    save("HOME");
    save("XDG_RUNTIME_DIR");
    save("XDG_CONFIG_HOME");
    save("XDG_DATA_HOME");
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
  }
  ~TempEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempEnv(const TempEnv&) = delete;
  TempEnv& operator=(const TempEnv&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path runtime() const { return root_ / "run"; }
  std::filesystem::path config() const { return home() / ".config"; }
  std::filesystem::path applications() const { return home() / ".local/share/applications"; }

  // Sets an environment variable for the rest of this object's life.
  void set(const std::string& name, const std::string& value) {
    save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  // Puts `dir` in front of PATH for the rest of this object's life.
  void prepend_path(const std::filesystem::path& dir) {
    save("PATH");
    std::string path = dir.string();
    if (const char* old = std::getenv("PATH")) path += ":" + std::string(old);
    ::setenv("PATH", path.c_str(), 1);
  }

 private:
  void save(const std::string& name) {
    for (const auto& [saved, _] : saved_) {
      if (saved == name) return;
    }
    const char* value = std::getenv(name.c_str());
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }

  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace qv::testing
