// GTK menus kept in step with their model: an edit changes the widgets of what changed and leaves
// the others as they are (moved ones moved, not made again), chosen entries report their uid, a
// check state set by the program reports nothing, and a large menu shows a part at once and the
// rest from idle time.
#include "platform/webshell/gtk/menus/gtk_menu.h"

#include "tests/integration/platform/webshell/gtk/menus/menu_nodes.h"
#include "tests/support/desktop/desktop.h"
#include "tests/support/desktop/quiet_host.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace qv::webshell::gtk {
namespace {

using namespace std::chrono_literals;
using Kind = PageMenuNode::Kind;
using menu_tests::node;

std::vector<GtkWidget*> children_of(GtkWidget* shell) {
  std::vector<GtkWidget*> out;
  GList* list = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* l = list; l; l = l->next) out.push_back(GTK_WIDGET(l->data));
  g_list_free(list);
  return out;
}

// A menu shell as text: its entries in order, "|" between them; "---" a separator, "[x]" / "[ ]" a
// check item's state, "~" before an entry that cannot be chosen, "^" after one with an accelerator
// shown, "*" after one with an icon, a submenu's entries in braces.
std::string describe(GtkWidget* shell) {
  std::string out;
  for (GtkWidget* w : children_of(shell)) {
    if (!out.empty()) out += "|";
    if (GTK_IS_SEPARATOR_MENU_ITEM(w)) {
      out += "---";
      continue;
    }
    if (!gtk_widget_get_sensitive(w)) out += "~";
    if (GTK_IS_CHECK_MENU_ITEM(w)) out += gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w)) ? "[x]" : "[ ]";
    out += gtk_menu_item_get_label(GTK_MENU_ITEM(w));
    if (GtkWidget* text = gtk_bin_get_child(GTK_BIN(w)); GTK_IS_ACCEL_LABEL(text)) {
      guint key = 0;
      GdkModifierType mods{};
      gtk_accel_label_get_accel(GTK_ACCEL_LABEL(text), &key, &mods);
      if (key) out += "^";
    }
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (GTK_IS_IMAGE_MENU_ITEM(w) && gtk_image_menu_item_get_image(GTK_IMAGE_MENU_ITEM(w))) out += "*";
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(w))) out += "{" + describe(sub) + "}";
  }
  return out;
}

// The widget of the entry labelled `label`, submenus searched.
GtkWidget* find(GtkWidget* shell, std::string_view label) {
  for (GtkWidget* w : children_of(shell)) {
    if (!GTK_IS_SEPARATOR_MENU_ITEM(w) && gtk_menu_item_get_label(GTK_MENU_ITEM(w)) == label) return w;
    if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(w))) {
      if (GtkWidget* found = find(sub, label)) return found;
    }
  }
  return nullptr;
}

class GtkMenus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(e2e::display()) << e2e::display().error();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display";
  }
  bool pump_until(const std::function<bool()>& done) { return menu_tests::pump_until(done, 10s); }

  std::vector<uint64_t> chosen;
  GtkMenuView::Activate record = [this](uint64_t uid) { chosen.push_back(uid); };
};

