// The GTK shell's tray icon on a StatusNotifierItem desktop: the test host on a private session bus
// with a watcher and host of the test's own, which reads the item as a panel does, clicks it and
// walks the program's menu; and the XEmbed icon serving while no watcher (or no host) is there.
#include "tests/support/desktop/desktop.h"
#include "tests/support/desktop/session_bus.h"
#include "tests/support/desktop/sni_host.h"

#include "platform/glib/owned.h"

#include <gtest/gtest.h>

#include <thread>

namespace qv::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTooltip = "Quorvella test tray";

class SniTray : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display()) << display().error();
    auto bus = SessionBus::start();
    ASSERT_TRUE(bus) << bus.error();
    bus_.emplace(std::move(*bus));
    auto x = Display::open();
    ASSERT_TRUE(x) << x.error();
    x_.emplace(std::move(*x));
  }

  // The test host with a tray icon (menu "open" / "quit", no menu on the left button) on the bus.
  void launch(std::string_view name) {
    auto app = launch_app(
        name, {testhost_path(), "--url", "qvapp://localhost/index.html", "--title", "qv-testhost-sni", "--tray"},
        {{"DBUS_SESSION_BUS_ADDRESS", bus_->address()}});
    ASSERT_TRUE(app) << app.error();
    app_.emplace(std::move(*app));
    ASSERT_TRUE(app_->process.wait_for_line("READY", 10s));
  }

  bool xembed_icon_shown() { return bool(x_->wait_for_tray_icon(kTooltip, 0ms)); }

  std::optional<SessionBus> bus_;
  std::optional<Display> x_;
  std::optional<App> app_;
  std::unique_ptr<SniHost> host_;
};

std::string string_of(const Variant& v) { return g_variant_get_string(v.get(), nullptr); }

// The value of `name` in an a{sv}, printed ("<missing>" when absent).
std::string prop(GVariant* dict, const char* name) {
  glib::Variant v(g_variant_lookup_value(dict, name, nullptr));
  return printed(v.get());
}

