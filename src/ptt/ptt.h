// Push-to-talk: one key or mouse button, chosen by name from the page, watched on the whole
// desktop by global input hooks; every change between held and released reaches the pages as
// "desktop-ptt-state".
#pragma once

#include "platform/desktop/win_types.h"
#include "platform/thread/named_thread.h"
#include "platform/webshell/shell.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

namespace qv::ptt {

inline constexpr std::string_view kPttStateEvent = "desktop-ptt-state";
inline constexpr std::string_view kPttThreadName = "quorvella-global-ptt";

// The payload of "desktop-ptt-state".
struct PttState {
  bool pressed = false;
};
webshell::Json to_json(const PttState& state);
// A change of the key goes to pages ahead of what else waits for them (capture frames, say), and
// straight from the hook thread to the page's web process where the backend can: the page acts on
// it as soon as it can, however busy the main thread is.
inline constexpr webshell::EmitOptions kPttEmit{.first = true, .direct = true};

// A cell that takes one value and keeps it until the process ends (it is never destroyed, so the
// value outlives every shell's hook thread): later sets leave the first value in place. Readers
// that find it set may use the value from any thread.
template <class T>
class WriteOnce {
 public:
  constexpr WriteOnce() {}
  ~WriteOnce() {}
  WriteOnce(const WriteOnce&) = delete;
  WriteOnce& operator=(const WriteOnce&) = delete;

  // True when this call filled the cell.
  bool set(T value) {
    int expected = kEmpty;
    if (!state_.compare_exchange_strong(expected, kWriting, std::memory_order_acquire)) return false;
    std::construct_at(&storage_.value, std::move(value));
    state_.store(kSet, std::memory_order_release);
    return true;
  }
  const T* get() const { return state_.load(std::memory_order_acquire) == kSet ? &storage_.value : nullptr; }

 private:
  static constexpr int kEmpty = 0, kWriting = 1, kSet = 2;
  union Storage {
    constexpr Storage() : none{} {}
    ~Storage() {}
    char none;
    T value;
  };
  std::atomic<int> state_{kEmpty};
  Storage storage_;
};

// Shared by desktop_ptt_configure (main thread) and the hook procedures (hook thread) without a
// lock: three independent atomic words; only the swap on `pressed` decides who reports a change.
struct PushToTalkState {
  std::atomic<uint32_t> key_code{32};  // a Windows virtual-key code; 4, 5, 6 are mouse buttons
  std::atomic<bool> enabled{false};
  std::atomic<bool> pressed{false};
  WriteOnce<webshell::ShellHandle> shell;
};

// The process-wide instance.
PushToTalkState& push_to_talk_state();

// A key name as pages write it ("KeyV", "F5", "Mouse4", ...) to its virtual-key code; a name
// that matches no rule chooses the space bar (32).
uint32_t ptt_key_from_name(std::string_view name);

// Chooses the key and switches push-to-talk on or off. A key held at that moment is reported
// released (once) through `shell` before this returns. Never fails.
[[nodiscard]] webshell::Result<> desktop_ptt_configure(const webshell::ShellHandle& shell, std::string_view key,
                                                       bool enabled);

// The push-to-talk hook thread, held as the state of the shell that started it. Who ends it: the
// shell's teardown (ShellCore::shutdown, or the core's destruction) drops this state, whose
// destructor posts WM_QUIT to the thread and joins it, so no hook thread outlives its shell.
// The running client never tears its shell down: it ends with _Exit, before any static
// destructor could run beside the thread.
class PttHookThread {
 public:
  PttHookThread(platform::NamedThread thread, uint32_t thread_id);
  ~PttHookThread();
  PttHookThread(const PttHookThread&) = delete;
  PttHookThread& operator=(const PttHookThread&) = delete;

 private:
  platform::NamedThread thread_;
  uint32_t thread_id_;
};

// Keeps the first handle it is given, starts the hook thread and hands it to `shell`'s state
// (one per shell). Reports nothing.
void start_push_to_talk(webshell::ShellHandle shell);

// The hook thread's body: installs both hooks and runs the thread's message loop.
void ptt_hook_thread();

// The low-level hook procedures: `lparam` points to a KBDLLHOOKSTRUCT / MSLLHOOKSTRUCT.
// They only watch: every event is passed on.
win::LRESULT ptt_keyboard_hook(int code, win::WPARAM wparam, win::LPARAM lparam);
win::LRESULT ptt_mouse_hook(int code, win::WPARAM wparam, win::LPARAM lparam);

}  // namespace qv::ptt
