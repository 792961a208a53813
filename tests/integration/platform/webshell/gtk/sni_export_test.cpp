// The tray's D-Bus side in the test's own process: the GTK backend's tray icons on a private session
// bus with a watcher and host of the test's own, read and called as a panel would. A page's menu is
// exported from its model whole and every change is signalled on the same registration; a hidden
// icon keeps its registration and its menu's ids; calls with huge arguments are refused at once and
// the menu keeps answering; a menu asked for while one is open replaces it; any number of items
// share one connection. Then the same on a real panel (xfce4-panel's status tray), looked at on its
// screen.
#include "platform/glib/owned.h"
#include "platform/webshell/gtk/tray.h"
#include "platform/webshell/page_limits.h"
#include "tests/integration/platform/webshell/gtk/menus/menu_nodes.h"
#include "tests/support/desktop/quiet_host.h"
#include "tests/support/desktop/session_bus.h"
#include "tests/support/desktop/sni_host.h"
#include "tests/support/desktop/xfce_panel.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <future>
#include <set>
#include <sstream>
#include <thread>

namespace qv::webshell::gtk {
namespace {

using namespace std::chrono_literals;
using e2e::SniHost;
using e2e::Variant;

// Records what a host's clicks reach.
struct FakeHost : test::QuietHost {
  std::vector<uint64_t> page_items;
  std::vector<std::string> menu_events;
  void on_menu_event(const MenuEvent& e) override { menu_events.push_back(e.id); }
  void on_page_menu_item(uint64_t uid, const std::string&) override { page_items.push_back(uid); }
};

using menu_tests::node;

using Kind = PageMenuNode::Kind;

// A page's tray with every kind of entry.
PageTraySpec rich_tray() {
  PageTraySpec spec;
  spec.icon = test::solid_image(16, 200, 30, 30);
  spec.tooltip = "Tip";
  spec.title = "Title";
  PageMenuNode open = node(Kind::Normal, 1, "&Open");
  open.accelerator = "CmdOrCtrl+O";
  open.icon = std::make_shared<const RgbaImage>(test::solid_image(48, 20, 120, 220));
  PageMenuNode mute = node(Kind::Check, 2, "Mute");
  mute.checked = true;
  PageMenuNode deeper = node(Kind::Check, 5, "Deep_er");
  PageMenuNode off = node(Kind::Normal, 6, "Off");
  off.enabled = false;
  spec.menu = PageMenu{open, mute, node(Kind::Separator, 3, ""), node(Kind::Submenu, 4, "More", {deeper, off}),
                       node(Kind::Normal, 7, "Quit")};
  return spec;
}

// rich_tray()'s menu as read_layout() describes it.
constexpr const char* kRichLayout =
    "children-display='submenu'\n"
    "  enabled=true icon-data=png label='_Open' shortcut=[['Control', 'o']] visible=true\n"
    "  enabled=true label='Mute' toggle-state=1 toggle-type='checkmark' visible=true\n"
    "  type='separator' visible=true\n"
    "  children-display='submenu' enabled=true label='More' visible=true\n"
    "    enabled=true label='Deep__er' toggle-state=0 toggle-type='checkmark' visible=true\n"
    "    enabled=false label='Off' visible=true\n"
    "  enabled=true label='Quit' visible=true\n";

// A layout (ia{sv}av) as text: one line per entry, indented by depth, its properties sorted by
// name; an icon shows as "png" when it is one.
void describe(GVariant* layout, int depth, std::ostringstream& out) {
  gint32 id = 0;
  GVariant* raw_props = nullptr;
  GVariant* raw_children = nullptr;
  g_variant_get(layout, "(i@a{sv}@av)", &id, &raw_props, &raw_children);
  const glib::Variant props(raw_props), children(raw_children);
  std::vector<std::string> parts;
  GVariantIter it;
  g_variant_iter_init(&it, props.get());
  const gchar* key = nullptr;
  GVariant* raw = nullptr;
  while (g_variant_iter_next(&it, "{&sv}", &key, &raw)) {
    glib::Variant value(raw);
    std::string shown = e2e::printed(value.get());
    if (std::string_view(key) == "icon-data") {
      gsize n = 0;
      const auto* bytes = static_cast<const uint8_t*>(g_variant_get_fixed_array(value.get(), &n, 1));
      shown = n > 8 && bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G' ? "png" : "not png";
    }
    parts.push_back(std::string(key) + "=" + shown);
  }
  std::sort(parts.begin(), parts.end());
  out << std::string(size_t(depth) * 2, ' ');
  for (size_t i = 0; i < parts.size(); ++i) out << (i ? " " : "") << parts[i];
  out << "\n";
  for (size_t i = 0; i < g_variant_n_children(children.get()); ++i) {
    glib::Variant boxed(g_variant_get_child_value(children.get(), i));
    glib::Variant child(g_variant_get_variant(boxed.get()));
    describe(child.get(), depth + 1, out);
  }
}

// The revision and the described layout of a GetLayout answer.
std::pair<guint32, std::string> read_layout(const Variant& answer) {
  guint32 revision = 0;
  GVariant* raw = nullptr;
  g_variant_get(answer.get(), "(u@(ia{sv}av))", &revision, &raw);
  const glib::Variant root(raw);
  std::ostringstream out;
  describe(root.get(), 0, out);
  return {revision, out.str()};
}

// The ids of the root's children in a GetLayout answer, in order.
std::vector<int32_t> top_ids(const Variant& answer) {
  glib::Variant root(g_variant_get_child_value(answer.get(), 1));
  glib::Variant children(g_variant_get_child_value(root.get(), 2));
  std::vector<int32_t> ids;
  for (size_t i = 0; i < g_variant_n_children(children.get()); ++i) {
    glib::Variant boxed(g_variant_get_child_value(children.get(), i));
    glib::Variant child(g_variant_get_variant(boxed.get()));
    gint32 id = 0;
    g_variant_get_child(child.get(), 0, "i", &id);
    ids.push_back(id);
  }
  return ids;
}

size_t open_descriptors() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// The backend's tray in this process, the test's calls made from other threads while the main loop
// turns (the items answer from it).
class TrayOnABus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(e2e::display()) << e2e::display().error();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display";
  }