TEST_F(GtkMenus, AnEditChangesOnlyTheWidgetsOfWhatChanged) {
  GtkMenuView bar(true, record);
  PageMenu menu = {node(Kind::Normal, 1, "&Open"), node(Kind::Check, 2, "Mute"), node(Kind::Separator, 3, ""),
                   node(Kind::Submenu, 4, "More", {node(Kind::Normal, 5, "C"), node(Kind::Normal, 6, "D")}),
                   node(Kind::Normal, 7, "Quit")};
  menu[4].accelerator = "CmdOrCtrl+Q";
  bar.set(menu);
  GtkWidget* shell = bar.widget();
  EXPECT_EQ(describe(shell), "_Open|[ ]Mute|---|More{C|D}|Quit^");

  struct Step {
    const char* what;
    std::function<void(PageMenu&)> edit;
    const char* shown;
    std::pair<const char*, const char*> renamed{"", ""};  // a label, and the label its widget has now
  };
  const Step steps[] = {
      {"a text", [](PageMenu& m) { m[0].text = "&Show"; }, "_Show|[ ]Mute|---|More{C|D}|Quit^", {"_Open", "_Show"}},
      {"a check state", [](PageMenu& m) { m[1].checked = true; }, "_Show|[x]Mute|---|More{C|D}|Quit^"},
      {"disabled, no accelerator, an icon",
       [](PageMenu& m) {
         m[4].enabled = false;
         m[4].accelerator.reset();
         m[0].icon = std::make_shared<const RgbaImage>(test::solid_image(24, 1, 2, 3));
       },
       "_Show*|[x]Mute|---|More{C|D}|~Quit"},
      {"an entry put first", [](PageMenu& m) { m.insert(m.begin(), node(Kind::Normal, 8, "New")); },
       "New|_Show*|[x]Mute|---|More{C|D}|~Quit"},
      {"entries moved into and within the submenu",
       [](PageMenu& m) {
         m[4].children = {m[5], m[4].children[1], m[4].children[0]};
         m.pop_back();
       },
       "New|_Show*|[x]Mute|---|More{~Quit|D|C}"},
      {"entries taken out",
       [](PageMenu& m) {
         m.erase(m.begin() + 3);
         m[3].children.pop_back();
       },
       "New|_Show*|[x]Mute|More{~Quit|D}"},
  };
  for (const Step& step : steps) {
    // The entries the step leaves in the menu keep their widgets, changed, moved or not.
    std::map<uint64_t, GtkWidget*> before;
    for (const char* label : {"_Open", "_Show", "Mute", "C", "D", "Quit", "New"}) {
      if (GtkWidget* w = find(shell, label)) before[uint64_t(g_quark_from_string(label))] = g_object_ref(w);
    }
    step.edit(menu);
    bar.set(menu);
    EXPECT_EQ(describe(shell), step.shown) << step.what;
    for (auto& [quark, w] : before) {
      std::string label = g_quark_to_string(GQuark(quark));
      if (label == step.renamed.first) label = step.renamed.second;
      GtkWidget* now = find(shell, label);
      if (now) {
        EXPECT_EQ(now, w) << step.what << ": \"" << label << "\" was made again";
      }
      g_object_unref(w);
    }
  }
  EXPECT_TRUE(chosen.empty()) << "setting a check state chose it";
}

TEST_F(GtkMenus, AChosenEntryReportsItsUidAndOnlyAChoiceReportsAnything) {
  GtkMenuView menu(false, record);
  PageMenu model = {node(Kind::Normal, 11, "Open"), node(Kind::Check, 12, "Mute"),
                    node(Kind::Submenu, 13, "More", {node(Kind::Normal, 14, "Deep")})};
  menu.set(model);
  gtk_menu_item_activate(GTK_MENU_ITEM(find(menu.widget(), "Deep")));
  gtk_menu_item_activate(GTK_MENU_ITEM(find(menu.widget(), "Mute")));
  gtk_menu_item_activate(GTK_MENU_ITEM(find(menu.widget(), "More")));  // opens the submenu: no choice
  EXPECT_EQ(chosen, (std::vector<uint64_t>{14, 12}));
  EXPECT_EQ(describe(menu.widget()), "Open|[x]Mute|More{Deep}");
  // The program says what the state is: set, it reports nothing, whichever way it goes.
  for (bool checked : {false, true, false}) {
    model[1].checked = checked;
    menu.set(model);
    EXPECT_EQ(describe(menu.widget()), std::string("Open|") + (checked ? "[x]" : "[ ]") + "Mute|More{Deep}");
  }
  EXPECT_EQ(chosen.size(), 2u);
}

TEST_F(GtkMenus, ALargeMenuShowsAPartAtOnceAndTheRestFromIdleTime) {
  GtkMenuView menu(false, record);
  PageMenu model;
  for (uint64_t uid = 1; uid <= 1000; ++uid) model.push_back(node(Kind::Normal, uid, "Entry " + std::to_string(uid)));
  menu.set(model);
  const size_t at_once = children_of(menu.widget()).size();
  EXPECT_GT(at_once, 0u);
  EXPECT_LT(at_once, 200u);
  EXPECT_FALSE(menu.ready());
  // An edit meanwhile is part of what shows.
  model.back().text = "Last";
  menu.set(model);
  bool ready = false;
  menu.when_ready([&] { ready = true; });
  EXPECT_FALSE(ready);
  ASSERT_TRUE(pump_until([&] { return ready; }));
  EXPECT_TRUE(menu.ready());
  const auto items = children_of(menu.widget());
  ASSERT_EQ(items.size(), 1000u);
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(items[0])), "Entry 1");
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(items[998])), "Entry 999");
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(items[999])), "Last");
  // Ready now: at once.
  bool again = false;
  menu.when_ready([&] { again = true; });
  EXPECT_TRUE(again);
}

}  // namespace
}  // namespace qv::webshell::gtk
