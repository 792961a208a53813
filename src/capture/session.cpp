#include "src/capture/capture.h"

#include <charconv>
#include <memory>

namespace qv::capture {

namespace {

// Only an optional sign, then one or more ASCII digits, within the signed 64-bit range.
std::optional<int64_t> parse_signed_decimal(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // from_chars takes a '-' but not a '+'.
  const char* first = text.front() == '+' ? text.data() + 1 : text.data();
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The session's side of the capture service: the frame path's routines on its thread.
class SessionHandler final : public desktop::FrameHandler {
 public:
  explicit SessionHandler(CaptureHandler handler) : handler_(std::move(handler)) {}
  Result<> on_frame(desktop::CaptureFrame& frame, desktop::StopControl& stop) override {
    return handle_capture_frame(handler_, frame, stop);
  }
  void on_closed() override { (void)handle_capture_closed(handler_); }
  bool superseded() const override { return capture_superseded(handler_); }

 private:
  CaptureHandler handler_;
};

}  // namespace

std::shared_ptr<CaptureState> capture_state(const ShellHandle& shell) {
  if (auto state = shell.get_state<CaptureState>()) return state;
  shell.manage_state(std::make_shared<CaptureState>());
  return shell.get_state<CaptureState>();
}

[[nodiscard]] Result<CaptureItem> parse_capture_source_id(std::string_view source_id) {
  constexpr std::string_view kWindow = "window:";
  constexpr std::string_view kMonitor = "monitor:";
  if (source_id.starts_with(kWindow)) {
    if (auto handle = parse_signed_decimal(source_id.substr(kWindow.size())))
      return CaptureItem{desktop::CaptureItemKind::Window, *handle};
    return std::unexpected("invalid window id");
  }
  if (source_id.starts_with(kMonitor)) {
    if (auto handle = parse_signed_decimal(source_id.substr(kMonitor.size())))
      return CaptureItem{desktop::CaptureItemKind::Monitor, *handle};
    return std::unexpected("invalid monitor id");
  }
  return std::unexpected("unknown capture source");
}

namespace {

// Supersedes the running session and builds the request for `source_id`.
[[nodiscard]] Result<desktop::CaptureRequest> capture_request(const ShellHandle& shell, std::string_view source_id) {
  // First of all: even a rejected start supersedes the running session.
  auto state = capture_state(shell);
  const uint64_t generation = state->advance();
  auto item = parse_capture_source_id(source_id);
  if (!item) return std::unexpected(std::move(item.error()));

  desktop::CaptureRequest request;
  request.kind = item->kind;
  request.handle = item->handle;
  request.make_handler =
      [data = CaptureStartData{shell, generation, std::move(state)}]() -> std::unique_ptr<desktop::FrameHandler> {
    return std::make_unique<SessionHandler>(create_capture_handler(data));
  };
  return request;
}

// The shell holds the sessions it started, so its teardown ends their threads.
std::shared_ptr<desktop::CaptureSessions> capture_sessions(const ShellHandle& shell) {
  if (auto sessions = shell.get_state<desktop::CaptureSessions>()) return sessions;
  shell.manage_state(std::make_shared<desktop::CaptureSessions>());
  return shell.get_state<desktop::CaptureSessions>();
}

}  // namespace

[[nodiscard]] Result<> desktop_capture_start(const ShellHandle& shell, std::string_view source_id) {
  auto request = capture_request(shell, source_id);
  if (!request) return std::unexpected(std::move(request.error()));
  return capture_sessions(shell)->start(std::move(*request));
}

void desktop_capture_start_async(const ShellHandle& shell, std::string_view source_id,
                                 std::function<void(Result<>)> done) {
  auto request = capture_request(shell, source_id);
  if (!request) return done(std::unexpected(std::move(request.error())));
  capture_sessions(shell)->start_async(std::move(*request), std::move(done));
}

}  // namespace qv::capture
