#include "platform/desktop/input/global_shortcuts_portal.h"
#include "src/ptt/ptt.h"

namespace qv::ptt {

namespace {
constinit PushToTalkState state;
}  // namespace

PushToTalkState& push_to_talk_state() { return state; }

webshell::Json to_json(const PttState& ptt) { return webshell::Json{{"pressed", ptt.pressed}}; }

[[nodiscard]] webshell::Result<> desktop_ptt_configure(const webshell::ShellHandle& shell, std::string_view key,
                                                       bool enabled) {
  uint32_t code = ptt_key_from_name(key);
  state.key_code.store(code);
  state.enabled.store(enabled);
  // Where the desktop binds global shortcuts (a Wayland session), the key is bound there too.
  desktop::input::set_global_shortcut_key(enabled ? code : 0);
  // A key held now would never see its release reported: report it here, once.
  if (state.pressed.exchange(false)) (void)shell.emit_event(kPttStateEvent, to_json(PttState{false}), kPttEmit);
  return {};
}

}  // namespace qv::ptt
