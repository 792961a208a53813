// The objects pages make through the image, menu and tray command areas, and the resource table
// that names them to pages: every object a page makes gets a resource id (a positive number, never
// reused) owned by the web view that made it. Menus hold their items and icons, tray icons their
// image and menu, installed menus the menu: an object lives while anything holds it, and whatever a
// page made goes when the page's document goes (navigation, reload, the window's end).
//
// What a page holds is counted against its limits (page_limits.h) by the objects themselves: each
// holds its share of its page's count while it lives, whoever holds it, so releasing resource ids
// frees no room while a menu or tray icon keeps the object, and an object that is gone holds none.
//
// Main thread only, like the command areas that use it.
#pragma once

#include "platform/webshell/backend.h"

#include <functional>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qv::webshell {

class CommandContext;

// What one page holds against its limits.
struct PageHoldings {
  size_t tray_icons = 0;
  size_t images = 0;
  uint64_t image_bytes = 0;  // decoded RGBA, the copies shown in menus and tray icons with it
  size_t menu_entries = 0;   // menus and items, and each place an item has in a menu
  PageHoldings& operator+=(const PageHoldings& more);
  PageHoldings& operator-=(const PageHoldings& less);
};

// One object's share of its page's holdings, held from begin() until the object is destroyed.
// Edits are undone by copying an object's fields back, so a copy holds nothing and assigning a
// copy's fields leaves the share where it is.
class Holding {
 public:
  Holding() = default;
  Holding(const Holding&) noexcept {}
  Holding& operator=(const Holding&) noexcept { return *this; }
  ~Holding();

  void begin(std::shared_ptr<PageHoldings> page, const PageHoldings& share);
  // The share changes (a menu's places as items come and go).
  void set(const PageHoldings& share);
  const PageHoldings& share() const { return share_; }

 private:
  std::shared_ptr<PageHoldings> page_;
  PageHoldings share_;
};

struct PageImage {
  std::shared_ptr<const RgbaImage> image;  // as the page made it
  std::shared_ptr<const RgbaImage> shown;  // what menus and tray icons show (icon_copy)
  Holding holding;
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
  Holding holding;

  bool holds_entries() const { return kind == Kind::Menu || kind == Kind::Submenu; }
  // Whether `other` is this entry or inside it (a menu must not come to contain itself). Each
  // submenu is walked once, however often it is placed.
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
  Holding holding;
};

enum class ResourceKind { Image, Menu, MenuItem, TrayIcon };

using PageObject = std::variant<std::shared_ptr<PageImage>, std::shared_ptr<PageMenuEntry>, std::shared_ptr<PageTray>>;

// Resource ids by owner. The four refusals: "resource id <rid> is invalid" (never given out),
// "... has been released", "... is <kind>, not <wanted kind>", "... belongs to another web view".
// An object has at most one id at a time.
class ResourceTable {
 public:
  // The object's id: the one it has, or a new one (for a new object, or one whose id the page has
  // released and that a menu's items list names again).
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
  std::map<const void*, uint64_t> ids_;  // each object's id
};

// The refusal of a call past one of a page's limits: "page limit reached: <what>".
std::string limit_reached(std::string_view what);

// Whether a menu of `entries` entries (its submenus unfolded), submenus nested `depth` deep, fits
// a tray icon (the page's or the program's), whose menu goes whole to a StatusNotifierItem host:
// refused past limits::kTrayMenuEntries with "the tray menu has <n> entries, at most 1000", past
// limits::kTrayMenuDepth with "the tray menu nests submenus <n> deep, at most 16".
[[nodiscard]] Result<> check_tray_menu(size_t entries, size_t depth);
[[nodiscard]] Result<> check_tray_menu(const PageMenu& menu);

ResourceKind kind_of(const PageObject& object);
// "an image", "a menu", "a menu item", "a tray icon".
std::string_view kind_name(ResourceKind kind);

