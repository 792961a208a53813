// The program's shell, assembled as run assembles it, on the headless backend with the real
// application context, in a private HOME.
#pragma once

#include "platform/webshell/headless/test_shell.h"
#include "src/config/app_context.h"
#include "src/config/build_values.h"
#include "src/shell/shell_context.h"
#include "src/shell/startup.h"
#include "tests/support/temp_env/temp_env.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace qv::testing {

class AppShellTest : public ::testing::Test {
 protected:
  static webshell::ShellContext app_context() {
    return shell::make_shell_context(config::build_app_context(config::make_asset_table()));
  }

  // Starts the assembled shell; `before` may change the context or make backend operations fail.
  webshell::Result<webshell::ShellHandle> start(
      std::vector<std::string> args = {"/usr/bin/quorvella"},
      const std::function<void(webshell::headless::TestShell&)>& before = {}) {
    shell_ = std::make_unique<webshell::headless::TestShell>(app_context());
    shell::assemble_shell(shell_->builder());
    shell_->builder().launch_args(std::move(args), "/");
    if (before) before(*shell_);
    return shell_->start();
  }

  webshell::headless::TestShell& t() { return *shell_; }
  webshell::headless::HeadlessBackend& backend() { return shell_->backend(); }
  const webshell::ShellHandle& handle() { return shell_->shell(); }
  webshell::headless::WindowRecord window(const std::string& label) { return backend().window(label).value(); }
  std::string origin() const { return std::string(config::service_origin()); }

  TempEnv env_;
  std::unique_ptr<webshell::headless::TestShell> shell_;
};

}  // namespace qv::testing
