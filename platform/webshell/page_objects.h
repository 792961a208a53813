// The objects pages make through the image, menu and tray command areas, and the resource table
// that names them to pages: every object a page makes gets a resource id (a positive number, never
// reused) owned by the web view that made it. Menus hold their items and icons, tray icons their
// image and menu, installed menus the menu: an object lives while anything holds it, and whatever a
// page made goes when the page's document goes (navigation, reload, the window's end).
//
// Main thread only, like the command areas that use it.
#pragma once

#include "platform/webshell/backend.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qv::webshell {

class ShellCore;

struct PageImage {
  RgbaImage image;
};

// A menu, or one item of a menu. A submenu is an item with entries of its own.
struct PageMenuEntry {
  enum class Kind { Menu, Normal, Check, Icon, Predefined, Submenu };
  Kind kind = Kind::Normal;
  uint64_t uid = 0;   // the backend's name for it (PageMenuNode::uid)
  std::string id;     // the page's name for it (its activation event carries it)
  std::string owner;  // the web view that made it
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<std::string> accelerator;
  std::shared_ptr<PageImage> icon;
  std::string predefined;  // what a predefined item does ("copy", "close_window", "separator", ...)
  std::vector<std::shared_ptr<PageMenuEntry>> children;  // of a menu or submenu

  bool holds_entries() const { return kind == Kind::Menu || kind == Kind::Submenu; }
  // Whether `other` is this entry or inside it (a menu must not come to contain itself).
  bool contains(const PageMenuEntry* other) const;
};

struct PageTray {
  std::string id;
  std::string owner;
  std::shared_ptr<PageImage> icon;
  std::shared_ptr<PageMenuEntry> menu;
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
  bool visible = true;
  bool menu_on_left_click = true;
  bool icon_as_template = false;  // no meaning on Linux; remembered
  std::optional<std::string> temp_dir;
};

enum class ResourceKind { Image, Menu, MenuItem, TrayIcon };

using PageObject = std::variant<std::shared_ptr<PageImage>, std::shared_ptr<PageMenuEntry>, std::shared_ptr<PageTray>>;

// Resource ids by owner. The four refusals: "resource id <rid> is invalid" (never given out),
// "... has been released", "... is <kind>, not <wanted kind>", "... belongs to another web view".
class ResourceTable {
 public:
  uint64_t add(const std::string& owner, PageObject object);
  // The object's id for `owner`, given anew when the page has released it (a menu's items listed).
  uint64_t id_for(const std::string& owner, const PageObject& object);
  [[nodiscard]] Result<PageObject> find(uint64_t rid, const std::string& owner, ResourceKind kind) const;
  [[nodiscard]] Result<PageObject> take(uint64_t rid, const std::string& owner);
  std::vector<PageObject> take_all(const std::string& owner);
  size_t size() const { return entries_.size(); }

 private:
  [[nodiscard]] Result<const PageObject*> lookup(uint64_t rid, const std::string& owner) const;
  struct Entry {
    std::string owner;
    PageObject object;
  };
  uint64_t next_ = 1;
  std::map<uint64_t, Entry> entries_;
};

ResourceKind kind_of(const PageObject& object);
// "an image", "a menu", "a menu item", "a tray icon".
std::string_view kind_name(ResourceKind kind);

class PageObjects {
 public:
  ResourceTable& table() { return table_; }

  std::shared_ptr<PageMenuEntry> new_entry(PageMenuEntry::Kind kind, std::string owner);
  // The menu as the backend shows it.
  PageMenu render(const PageMenuEntry& menu) const;

  // Shows again the menu bars and tray menus that hold `changed` (a menu or an item).
  [[nodiscard]] Result<> refresh(ShellCore& core, const PageMenuEntry& changed);
  // Installs `menu` as a window's menu bar, or (label none) for every window of the program.
  [[nodiscard]] Result<> install_menu(ShellCore& core, const std::optional<std::string>& label,
                                      std::shared_ptr<PageMenuEntry> menu);
  // The menu bar a new window gets.
  std::optional<PageMenu> menu_for_new_window() const;

  // Tray icons by id (the program's own are not here).
  std::shared_ptr<PageTray> tray(const std::string& id) const;
  [[nodiscard]] Result<> show_tray(ShellCore& core, const std::shared_ptr<PageTray>& tray);
  // Called when the tray's resource goes: its icon leaves the tray.
  void drop_tray(ShellCore& core, const PageTray& tray);
  // Called for whatever a page releases.
  void released(ShellCore& core, const PageObject& object);

  // The page's document went (navigation, reload, its window's end): everything it made goes.
  void release_owner(ShellCore& core, const std::string& owner);
  // The window is gone: its menu bar with it.
  void forget_window(const std::string& label) { window_menus_.erase(label); }
  // A backend reports an activated item; `label` is the window whose menu it was ("" a tray's).
  void activate(ShellCore& core, uint64_t uid, const std::string& label);
  void clear();

 private:
  ResourceTable table_;
  uint64_t next_uid_ = 1;
  std::map<uint64_t, std::weak_ptr<PageMenuEntry>> entries_;
  std::map<std::string, std::shared_ptr<PageMenuEntry>> window_menus_;
  std::shared_ptr<PageMenuEntry> app_menu_;
  std::map<std::string, std::shared_ptr<PageTray>> trays_;
};

// The events pages receive for their objects.
inline constexpr std::string_view kMenuEvent = "menu:activated";  // {"id"}
inline constexpr std::string_view kTrayEvent = "tray:event";      // see scripts/README.md

}  // namespace qv::webshell