TEST_F(SniTray, AHostReadsTheItemClicksItAndWalksItsMenu) {
  auto host = SniHost::start(bus_->address());
  ASSERT_TRUE(host) << host.error();
  host_ = std::move(*host);
  launch("sni-tray-item");
  // Registered by its object path: the watcher takes our connection's unique name with it.
  auto item = host_->wait_for_registration(0);
  ASSERT_TRUE(item) << item.error();
  EXPECT_TRUE(item->starts_with(":")) << *item;
  EXPECT_EQ(SniHost::address_of(*item).second, "/StatusNotifierItem/1");
  EXPECT_FALSE(x_->wait_for_tray_icon(kTooltip, 1500ms)) << "the XEmbed icon is shown beside the item";

  struct Text {
    const char* property;
    std::string value;
  };
  for (const Text& t : {Text{"Category", "ApplicationStatus"}, Text{"Id", "qv-shell-testhost-qv-testhost-tray"},
                        Text{"Title", kTooltip}, Text{"Status", "Active"}, Text{"Menu", "/MenuBar/1"}}) {
    auto v = host_->item_property(*item, t.property);
    ASSERT_TRUE(v) << t.property << ": " << v.error();
    EXPECT_EQ(string_of(*v), t.value) << t.property;
  }
  auto is_menu = host_->item_property(*item, "ItemIsMenu");
  ASSERT_TRUE(is_menu) << is_menu.error();
  EXPECT_FALSE(g_variant_get_boolean(is_menu->get()));
  auto tooltip = host_->item_property(*item, "ToolTip");
  ASSERT_TRUE(tooltip) << tooltip.error();
  EXPECT_STREQ(g_variant_get_type_string(tooltip->get()), "(sa(iiay)ss)");
  const gchar* tip_title = nullptr;
  g_variant_get_child(tooltip->get(), 2, "&s", &tip_title);
  EXPECT_STREQ(tip_title, kTooltip);

  // The host's 16-pixel icon at every size a panel may pick, ARGB in network byte order: at (5, 5)
  // the dark square (RGB 11, 13, 16), at (5, 7) the light bar, at (0, 0) transparency.
  auto pixmaps = host_->item_property(*item, "IconPixmap");
  ASSERT_TRUE(pixmaps) << pixmaps.error();
  ASSERT_EQ(g_variant_n_children(pixmaps->get()), 6u);
  const int sizes[] = {16, 22, 24, 32, 48, 64};
  for (size_t i = 0; i < 6; ++i) {
    gint32 w = 0, h = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(pixmaps->get(), i, "(ii@ay)", &w, &h, &bytes);
    gsize n = 0;
    const auto* argb = static_cast<const uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
    EXPECT_EQ(w, sizes[i]);
    EXPECT_EQ(h, sizes[i]);
    ASSERT_EQ(n, size_t(w) * h * 4) << w;
    if (w == 16) {
      auto at = [&](int x, int y) {
        return std::vector<uint8_t>(argb + (y * 16 + x) * 4, argb + (y * 16 + x) * 4 + 4);
      };
      EXPECT_EQ(at(5, 5), (std::vector<uint8_t>{255, 11, 13, 16}));
      EXPECT_EQ(at(5, 7), (std::vector<uint8_t>{255, 240, 240, 240}));
      EXPECT_EQ(at(0, 0)[0], 0);
    }
    g_variant_unref(bytes);
  }

  // Activate and SecondaryActivate are clicks of the left and middle buttons at their position.
  size_t line = app_->process.lines().size();
  ASSERT_TRUE(host_->call_item(*item, "Activate", g_variant_new("(ii)", 120, 340)));
  EXPECT_TRUE(app_->process.wait_for_line("TRAY Click Left Down 120,340", 5s, line));
  EXPECT_TRUE(app_->process.wait_for_line("TRAY Click Left Up 120,340", 5s, line));
  line = app_->process.lines().size();
  ASSERT_TRUE(host_->call_item(*item, "SecondaryActivate", g_variant_new("(ii)", 7, 9)));
  EXPECT_TRUE(app_->process.wait_for_line("TRAY Click Middle Up 7,9", 5s, line));

  // The exported menu: the root with the two items, labels as written, the accelerator as a shortcut.
  auto layout = host_->call_menu(*item, "GetLayout", g_variant_new_parsed("(0, -1, @as [])"));
  ASSERT_TRUE(layout) << layout.error();
  guint32 revision = 0;
  GVariant* root = nullptr;
  g_variant_get(layout->get(), "(u@(ia{sv}av))", &revision, &root);
  gint32 root_id = -1;
  GVariant* root_props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(root, "(i@a{sv}@av)", &root_id, &root_props, &children);
  EXPECT_EQ(root_id, 0);
  EXPECT_EQ(prop(root_props, "children-display"), "'submenu'");
  ASSERT_EQ(g_variant_n_children(children), 2u);
  struct Entry {
    int id;
    const char* label;
    const char* shortcut;
  };
  const Entry entries[] = {{1, "'Открыть'", "<missing>"}, {2, "'Выход'", "[['Control', 'q']]"}};
  for (size_t i = 0; i < 2; ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = -1;
    GVariant* props = nullptr;
    GVariant* grandchildren = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &id, &props, &grandchildren);
    EXPECT_EQ(id, entries[i].id);
    EXPECT_EQ(prop(props, "label"), entries[i].label);
    EXPECT_EQ(prop(props, "enabled"), "true");
    EXPECT_EQ(prop(props, "shortcut"), entries[i].shortcut);
    EXPECT_EQ(g_variant_n_children(grandchildren), 0u);
    for (GVariant* v : {props, grandchildren, child, boxed}) g_variant_unref(v);
  }
  for (GVariant* v : {root_props, children, root}) g_variant_unref(v);

  // Asked for some properties, only those come; an unknown item is an error, not a crash.
  auto labels = host_->call_menu(*item, "GetGroupProperties", g_variant_new_parsed("([1, 2], ['label'])"));
  ASSERT_TRUE(labels) << labels.error();
  EXPECT_EQ(printed(labels->get()), "([(1, {'label': <'Открыть'>}), (2, {'label': <'Выход'>})],)");
  auto unknown = host_->call_menu(*item, "GetLayout", g_variant_new_parsed("(9, -1, @as [])"));
  EXPECT_FALSE(unknown);
  EXPECT_FALSE(host_->call_menu(*item, "Event", g_variant_new_parsed("(9, 'clicked', <0>, @u 0)")));

  // A click in the host's rendering of the menu reaches the menu handler.
  line = app_->process.lines().size();
  ASSERT_TRUE(host_->call_menu(*item, "Event", g_variant_new_parsed("(1, 'clicked', <0>, @u 0)")));
  auto menu = app_->process.wait_for_line("MENU ", 5s, line);
  ASSERT_TRUE(menu) << menu.error();
  EXPECT_EQ(*menu, "MENU open");

  // ContextMenu opens the GTK menu at the position; the keyboard picks its first item.
  line = app_->process.lines().size();
  ASSERT_TRUE(host_->call_item(*item, "ContextMenu", g_variant_new("(ii)", 400, 300)));
  std::this_thread::sleep_for(500ms);
  auto shot = screenshot("shell_sni_context_menu");
  EXPECT_TRUE(shot) << shot.error();
  ASSERT_TRUE(x_->tap("Down"));
  ASSERT_TRUE(x_->tap("Return"));
  menu = app_->process.wait_for_line("MENU ", 5s, line);
  ASSERT_TRUE(menu) << menu.error();
  EXPECT_EQ(*menu, "MENU open");
}

