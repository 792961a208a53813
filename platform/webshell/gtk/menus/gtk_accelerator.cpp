// Accelerators as GTK keys and modifiers (see gtk_accelerator.h).
#include "platform/webshell/gtk/menus/gtk_accelerator.h"

#include "platform/webshell/accelerator.h"

namespace qv::webshell::gtk {

// Turns accelerator text into a GDK keyval and modifier mask by way of parse_accelerator, whose
// error is passed on unchanged.
Result<std::pair<guint, GdkModifierType>> gtk_accelerator(std::string_view text) {
  auto parsed = parse_accelerator(text);
  if (!parsed) return std::unexpected(parsed.error());
  guint mods = 0;
  if (parsed->modifiers & Accelerator::kControl) mods |= GDK_CONTROL_MASK;
  if (parsed->modifiers & Accelerator::kShift) mods |= GDK_SHIFT_MASK;
  if (parsed->modifiers & Accelerator::kAlt) mods |= GDK_MOD1_MASK;
  if (parsed->modifiers & Accelerator::kSuper) mods |= GDK_SUPER_MASK;
  const std::string& key = parsed->key;
  // A one-character key is taken as a single byte (the unsigned cast keeps bytes above 127 from
  // going negative); longer keys are looked up by GDK key name.
  const guint keyval = key.size() == 1 ? gdk_unicode_to_keyval(gunichar(static_cast<unsigned char>(key[0])))
                                       : gdk_keyval_from_name(key.c_str());
  // Either value means GDK has no usable key, so the error quotes both the whole text and the key.
  if (keyval == 0 || keyval == GDK_KEY_VoidSymbol)
    return std::unexpected("invalid accelerator \"" + std::string(text) + "\": unknown key \"" + key + "\"");
  return std::pair{keyval, GdkModifierType(mods)};
}

}  // namespace qv::webshell::gtk