  // The backend finds the session bus as any program does.
  void start_tray(const std::string& bus_address) {
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_address.c_str(), 1);
    tray_ = std::make_unique<TrayAndMenus>(fake_);
  }

  void TearDown() override {
    tray_.reset();
    pump_until([] { return false; }, 50ms);
  }

  // Runs `f` on another thread while the main loop turns (the items answer from the main loop).
  template <class F>
  auto pumped(F f) {
    auto result = std::async(std::launch::async, std::move(f));
    while (result.wait_for(0ms) != std::future_status::ready) {
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
    }
    return result.get();
  }
  bool pump_until(const std::function<bool()>& done, e2e::Millis timeout) {
    return menu_tests::pump_until(done, timeout);
  }
  Result<Variant> menu_call(const std::string& item, const char* method, const char* args) {
    return pumped([&] { return host_->call_menu(item, method, g_variant_new_parsed(args)); });
  }
  Result<Variant> menu_call(const std::string& item, const char* method, GVariant* args) {
    return pumped([&] { return host_->call_menu(item, method, args); });
  }
  Result<std::string> make(const std::string& id, const PageTraySpec& spec, size_t registration) {
    if (auto made = tray_->set_page_tray(id, spec, nullptr); !made) return std::unexpected(made.error());
    return pumped([&] { return host_->wait_for_registration(registration); });
  }

  std::unique_ptr<SniHost> host_;
  FakeHost fake_;
  std::unique_ptr<TrayAndMenus> tray_;
};

