// Push-to-talk started on a headless shell, with the "desktop-ptt-state" reports its host
// listener receives from the hook thread, for tests that press keys on the X display.
#pragma once

#include "platform/webshell/headless/test_shell.h"
#include "src/ptt/ptt.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {

class PttReports {
 public:
  // Starts the shell and push-to-talk's hook thread (once per process, as the client does).
  static PttReports& start() {
    static PttReports reports;
    return reports;
  }

  bool started() const { return shell_ != nullptr; }
  const webshell::ShellHandle& shell() const { return *shell_; }

  bool configure(std::string_view name, bool enabled) const {
    return qv::ptt::desktop_ptt_configure(*shell_, name, enabled).has_value();
  }

  // Waits for `count` reports (pressed true / false), then `settle` longer for any that should
  // not be there; gives them all.
  std::vector<bool> take(size_t count, std::chrono::milliseconds settle = std::chrono::milliseconds(150),
                         std::chrono::milliseconds wait = std::chrono::seconds(3)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, wait, [&] { return reports_.size() >= count; });
    changed_.wait_for(lock, settle, [&] { return reports_.size() > count; });
    return std::exchange(reports_, {});
  }

 private:
  PttReports() {
    if (!test_shell_.start()) return;
    shell_ = &test_shell_.shell();
    shell_->listen_event(std::string(qv::ptt::kPttStateEvent), [this](const webshell::Event& e) {
      std::lock_guard lock(mutex_);
      reports_.push_back(e.payload.at("pressed").get<bool>());
      changed_.notify_all();
    });
    qv::ptt::start_push_to_talk(*shell_);
  }

  webshell::headless::TestShell test_shell_;
  const webshell::ShellHandle* shell_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> reports_;
};

}  // namespace qv::test
