#include "platform/desktop/input/virtual_keys.h"

#include <X11/keysym.h>

namespace qv::desktop::input {

using namespace qv::win;

uint32_t virtual_key_from_keysym(uint32_t keysym) {
  if (keysym >= XK_a && keysym <= XK_z) return keysym - XK_a + 'A';
  if (keysym >= XK_A && keysym <= XK_Z) return keysym;
  if (keysym >= XK_0 && keysym <= XK_9) return keysym;
  if (keysym >= XK_F1 && keysym <= XK_F24) return VK_F1 + (keysym - XK_F1);
  if (keysym >= XK_KP_0 && keysym <= XK_KP_9) return VK_NUMPAD0 + (keysym - XK_KP_0);
  switch (keysym) {
    case XK_space: return VK_SPACE;
    case XK_Tab:
    case XK_ISO_Left_Tab: return VK_TAB;
    case XK_Return: return VK_RETURN;
    case XK_Escape: return VK_ESCAPE;
    case XK_BackSpace: return VK_BACK;
    case XK_Caps_Lock: return VK_CAPITAL;
    case XK_Shift_L: return VK_LSHIFT;
    case XK_Shift_R: return VK_RSHIFT;
    case XK_Control_L: return VK_LCONTROL;
    case XK_Control_R: return VK_RCONTROL;
    case XK_Alt_L:
    case XK_Meta_L: return VK_LMENU;
    case XK_Alt_R:
    case XK_Meta_R:
    case XK_ISO_Level3_Shift:  // AltGr
    case XK_Mode_switch: return VK_RMENU;
    case XK_Super_L: return VK_LWIN;
    case XK_Super_R: return VK_RWIN;
    case XK_Menu: return VK_APPS;
    case XK_Insert: return VK_INSERT;
    case XK_Delete: return VK_DELETE;
    case XK_Home: return VK_HOME;
    case XK_End: return VK_END;
    case XK_Prior: return VK_PRIOR;
    case XK_Next: return VK_NEXT;
    case XK_Left: return VK_LEFT;
    case XK_Up: return VK_UP;
    case XK_Right: return VK_RIGHT;
    case XK_Down: return VK_DOWN;
    case XK_Print:
    case XK_Sys_Req: return VK_SNAPSHOT;
    case XK_Scroll_Lock: return VK_SCROLL;
    case XK_Pause:
    case XK_Break: return VK_PAUSE;
    case XK_Num_Lock: return VK_NUMLOCK;
    case XK_Help: return VK_HELP;
    // The keypad without Num Lock: the navigation keys' codes, as Windows gives them.
    case XK_KP_Insert: return VK_INSERT;
    case XK_KP_Delete: return VK_DELETE;
    case XK_KP_Home: return VK_HOME;
    case XK_KP_End: return VK_END;
    case XK_KP_Prior: return VK_PRIOR;
    case XK_KP_Next: return VK_NEXT;
    case XK_KP_Left: return VK_LEFT;
    case XK_KP_Up: return VK_UP;
    case XK_KP_Right: return VK_RIGHT;
    case XK_KP_Down: return VK_DOWN;
    case XK_KP_Begin: return VK_CLEAR;
    case XK_KP_Decimal: return VK_DECIMAL;
    case XK_KP_Separator: return VK_SEPARATOR;
    case XK_KP_Multiply: return VK_MULTIPLY;
    case XK_KP_Add: return VK_ADD;
    case XK_KP_Subtract: return VK_SUBTRACT;
    case XK_KP_Divide: return VK_DIVIDE;
    case XK_KP_Enter: return VK_RETURN;
    case XK_KP_Space: return VK_SPACE;
    case XK_KP_Tab: return VK_TAB;
    case XK_grave: return VK_OEM_3;
    case XK_minus: return VK_OEM_MINUS;
    case XK_equal: return VK_OEM_PLUS;
    case XK_bracketleft: return VK_OEM_4;
    case XK_bracketright: return VK_OEM_6;
    case XK_backslash: return VK_OEM_5;
    case XK_semicolon: return VK_OEM_1;
    case XK_apostrophe: return VK_OEM_7;
    case XK_comma: return VK_OEM_COMMA;
    case XK_period: return VK_OEM_PERIOD;
    case XK_slash: return VK_OEM_2;
    case XK_less: return VK_OEM_102;
    default: return 0;
  }
}

bool is_keypad_navigation_keysym(uint32_t keysym) {
  switch (keysym) {
    case XK_KP_Insert:
    case XK_KP_Delete:
    case XK_KP_Home:
    case XK_KP_End:
    case XK_KP_Prior:
    case XK_KP_Next:
    case XK_KP_Left:
    case XK_KP_Up:
    case XK_KP_Right:
    case XK_KP_Down:
    case XK_KP_Begin:
      return true;
    default:
      return false;
  }
}

}  // namespace qv::desktop::input