// With a watcher and host of the test's own.
class SniExport : public TrayOnABus {
 protected:
  void SetUp() override {
    auto bus = e2e::SessionBus::start();
    ASSERT_TRUE(bus) << bus.error();
    bus_.emplace(std::move(*bus));
    auto host = SniHost::start(bus_->address());
    ASSERT_TRUE(host) << host.error();
    host_ = std::move(*host);
    start_tray(bus_->address());
  }
  std::optional<e2e::SessionBus> bus_;
};

TEST_F(SniExport, AMenuIsExportedWholeAndEveryChangeIsSignalledOnTheSameRegistration) {
  PageTraySpec spec = rich_tray();
  auto item = make("page-1", spec, 0);
  ASSERT_TRUE(item) << item.error();

  // As a host reads it: GetLayout from the root, all levels, all properties.
  auto first = menu_call(*item, "GetLayout", "(0, -1, @as [])");
  ASSERT_TRUE(first) << first.error();
  auto [revision, layout] = read_layout(*first);
  EXPECT_EQ(layout, kRichLayout);
  const std::vector<int32_t> ids = top_ids(*first);
  ASSERT_EQ(ids.size(), 5u);

  // Each change grows the revision and is signalled as a host expects; what the icon shows changes
  // in place, never by registering anew.
  struct Step {
    const char* what;
    std::function<void(PageTraySpec&)> change;
    const char* signal;
    std::string args_part;  // found in the signal's printed arguments
  };
  const Step steps[] = {
      {"a check item unchecked", [](PageTraySpec& s) { (*s.menu)[1].checked = false; }, "ItemsPropertiesUpdated",
       "'toggle-state': <0>"},
      {"an item renamed", [](PageTraySpec& s) { (*s.menu)[4].text = "Leave"; }, "ItemsPropertiesUpdated",
       "'label': <'Leave'>"},
      {"an item disabled", [](PageTraySpec& s) { (*s.menu)[0].enabled = false; }, "ItemsPropertiesUpdated",
       "'enabled': <false>"},
      {"an entry added to the submenu",
       [](PageTraySpec& s) { (*s.menu)[3].children.push_back(node(Kind::Normal, 8, "Added")); }, "LayoutUpdated",
       ", " + std::to_string(ids[3]) + ")"},
      {"an entry removed from the top", [](PageTraySpec& s) { s.menu->erase(s.menu->begin() + 2); }, "LayoutUpdated",
       ", 0)"},
      {"the tooltip", [](PageTraySpec& s) { s.tooltip = "New tip"; }, "NewToolTip", ""},
      {"the title", [](PageTraySpec& s) { s.title = "New title"; }, "NewTitle", ""},
      {"the icon", [](PageTraySpec& s) { s.icon = test::solid_image(16, 30, 200, 30); }, "NewIcon", ""},
  };
  guint32 last = revision;
  for (const Step& step : steps) {
    const size_t from = host_->signals().size();
    step.change(spec);
    ASSERT_TRUE(tray_->set_page_tray("page-1", spec, nullptr)) << step.what;
    auto sent = pumped([&] { return host_->wait_for_signal(step.signal, from); });
    ASSERT_TRUE(sent) << step.what << ": " << sent.error();
    EXPECT_NE(sent->args.find(step.args_part), std::string::npos) << step.what << ": " << sent->args;
    auto now = menu_call(*item, "GetLayout", "(0, -1, @as [])");
    ASSERT_TRUE(now) << now.error();
    const guint32 revision_now = read_layout(*now).first;
    if (std::string_view(step.signal).starts_with("New")) {
      EXPECT_EQ(revision_now, last) << step.what << ": the menu did not change";
    } else {
      EXPECT_GT(revision_now, last) << step.what;
    }
    last = revision_now;
  }
  auto tooltip = pumped([&] { return host_->item_property(*item, "ToolTip"); });
  ASSERT_TRUE(tooltip) << tooltip.error();
  EXPECT_NE(e2e::printed(tooltip->get()).find("'New tip'"), std::string::npos);
  EXPECT_EQ(host_->registrations(), 1u) << "the icon registered anew";

  // The same model again changes nothing and sends nothing.
  const size_t quiet = host_->signals().size();
  ASSERT_TRUE(tray_->set_page_tray("page-1", spec, nullptr));
  pump_until([] { return false; }, 200ms);
  EXPECT_EQ(host_->signals().size(), quiet);

  // A click in the host's menu reaches the page's item; a check item shows its new state at once.
  const size_t from = host_->signals().size();
  auto now = menu_call(*item, "GetLayout", "(0, -1, @as [])");
  ASSERT_TRUE(now);
  const int32_t mute = top_ids(*now)[1];
  ASSERT_TRUE(menu_call(*item, "Event", g_variant_new("(isvu)", mute, "clicked", g_variant_new_int32(0), 0u)));
  EXPECT_TRUE(pump_until([&] { return fake_.page_items == std::vector<uint64_t>{2}; }, 5s));
  auto toggled = pumped([&] { return host_->wait_for_signal("ItemsPropertiesUpdated", from); });
  ASSERT_TRUE(toggled) << toggled.error();
  EXPECT_NE(toggled->args.find("'toggle-state': <1>"), std::string::npos) << toggled->args;
  // A disabled item, a separator or an unknown id activates nothing.
  const int32_t disabled = top_ids(*now)[0];
  ASSERT_TRUE(menu_call(*item, "Event", g_variant_new("(isvu)", disabled, "clicked", g_variant_new_int32(0), 0u)));
  EXPECT_FALSE(menu_call(*item, "Event", "(99999, 'clicked', <0>, @u 0)"));
  pump_until([] { return false; }, 100ms);
  EXPECT_EQ(fake_.page_items, std::vector<uint64_t>{2});
}

