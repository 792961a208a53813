#pragma once
// Making the application context at start-up: on a thread of its own with an 8 MiB stack and a
// fixed name, which the caller waits for.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "src/config/app_context.h"

namespace qv::config {

// The thread's name in failure reports; the kernel keeps only its first 15 bytes.
inline constexpr std::string_view kContextThreadName = "quorvella-app-context";
inline constexpr std::size_t kContextThreadStackSize = 8 * 1024 * 1024;

// The line written when the build failed, after the thread's own report.
inline constexpr std::string_view kContextFailedLine = "generated context panicked during creation";

// Starts the context-creation thread with `assets`, waits for it and returns its context. The
// error is the line to write before ending with exit code 101: "unable to create thread with
// 8MiB stack: <reason>" when the thread cannot start, kContextFailedLine when the build failed
// (whose report the thread has already written).
[[nodiscard]] std::expected<AppContext, std::string> run_context_thread(AssetTable assets,
                                                                        const ContextLiterals& literals = {});

// Prepares the asset table and runs the thread; on failure writes the line and ends the process
// at once with 101 (no static destructors).
AppContext create_app_context(const ContextLiterals& literals = {});

}  // namespace qv::config
