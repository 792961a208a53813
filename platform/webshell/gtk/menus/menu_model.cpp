// Menu entries with lasting ids, compared by value (see menu_model.h).
#include "platform/webshell/gtk/menus/menu_model.h"

#include "platform/webshell/gtk/icons.h"

#include <algorithm>
#include <climits>

namespace qv::webshell::gtk {

bool MenuEntry::looks_like(const MenuEntry& other) const {
  return uid == other.uid && kind == other.kind && text == other.text && enabled == other.enabled &&
         checked == other.checked && accelerator == other.accelerator && bool(icon) == bool(other.icon) &&
         icon_digest == other.icon_digest;
}

namespace {

size_t count_nodes(const PageMenu& nodes) {
  size_t n = nodes.size();
  for (const auto& node : nodes) n += count_nodes(node.children);
  return n;
}

// Sets `field` to `value`; whether it was different.
template <class T>
bool assign(T& field, const T& value) {
  if (field == value) return false;
  field = value;
  return true;
}

}  // namespace

MenuModel::MenuModel() { entries_[0] = MenuEntry{}; }

const MenuEntry* MenuModel::find(int32_t id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second;
}

void MenuModel::shows_checked(int32_t id, bool checked) {
  if (auto it = entries_.find(id); it != entries_.end()) it->second.checked = checked;
}

bool MenuModel::take_icon(MenuEntry& e, const std::shared_ptr<const RgbaImage>& icon, MenuChanges& changes) {
  if (e.icon == icon) return false;
  const bool had = bool(e.icon);
  const uint64_t before = e.icon_digest;
  // The new image is taken before the old one goes, so a digest both show is never gone between.
  const std::shared_ptr<const RgbaImage> old = std::move(e.icon);
  e.icon = icon;
  e.icon_digest = 0;
  if (icon) {
    auto [image, fresh] = images_.try_emplace(icon.get());
    if (fresh) image->second.digest = image_digest(*icon);
    ++image->second.uses;
    e.icon_digest = image->second.digest;
    if (digests_[e.icon_digest]++ == 0) changes.icons_shown.emplace_back(e.icon_digest, icon);
  }
  if (old) release(old.get(), before, changes);
  return had != bool(icon) || e.icon_digest != before;
}

void MenuModel::release(const RgbaImage* image, uint64_t digest, MenuChanges& changes) {
  if (auto it = images_.find(image); --it->second.uses == 0) images_.erase(it);
  if (auto it = digests_.find(digest); --it->second == 0) {
    digests_.erase(it);
    changes.icons_gone.push_back(digest);
  }
}

void MenuModel::leave_out(const PageMenuNode& node, MenuChanges& changes) {
  ++appearances_[node.uid];
  ++changes.left_out;
  for (const PageMenuNode& child : node.children) leave_out(child, changes);
}

void MenuModel::walk(const PageMenu& nodes, int32_t parent, MenuChanges& changes) {
  std::vector<int32_t> children;
  children.reserve(nodes.size());
  for (const PageMenuNode& node : nodes) {
    const Key key{node.uid, appearances_[node.uid]++};
    int32_t id = 0;
    auto known = ids_.find(key);
    if (known != ids_.end() && entries_.at(known->second).kind == node.kind) {
      id = known->second;
    } else if (room_ == 0) {
      for (const PageMenuNode& child : node.children) leave_out(child, changes);
      ++changes.left_out;
      continue;
    } else {
      --room_;
      // New, or of another kind than the entry it was (which goes).
      id = next_id_++;
      ids_[key] = id;
      MenuEntry& made = entries_[id];
      made.uid = node.uid;
      made.kind = node.kind;
      kept_[id] = Kept{key, walk_, walk_};
      changes.added.push_back(id);
    }
    Kept& kept = kept_.at(id);
    kept.walk = walk_;
    const bool added = kept.born == walk_;
    MenuEntry& e = entries_.at(id);  // references into the map stay valid as it grows
    bool differs = assign(e.text, node.text);
    differs |= assign(e.enabled, node.enabled);
    differs |= assign(e.checked, node.checked);
    differs |= assign(e.accelerator, node.accelerator);
    const bool with_icon = node.icon && node.kind != PageMenuNode::Kind::Separator;
    differs |= take_icon(e, with_icon ? node.icon : nullptr, changes);
    if (differs && !added) changes.changed.push_back(id);
    if (node.kind == PageMenuNode::Kind::Submenu) walk(node.children, id, changes);
    children.push_back(id);
  }
  MenuEntry& p = entries_.at(parent);
  if (p.children != children) {
    // An entry added now is laid out with its children; a kept one is laid out again.
    if (parent == 0 || kept_.at(parent).born != walk_) changes.relaid.push_back(parent);
    p.children = std::move(children);
  }
}

MenuChanges MenuModel::set(const PageMenu& menu, size_t new_entries) {
  MenuChanges changes;
  // Ids are never reused while the menu lives; should they run out, every entry is numbered anew.
  if (size_t(next_id_) > size_t(INT32_MAX) - count_nodes(menu)) {
    for (auto& [id, e] : entries_) {
      if (id == 0) continue;
      if (e.icon) release(e.icon.get(), e.icon_digest, changes);
      changes.removed.push_back(id);
    }
    std::erase_if(entries_, [](const auto& e) { return e.first != 0; });
    entries_.at(0).children.clear();
    kept_.clear();
    ids_.clear();
    next_id_ = 1;
  }
  ++walk_;
  appearances_.clear();
  room_ = new_entries;
  walk(menu, 0, changes);
  // What the walk did not find goes.
  for (auto it = kept_.begin(); it != kept_.end();) {
    if (it->second.walk == walk_) {
      ++it;
      continue;
    }
    const int32_t id = it->first;
    if (auto known = ids_.find(it->second.key); known != ids_.end() && known->second == id) ids_.erase(known);
    if (const MenuEntry& e = entries_.at(id); e.icon) release(e.icon.get(), e.icon_digest, changes);
    entries_.erase(id);
    changes.removed.push_back(id);
    it = kept_.erase(it);
  }
  // A digest one entry gave up and another took up (the same picture in a new image) stays shown.
  if (!changes.icons_gone.empty() && !changes.icons_shown.empty()) {
    std::unordered_map<uint64_t, size_t> gone;
    for (uint64_t digest : changes.icons_gone) ++gone[digest];
    std::erase_if(changes.icons_shown, [&](const auto& shown) {
      auto it = gone.find(shown.first);
      if (it == gone.end() || it->second == 0) return false;
      --it->second;
      return true;
    });
    changes.icons_gone.clear();
    for (const auto& [digest, n] : gone) changes.icons_gone.insert(changes.icons_gone.end(), n, digest);
  }
  return changes;
}

std::string mnemonic_label(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '&' && i + 1 < text.size()) {
      ++i;
      if (text[i] != '&') out += '_';
      out += text[i] == '_' ? "__" : std::string(1, text[i]);
      continue;
    }
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

}  // namespace qv::webshell::gtk