TEST_F(SniExport, HugeArgumentsAreRefusedAtOnceAndTheMenuKeepsAnswering) {
  auto item = make("page-1", rich_tray(), 0);
  ASSERT_TRUE(item) << item.error();

  auto ids = [](size_t n) {
    std::vector<int32_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = int32_t(i);
    return g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, v.data(), v.size(), sizeof(int32_t));
  };
  auto names = [](size_t n) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (size_t i = 0; i < n; ++i) g_variant_builder_add(&b, "s", "label");
    return g_variant_builder_end(&b);
  };
  auto events = [](size_t n) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(isvu)"));
    for (size_t i = 0; i < n; ++i) g_variant_builder_add(&b, "(isvu)", 1, "clicked", g_variant_new_int32(0), 0u);
    return g_variant_builder_end(&b);
  };
  struct Case {
    const char* what;
    const char* method;
    std::function<GVariant*()> args;
    const char* error;  // "" when the call is answered
  };
  const Case cases[] = {
      {"100 000 ids", "GetGroupProperties", [&] { return g_variant_new("(@ai@as)", ids(100000), names(0)); },
       "100000 ids in one call, at most 1000"},
      {"1001 ids", "GetGroupProperties", [&] { return g_variant_new("(@ai@as)", ids(1001), names(0)); },
       "1001 ids in one call, at most 1000"},
      {"1000 ids, most unknown", "GetGroupProperties", [&] { return g_variant_new("(@ai@as)", ids(1000), names(1)); },
       ""},
      {"100 000 property names", "GetGroupProperties", [&] { return g_variant_new("(@ai@as)", ids(1), names(100000)); },
       "100000 property names in one call, at most 64"},
      {"a layout with 100 000 names", "GetLayout", [&] { return g_variant_new("(ii@as)", 0, -1, names(100000)); },
       "100000 property names in one call, at most 64"},
      {"100 000 events", "EventGroup", [&] { return g_variant_new("(@a(isvu))", events(100000)); },
       "100000 events in one call, at most 1000"},
      {"100 000 ids to show", "AboutToShowGroup", [&] { return g_variant_new("(@ai)", ids(100000)); },
       "100000 ids in one call, at most 1000"},
      {"a layout of an unknown parent", "GetLayout", [&] { return g_variant_new("(ii@as)", 123456, -1, names(0)); },
       "no menu item 123456"},
      {"an event with 1 MiB of data", "Event",
       [&] {
         gpointer data = g_malloc0(1 << 20);
         return g_variant_new("(isvu)", 1, "clicked",
                              g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, data, 1 << 20, TRUE, g_free, data),
                              0u);
       },
       "a call of 1048"},
  };
  for (const Case& c : cases) {
    auto answer = menu_call(*item, c.method, c.args());
    if (*c.error == '\0') {
      EXPECT_TRUE(answer) << c.what << ": " << answer.error();
      continue;
    }
    ASSERT_FALSE(answer) << c.what;
    EXPECT_NE(answer.error().find(c.error), std::string::npos) << c.what << ": " << answer.error();
    if (std::string_view(c.error).find("at most") != std::string_view::npos) {
      EXPECT_NE(answer.error().find("LimitsExceeded"), std::string::npos) << c.what << ": " << answer.error();
    }
  }
  EXPECT_TRUE(fake_.page_items.empty()) << "a refused EventGroup activated an item";
  // The client keeps answering, the menu and the item alike.
  auto layout = menu_call(*item, "GetLayout", "(0, -1, @as [])");
  ASSERT_TRUE(layout) << layout.error();
  EXPECT_EQ(top_ids(*layout).size(), 5u);
  EXPECT_TRUE(pumped([&] { return host_->item_property(*item, "Title"); }));
}

