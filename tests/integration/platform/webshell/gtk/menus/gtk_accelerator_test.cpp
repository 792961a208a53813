// Accelerators as GTK keys and modifiers: the texts pages and the program write, and the refusals.
#include "platform/webshell/gtk/menus/gtk_accelerator.h"

#include <gtest/gtest.h>

namespace qv::webshell::gtk {
namespace {

TEST(GtkAccelerator, ParsesModifiersAndKeys) {
  struct Case {
    const char* text;
    guint key;
    guint mods;
  };
  // "CmdOrCtrl" maps to the Control mask, letters come back lowercase ("Q" gives GDK_KEY_q), names
  // match in any case, and in "Ctrl++" the final "+" is the key itself.
  const Case cases[] = {
      {"CmdOrCtrl+Q", GDK_KEY_q, GDK_CONTROL_MASK}, {"Ctrl+Shift+o", GDK_KEY_o, GDK_CONTROL_MASK | GDK_SHIFT_MASK},
      {"Alt+F4", GDK_KEY_F4, GDK_MOD1_MASK},        {"super+escape", GDK_KEY_Escape, GDK_SUPER_MASK},
      {"Ctrl++", GDK_KEY_plus, GDK_CONTROL_MASK},   {"F8", GDK_KEY_F8, 0},
  };
  for (const Case& c : cases) {
    auto a = gtk_accelerator(c.text);
    ASSERT_TRUE(a) << c.text << ": " << a.error();
    EXPECT_EQ(a->first, c.key) << c.text;
    // The modifiers are cast to guint so they compare with the expected mask.
    EXPECT_EQ(guint(a->second), c.mods) << c.text;
  }
  // Refused: empty text, a trailing "+" with no key, an unknown modifier, and an unknown key name.
  for (const char* bad : {"", "Ctrl+", "Hyper+Q", "Ctrl+NoSuchKey"}) {
    auto a = gtk_accelerator(bad);
    ASSERT_FALSE(a) << bad;
    EXPECT_TRUE(a.error().starts_with("invalid accelerator")) << a.error();
  }
}

}  // namespace
}  // namespace qv::webshell::gtk