TEST_F(SniTray, TheXEmbedIconServesWhileNoWatcherWithAHostIsThere) {
  // No watcher on the bus: the XEmbed icon.
  launch("sni-tray-fallback");
  ASSERT_TRUE(x_->wait_for_tray_icon(kTooltip)) << "no XEmbed icon without a watcher";

  // A watcher appears: the item registers and the XEmbed icon goes.
  auto host = SniHost::start(bus_->address());
  ASSERT_TRUE(host) << host.error();
  host_ = std::move(*host);
  auto first = host_->wait_for_registration(0);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(wait_until([&] { return !xembed_icon_shown(); }, 5s)) << "the XEmbed icon stays beside the item";

  // The watcher goes: the XEmbed icon is back, still clickable.
  ASSERT_TRUE(host_->release_watcher());
  auto icon = x_->wait_for_tray_icon(kTooltip);
  ASSERT_TRUE(icon) << icon.error();
  size_t line = app_->process.lines().size();
  x_->click(icon->center_x(), icon->center_y(), 1);
  EXPECT_TRUE(app_->process.wait_for_line("TRAY Click Left Up", 5s, line));

  // It comes back: the same item registers again and the XEmbed icon goes.
  ASSERT_TRUE(host_->take_watcher());
  auto second = host_->wait_for_registration(0);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, *first);
  EXPECT_TRUE(wait_until([&] { return !xembed_icon_shown(); }, 5s));
  EXPECT_TRUE(host_->item_property(*second, "Title"));

  // A watcher without a host shows nothing: the XEmbed icon serves until a host registers.
  host_->set_host(false);
  EXPECT_TRUE(x_->wait_for_tray_icon(kTooltip)) << "no XEmbed icon once the host went";
  host_->set_host(true);
  auto third = host_->wait_for_registration(1);
  ASSERT_TRUE(third) << third.error();
  EXPECT_TRUE(wait_until([&] { return !xembed_icon_shown(); }, 5s));
  EXPECT_TRUE(app_->process.running());
}

}  // namespace
}  // namespace qv::e2e