TEST_F(SniExport, TheDeepestMenuATrayMayShowIsReadWhole) {
  // Its bounds are checked where the page's objects are (page_objects.h check_tray_menu).
  PageMenuNode leaf = node(Kind::Normal, 1000, "leaf");
  for (size_t d = 0; d < limits::kTrayMenuDepth; ++d) leaf = node(Kind::Submenu, d + 1, "level", {leaf});
  PageTraySpec spec;
  spec.tooltip = "Bounds";
  spec.menu = PageMenu{leaf};
  auto item = make("page-1", spec, 0);
  ASSERT_TRUE(item) << item.error();
  auto layout = menu_call(*item, "GetLayout", "(0, -1, @as ['label'])");
  ASSERT_TRUE(layout) << layout.error();
  const std::string text = read_layout(*layout).second;
  EXPECT_NE(text.find(std::string(34, ' ') + "label='leaf'"), std::string::npos) << text;
}

TEST_F(SniExport, AnEditOfALargeIconMenuThatManyIconsShowSendsOnlyTheEntryChanged) {
  // The largest tray menu, each entry with a picture of its own, shown by as many icons as a page may make.
  PageMenu menu;
  for (uint64_t uid = 1; uid <= limits::kTrayMenuEntries; ++uid) {
    PageMenuNode n = node(Kind::Normal, uid, "Entry " + std::to_string(uid));
    n.icon = std::make_shared<const RgbaImage>(test::solid_image(16, uint8_t(uid), uint8_t(uid >> 8), 90));
    n.accelerator = "Ctrl+F" + std::to_string(uid % 12 + 1);
    menu.push_back(std::move(n));
  }
  PageTraySpec spec;
  spec.menu = menu;
  for (size_t i = 0; i < limits::kTrayIconsPerPage; ++i) {
    spec.tooltip = "icon " + std::to_string(i);
    auto item = make("page-" + std::to_string(i), spec, i);
    ASSERT_TRUE(item) << item.error();
  }
  const size_t from = host_->signals().size();
  (*spec.menu)[500].text = "Changed";
  for (size_t i = 0; i < limits::kTrayIconsPerPage; ++i) {
    spec.tooltip = "icon " + std::to_string(i);
    ASSERT_TRUE(tray_->set_page_tray("page-" + std::to_string(i), spec, nullptr));
  }
  // Each menu sends the one entry (its icons, encoded meanwhile, may follow in signals of their own).
  for (size_t i = 1; i <= limits::kTrayIconsPerPage; ++i) {
    const std::string path = "/MenuBar/" + std::to_string(i);
    std::optional<e2e::SniSignal> edit;
    ASSERT_TRUE(pump_until(
        [&] {
          const auto signals = host_->signals();
          for (size_t n = from; n < signals.size() && !edit; ++n) {
            if (signals[n].path == path && signals[n].args.find("'Changed'") != std::string::npos) edit = signals[n];
          }
          return edit.has_value();
        },
        10s))
        << path;
    EXPECT_EQ(edit->member, "ItemsPropertiesUpdated") << path;
    size_t labels = 0;
    for (size_t at = edit->args.find("'label'"); at != std::string::npos; at = edit->args.find("'label'", at + 1))
      ++labels;
    EXPECT_EQ(labels, 1u) << path;
  }
  EXPECT_EQ(host_->registrations(), limits::kTrayIconsPerPage);
}

