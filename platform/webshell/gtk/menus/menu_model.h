// A menu as the backend shows it, in GTK menus and over dbusmenu alike: its entries numbered with ids
// that stay while the entry stays, compared by value (their own fields and their icon's digest),
// and what changed from one version of the menu to the next. Whoever shows the menu updates only
// what changed.
#pragma once

#include "platform/webshell/backend.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qv::webshell::gtk {

// One entry of a menu; id 0 is the root, a submenu holding the menu's entries.
struct MenuEntry {
  uint64_t uid = 0;
  PageMenuNode::Kind kind = PageMenuNode::Kind::Submenu;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<std::string> accelerator;
  std::shared_ptr<const RgbaImage> icon;  // none for a separator
  uint64_t icon_digest = 0;               // of `icon` (icons.h image_digest); 0 without one
  std::vector<int32_t> children;

  // Whether it shows as `other` does, its children apart.
  bool looks_like(const MenuEntry& other) const;
};

// What one new version of a menu changed.
struct MenuChanges {
  std::vector<int32_t> added;    // entries new to the menu, each before its children
  std::vector<int32_t> removed;  // entries gone
  std::vector<int32_t> changed;  // entries kept whose own look changed
  std::vector<int32_t> relaid;   // entries kept (the root among them) whose children changed
  // Icons (by digest) that the menu shows now and did not before, with an image of each, and those
  // it shows no more.
  std::vector<std::pair<uint64_t, std::shared_ptr<const RgbaImage>>> icons_shown;
  std::vector<uint64_t> icons_gone;
  size_t left_out = 0;  // entries of the menu left out for a later set()
  bool any() const { return !added.empty() || !removed.empty() || !changed.empty() || !relaid.empty(); }
};

class MenuModel {
 public:
  MenuModel();

  // Takes `menu` in place of the menu shown, changing only what differs. An entry keeps its id
  // while it stays: it is known by its uid, which of that uid's appearances it is (the same item
  // may be shown in several places) and its kind. An icon's digest is computed once for each image
  // the menu holds. At most `new_entries` entries are made new (the first in the order they are
  // shown, a submenu's entries after it); the others new to the menu, and the entries of a submenu
  // left out, are left out for a later set(): a menu too large to make at once is made a part at a
  // time, and the entries kept show in the order of the menu meanwhile.
  MenuChanges set(const PageMenu& menu, size_t new_entries = SIZE_MAX);

  // A check entry shows `checked` now (the toolkit toggled it as it was chosen): a later set()
  // compares with that.
  void shows_checked(int32_t id, bool checked);

  const MenuEntry* find(int32_t id) const;
  const MenuEntry& root() const { return entries_.at(0); }
  const std::unordered_map<int32_t, MenuEntry>& entries() const { return entries_; }

 private:
  struct Key {
    uint64_t uid = 0;
    uint32_t appearance = 0;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const { return std::hash<uint64_t>()(k.uid * 31 + k.appearance); }
  };
  struct Kept {
    Key key;
    uint32_t walk = 0;  // the last set() that found it
    uint32_t born = 0;  // the set() that made it
  };
  struct Image {
    uint64_t digest = 0;
    size_t uses = 0;
  };

  void walk(const PageMenu& nodes, int32_t parent, MenuChanges& changes);
  // Passes over entries left out, counting them and their uids' appearances.
  void leave_out(const PageMenuNode& node, MenuChanges& changes);
  // Takes `icon` into the entry's look; whether it shows differently from the one it had.
  bool take_icon(MenuEntry& e, const std::shared_ptr<const RgbaImage>& icon, MenuChanges& changes);
  // One use fewer of an image the menu held.
  void release(const RgbaImage* image, uint64_t digest, MenuChanges& changes);

  std::unordered_map<int32_t, MenuEntry> entries_;
  std::unordered_map<int32_t, Kept> kept_;
  std::unordered_map<Key, int32_t, KeyHash> ids_;
  std::unordered_map<uint64_t, uint32_t> appearances_;  // of each uid in the walk under way
  uint32_t walk_ = 0;
  size_t room_ = 0;  // entries the walk under way may still make new
  int32_t next_id_ = 1;
  // The images the entries hold (an image does not change while it is held), and each digest's uses.
  std::unordered_map<const RgbaImage*, Image> images_;
  std::unordered_map<uint64_t, size_t> digests_;
};

// A menu text as GTK and dbusmenu write labels: "&" marks the next character as the mnemonic ("&&"
// is a plain "&"), written "_"; a plain "_" is written doubled.
std::string mnemonic_label(std::string_view text);

}  // namespace qv::webshell::gtk
