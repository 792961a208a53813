/*
 * Runs app_context_thread_main on its own named thread with an 8 MiB stack and passes the context
 * back. A ThreadJob carries the assets and literals in and the result out, and the caller joins
 * before reading it. An empty result, left by any exception, or a thread that cannot start becomes
 * an error line, which create_app_context writes before exiting with 101.
 */
#include "src/config/context_thread.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "platform/thread/named_thread.h"
#include "src/config/build_failure.h"

namespace qv::config {
namespace {

struct ThreadJob {
  std::optional<AssetTable> assets;
  const ContextLiterals* literals = nullptr;
  std::optional<AppContext> result;
};

void write_report(std::string_view message) {
  const std::string report = failure_report(kContextThreadName, message);
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
}

void context_thread_entry(ThreadJob& job) {
  set_failure_thread_name(std::string(kContextThreadName));
  try {
    job.result.emplace(app_context_thread_main(*std::move(job.assets), *job.literals));
  } catch (const ContextBuildAborted&) {
    // The report is written; the unwinding has released what the build made.
  } catch (const std::exception& e) {
    // These exceptions did not pass through fail_build_step, so their report is written here with
    // their own message.
    write_report(e.what());
  } catch (...) {
    write_report("unknown failure");
  }
}

}  // namespace

std::expected<AppContext, std::string> run_context_thread(AssetTable assets, const ContextLiterals& literals) {
  ThreadJob job;
  job.assets.emplace(std::move(assets));
  job.literals = &literals;

  // The lambda holds job by reference, so job must outlive the thread; the join below ensures it
  // does.
  auto thread =
      platform::start_named_thread(kContextThreadName, kContextThreadStackSize, [&job] { context_thread_entry(job); });
  if (!thread) return std::unexpected("unable to create thread with 8MiB stack: " + thread.error());
  thread->join();
  if (!job.result) return std::unexpected(std::string(kContextFailedLine));
  return *std::move(job.result);
}

AppContext create_app_context(const ContextLiterals& literals) {
  AssetTable assets = make_asset_table();
  auto context = run_context_thread(std::move(assets), literals);
  if (!context) {
    const std::string line = context.error() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    // At once, like the other fatal paths: no static destructors, no further clean-up.
    std::_Exit(101);
  }
  return *std::move(context);
}

}  // namespace qv::config