TEST_F(SniExport, AHiddenIconKeepsItsRegistrationAndItsMenusIds) {
  PageTraySpec spec = rich_tray();
  auto item = make("page-1", spec, 0);
  ASSERT_TRUE(item) << item.error();
  auto shown = menu_call(*item, "GetLayout", "(0, -1, @as [])");
  ASSERT_TRUE(shown) << shown.error();

  for (bool visible : {false, true}) {
    const size_t from = host_->signals().size();
    spec.visible = visible;
    ASSERT_TRUE(tray_->set_page_tray("page-1", spec, nullptr));
    auto status = pumped([&] { return host_->wait_for_signal("NewStatus", from); });
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->args, visible ? "('Active',)" : "('Passive',)");
  }
  auto again = menu_call(*item, "GetLayout", "(0, -1, @as [])");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(top_ids(*again), top_ids(*shown));
  EXPECT_EQ(read_layout(*again), read_layout(*shown)) << "the menu changed while hidden";
  pump_until([] { return false; }, 200ms);
  EXPECT_EQ(host_->registrations(), 1u) << "the icon registered anew";
}

// The first entry's label of each menu of this process that is open.
std::vector<std::string> open_menus() {
  std::vector<std::string> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    if (!gtk_widget_get_mapped(GTK_WIDGET(l->data)) || !child || !GTK_IS_MENU(child)) continue;
    GList* items = gtk_container_get_children(GTK_CONTAINER(child));
    out.push_back(items ? gtk_menu_item_get_label(GTK_MENU_ITEM(items->data)) : "");
    g_list_free(items);
  }
  g_list_free(all);
  return out;
}

TEST_F(SniExport, AContextMenuAskedWhileAMenuIsOpenReplacesIt) {
  auto first = make("page-1", rich_tray(), 0);
  ASSERT_TRUE(first) << first.error();
  PageTraySpec other;
  other.tooltip = "Other";
  other.menu = PageMenu{node(Kind::Normal, 50, "Other")};
  auto second = make("page-2", other, 1);
  ASSERT_TRUE(second) << second.error();

  // A host (or anyone on the bus) asking many times at once: one menu open.
  pumped([&] {
    for (int i = 0; i < 50; ++i) (void)host_->call_item(*first, "ContextMenu", g_variant_new("(ii)", 20 + i, 20));
    return true;
  });
  EXPECT_TRUE(pump_until([] { return open_menus() == std::vector<std::string>{"_Open"}; }, 10s))
      << open_menus().size() << " menus open";
  // Another icon's menu takes its place.
  ASSERT_TRUE(pumped([&] { return host_->call_item(*second, "ContextMenu", g_variant_new("(ii)", 40, 20)); }));
  EXPECT_TRUE(pump_until([] { return open_menus() == std::vector<std::string>{"Other"}; }, 10s))
      << open_menus().size() << " menus open";
  EXPECT_TRUE(fake_.page_items.empty());
}

