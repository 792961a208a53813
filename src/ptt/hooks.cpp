#include "platform/desktop/input/low_level_hooks.h"
#include "platform/desktop/input/virtual_keys.h"
#include "src/ptt/ptt.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <initializer_list>
#include <optional>
#include <string>

namespace qv::ptt {

using namespace qv::win;
namespace input = qv::desktop::input;

namespace {

// The reported change goes out through the handle kept at start; without one the swap stands.
void report(bool pressed) {
  if (const webshell::ShellHandle* shell = push_to_talk_state().shell.get())
    (void)shell->emit_event(kPttStateEvent, to_json(PttState{pressed}), kPttEmit);
}

// Swaps `pressed` to the new state and reports only a change, so repeats and a release whose
// press was not seen say nothing, and a concurrent configure never reports the same change.
void set_pressed(bool pressed) {
  if (push_to_talk_state().pressed.exchange(pressed) != pressed) report(pressed);
}

// What a message says of its key or button: held (true), released (false), or nothing.
std::optional<bool> announced_state(WPARAM message, std::initializer_list<WPARAM> downs,
                                    std::initializer_list<WPARAM> ups) {
  if (std::ranges::find(downs, message) != downs.end()) return true;
  if (std::ranges::find(ups, message) != ups.end()) return false;
  return std::nullopt;
}

// A failure inside a hook procedure must not go back into the input system: it ends the process.
[[noreturn]] void hook_failed(const char* what) {
  std::fprintf(stderr, "%s: hook procedure failed: %s\n", std::string(kPttThreadName).c_str(), what);
  std::abort();
}

template <class F>
void guarded(F&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    hook_failed(e.what());
  } catch (...) {
    hook_failed("unknown exception");
  }
}

// The mouse button code of a message: 4 middle, 5 first extra, 6 any other extra; 0 none.
uint32_t mouse_button_code(WPARAM message, const MSLLHOOKSTRUCT& data) {
  switch (message) {
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP: return VK_MBUTTON;
    case WM_XBUTTONDOWN:
    case WM_XBUTTONUP: return HIWORD(data.mouseData) == XBUTTON1 ? VK_XBUTTON1 : VK_XBUTTON2;
    default: return 0;
  }
}

}  // namespace

LRESULT ptt_keyboard_hook(int code, WPARAM wparam, LPARAM lparam) {
  PushToTalkState& state = push_to_talk_state();
  if (code >= 0 && state.enabled.load()) {
    const auto& data = *reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
    if (data.vkCode == state.key_code.load()) {
      if (auto held = announced_state(wparam, {WM_KEYDOWN, WM_SYSKEYDOWN}, {WM_KEYUP, WM_SYSKEYUP}))
        guarded([&] { set_pressed(*held); });
    }
  }
  return input::call_next_hook_ex(nullptr, code, wparam, lparam);
}

LRESULT ptt_mouse_hook(int code, WPARAM wparam, LPARAM lparam) {
  PushToTalkState& state = push_to_talk_state();
  if (code >= 0 && state.enabled.load()) {
    uint32_t key = state.key_code.load();
    const auto& data = *reinterpret_cast<const MSLLHOOKSTRUCT*>(lparam);
    if ((key == VK_MBUTTON || key == VK_XBUTTON1 || key == VK_XBUTTON2) && mouse_button_code(wparam, data) == key) {
      if (auto held = announced_state(wparam, {WM_MBUTTONDOWN, WM_XBUTTONDOWN}, {WM_MBUTTONUP, WM_XBUTTONUP}))
        guarded([&] { set_pressed(*held); });
    }
  }
  return input::call_next_hook_ex(nullptr, code, wparam, lparam);
}

void ptt_hook_thread() {
  input::HookHandle keyboard = input::set_windows_hook_ex(WH_KEYBOARD_LL, ptt_keyboard_hook);
  input::HookHandle mouse = input::set_windows_hook_ex(WH_MOUSE_LL, ptt_mouse_hook);
  if (!keyboard && !mouse) return;
  input::Message message;
  while (input::get_message(message) > 0) {
    input::translate_message(message);
    input::dispatch_message(message);
  }
  if (keyboard) input::unhook_windows_hook_ex(keyboard);
  if (mouse) input::unhook_windows_hook_ex(mouse);
}

PttHookThread::PttHookThread(platform::NamedThread thread, uint32_t thread_id)
    : thread_(std::move(thread)), thread_id_(thread_id) {}

PttHookThread::~PttHookThread() {
  // A thread whose hooks could not be installed has ended already and has no queue left.
  (void)input::post_thread_message(thread_id_, WM_QUIT, 0, 0);
  if (thread_.is_current()) {
    thread_.detach();  // the thread itself let go of the shell's last handle: it is ending
  } else {
    thread_.join();
  }
}

void start_push_to_talk(webshell::ShellHandle shell) {
  const webshell::ShellHandle owner = shell;
  // The first handle stays; a later one is released here.
  push_to_talk_state().shell.set(std::move(shell));
  std::promise<uint32_t> started;
  std::future<uint32_t> thread_id = started.get_future();
  // The key is reported the moment it goes down: on a busy machine the thread must not wait its
  // turn behind long runners, so it asks for short slices.
  auto thread = platform::start_named_thread(
      kPttThreadName, 0,
      [started = std::move(started)]() mutable {
        // The queue exists before anyone can post the quit message to it.
        started.set_value(input::get_current_thread_id());
        ptt_hook_thread();
      },
      platform::Scheduling::Prompt);
  // Without its thread push-to-talk stays silent for the rest of the process.
  if (!thread) return;
  const uint32_t id = thread_id.get();
  owner.manage_state(std::make_shared<PttHookThread>(*std::move(thread), id));
}

}  // namespace qv::ptt