class PageObjects {
 public:
  ResourceTable& table() { return table_; }

  // What the page `owner` holds now.
  PageHoldings holdings(const std::string& owner) const;
  // Refused with the limit's text when `more` beside what `owner` holds would pass a limit.
  [[nodiscard]] Result<> room_for(const std::string& owner, const PageHoldings& more) const;

  // New objects, each holding its share from the start; refused past a limit.
  [[nodiscard]] Result<std::shared_ptr<PageImage>> new_image(const std::string& owner, RgbaImage image);
  [[nodiscard]] Result<std::shared_ptr<PageMenuEntry>> new_entry(PageMenuEntry::Kind kind, const std::string& owner);
  [[nodiscard]] Result<std::shared_ptr<PageTray>> new_tray(const std::string& owner);
  // Brings the entry's share up to date after its children changed; refused (the share as it
  // was) when the new places pass the limit.
  [[nodiscard]] Result<> hold_children(PageMenuEntry& entry);

  // The menu as the backend shows it; refused when, its submenus unfolded, it has more than
  // kMenuEntriesPerPage entries.
  [[nodiscard]] Result<PageMenu> render(const PageMenuEntry& menu) const;

  // Edits a menu or menu item, or a tray icon, and shows the edit wherever the object is shown. A
  // refused edit (past a limit of the page, or refused by the backend) leaves the object as it was,
  // and shown as it was.
  [[nodiscard]] Result<> change(CommandContext& context, const std::shared_ptr<PageMenuEntry>& entry,
                                const std::function<void(PageMenuEntry&)>& edit);
  [[nodiscard]] Result<> change(CommandContext& context, const std::shared_ptr<PageTray>& tray,
                                const std::function<void(PageTray&)>& edit);

  // Shows again the menu bars and tray menus that hold `changed` (a menu or an item), each menu
  // rendered once however many windows and tray icons show it.
  [[nodiscard]] Result<> refresh(CommandContext& context, const PageMenuEntry& changed);
  // Installs `menu` as a window's menu bar, or (label none) for every window of the program.
  [[nodiscard]] Result<> install_menu(CommandContext& context, const std::optional<std::string>& label,
                                      std::shared_ptr<PageMenuEntry> menu);
  // The menu bar a new window gets.
  std::optional<PageMenu> menu_for_new_window() const;

  // Tray icons by id (the program's own are not here).
  std::shared_ptr<PageTray> tray(const std::string& id) const;
  // Shows the tray icon as it is now; its menu is refused past the tray menu's bounds
  // (check_tray_menu). A hidden icon keeps its place.
  [[nodiscard]] Result<> show_tray(CommandContext& context, const std::shared_ptr<PageTray>& tray);
  // Called when the tray's resource goes: its icon leaves the tray.
  void drop_tray(CommandContext& context, const PageTray& tray);
  // Called for whatever a page releases.
  void released(CommandContext& context, const PageObject& object);

  // The page's document went (navigation, reload, its window's end): everything it made goes.
  void release_owner(CommandContext& context, const std::string& owner);
  // The window is gone: its menu bar with it.
  void forget_window(const std::string& label) { window_menus_.erase(label); }
  // A backend reports an activated item; `label` is the window whose menu it was ("" a tray's).
  void activate(CommandContext& context, uint64_t uid, const std::string& label);
  void clear();

 private:
  std::shared_ptr<PageHoldings> page(const std::string& owner);
  PageMenu render_unchecked(const PageMenuEntry& menu) const;
  // show_tray with the tray's menu already rendered (`menu`, when it has one).
  [[nodiscard]] Result<> show_tray(CommandContext& context, const std::shared_ptr<PageTray>& tray,
                                   const PageMenu* menu);

  ResourceTable table_;
  // By owner, for its current document: the document's end starts a new count.
  std::map<std::string, std::shared_ptr<PageHoldings>> pages_;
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