TEST_F(SniExport, EveryItemOfTheProcessSharesOneConnectionAndAGoneItemsPlaceIsTakenAgain) {
  const size_t before = open_descriptors();
  constexpr size_t kIcons = 40;
  std::set<std::string> paths;
  std::string sender;
  for (size_t i = 0; i < kIcons; ++i) {
    PageTraySpec spec;
    spec.icon = test::solid_image(16, uint8_t(i * 5), 80, 160);
    spec.tooltip = "icon " + std::to_string(i);
    auto item = make("page-" + std::to_string(i), spec, i);
    ASSERT_TRUE(item) << item.error();
    auto [service, path] = SniHost::address_of(*item);
    if (sender.empty()) sender = service;
    EXPECT_EQ(service, sender) << "item " << i << " came from another connection";
    paths.insert(path);
  }
  EXPECT_EQ(paths.size(), kIcons);
  // One connection for all (the first icon opened it): a few descriptors, not one per icon.
  EXPECT_LT(open_descriptors(), before + 8) << "descriptors before: " << before;

  // An icon that goes is hidden by the host at once; the next icon takes its place, shown again.
  const std::string gone = "/StatusNotifierItem/3";
  size_t from = host_->signals().size();
  ASSERT_TRUE(tray_->remove_tray("page-2"));
  auto passive = pumped([&] { return host_->wait_for_signal("NewStatus", from); });
  ASSERT_TRUE(passive) << passive.error();
  EXPECT_EQ(passive->path, gone);
  EXPECT_EQ(passive->args, "('Passive',)");
  auto status = pumped([&] { return host_->item_property(sender + gone, "Status"); });
  ASSERT_TRUE(status);
  EXPECT_EQ(e2e::printed(status->get()), "'Passive'");

  from = host_->signals().size();
  PageTraySpec next;
  next.tooltip = "next";
  ASSERT_TRUE(tray_->set_page_tray("page-new", next, nullptr));
  auto active = pumped([&] { return host_->wait_for_signal("NewStatus", from); });
  ASSERT_TRUE(active) << active.error();
  EXPECT_EQ(active->path, gone);
  EXPECT_EQ(active->args, "('Active',)");
  auto title = pumped([&] { return host_->item_property(sender + gone, "Title"); });
  ASSERT_TRUE(title);
  EXPECT_EQ(e2e::printed(title->get()), "'next'");
}

// Where a colour shows in the panel along the top of `x`'s screen (the icon's middle row), if it does.
std::optional<int> find_colour(e2e::Display& x, uint32_t rgb) {
  for (int px = 0; px < 400; ++px) {
    auto seen = x.pixel(px, e2e::XfcePanel::kHeight / 2);
    if (seen && *seen == rgb) return px;
  }
  return std::nullopt;
}

TEST_F(TrayOnABus, TheXfcePanelShowsTheItemFollowsItsChangesAndOpensItsMenu) {
  auto panel = e2e::XfcePanel::start("sni-xfce-panel");
  ASSERT_TRUE(panel) << panel.error();
  auto x = e2e::Display::open(panel->display());
  ASSERT_TRUE(x) << x.error();
  auto host = SniHost::listen(panel->bus_address());
  ASSERT_TRUE(host) << host.error();
  host_ = std::move(*host);
  start_tray(panel->bus_address());

  PageTraySpec spec = rich_tray();
  ASSERT_TRUE(tray_->set_page_tray("page-1", spec, nullptr));
  // The panel's watcher takes the item by its object path, with our connection's unique name.
  std::string item;
  ASSERT_TRUE(pump_until(
      [&] {
        auto items = pumped([&] { return host_->registered_items(); });
        if (items && items->size() == 1) item = items->front();
        return !item.empty();
      },
      10s))
      << "the panel's watcher has no item";
  EXPECT_TRUE(item.starts_with(":") && item.ends_with("/StatusNotifierItem/1")) << item;

  // Read as the panel's host reads it.
  auto layout = menu_call(item, "GetLayout", "(0, -1, @as [])");
  ASSERT_TRUE(layout) << layout.error();
  EXPECT_EQ(read_layout(*layout).second, kRichLayout);

  // The panel shows the icon (red), then the new one (green) it is told of, on the same registration.
  EXPECT_TRUE(pump_until([&] { return bool(find_colour(*x, 0xC81E1E)); }, 10s)) << "no red icon in the panel";
  auto shot = e2e::screenshot("sni_xfce_panel", panel->display());
  EXPECT_TRUE(shot) << shot.error();
  spec.icon = test::solid_image(16, 30, 200, 30);
  spec.tooltip = "Changed";
  (*spec.menu)[1].checked = false;
  ASSERT_TRUE(tray_->set_page_tray("page-1", spec, nullptr));
  EXPECT_TRUE(pump_until([&] { return bool(find_colour(*x, 0x1EC81E)) && !find_colour(*x, 0xC81E1E); }, 10s))
      << "the panel did not follow the new icon";
  auto items = pumped([&] { return host_->registered_items(); });
  ASSERT_TRUE(items);
  EXPECT_EQ(*items, std::vector<std::string>{item});
  layout = menu_call(item, "GetLayout", "(0, -1, @as ['toggle-state'])");
  ASSERT_TRUE(layout);
  EXPECT_NE(read_layout(*layout).second.find("  toggle-state=0\n"), std::string::npos);

  // A right click opens the menu the panel builds from the export; the keyboard picks its first
  // entry, which reaches the page's item.
  auto at = find_colour(*x, 0x1EC81E);
  ASSERT_TRUE(at);
  x->click(*at + 2, e2e::XfcePanel::kHeight / 2, 3);
  pump_until([] { return false; }, 1500ms);
  shot = e2e::screenshot("sni_xfce_panel_menu", panel->display());
  EXPECT_TRUE(shot) << shot.error();
  ASSERT_TRUE(x->tap("Down"));
  ASSERT_TRUE(x->tap("Return"));
  EXPECT_TRUE(pump_until([&] { return !fake_.page_items.empty(); }, 5s)) << "the panel's menu activated nothing";
  if (!fake_.page_items.empty()) {
    EXPECT_EQ(fake_.page_items.front(), 1u);
  }

  // A program on the panel's screen whose bus has no watcher docks an XEmbed icon in the same tray.
  auto plain_bus = e2e::SessionBus::start();
  ASSERT_TRUE(plain_bus) << plain_bus.error();
  auto scratch = e2e::scratch_dir("sni-xfce-panel-xembed");
  ASSERT_TRUE(scratch) << scratch.error();
  auto env = e2e::app_env(*scratch);
  env["DISPLAY"] = panel->display();
  env["DBUS_SESSION_BUS_ADDRESS"] = plain_bus->address();
  auto app =
      e2e::Process::spawn({.argv = {e2e::testhost_path(), "--url", "about:blank", "--hidden", "--tray"}, .env = env});
  ASSERT_TRUE(app) << app.error();
  ASSERT_TRUE(app->wait_for_line("READY", 30s));
  auto icon = x->wait_for_tray_icon("Quorvella test tray");
  ASSERT_TRUE(icon) << icon.error();
  EXPECT_LT(icon->y, e2e::XfcePanel::kHeight) << "the XEmbed icon is not in the panel";
  pump_until([] { return false; }, 1s);  // drawn once the panel has laid it out
  shot = e2e::screenshot("xembed_xfce_panel", panel->display());
  EXPECT_TRUE(shot) << shot.error();
}

}  // namespace
}  // namespace qv::webshell::gtk
