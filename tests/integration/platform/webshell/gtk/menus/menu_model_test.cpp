// The menu model both GTK menus and the dbusmenu export show: labels, ids that stay while entries
// stay, what a new version changes (compared by value, icons by their pictures), and a large menu
// made a part at a time.
#include "platform/webshell/gtk/menus/menu_model.h"

#include "tests/integration/platform/webshell/gtk/menus/menu_nodes.h"
#include "tests/support/desktop/quiet_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace qv::webshell::gtk {
namespace {

using Kind = PageMenuNode::Kind;
using menu_tests::node;

TEST(MenuLabel, AnAmpersandMarksTheMnemonicAndUnderscoresStayPlain) {
  struct Case {
    const char* text;
    const char* label;  // as dbusmenu and GTK write mnemonics
  };
  // The expected text, with a literal underscore doubled and the mnemonic underscore put before
  // its letter: "&_x" gives "_" for the mnemonic and then "__" for the underscore itself. A
  // doubled ampersand becomes one literal "&", and a trailing "&" with no letter after it stays as
  // it is.
  const Case cases[] = {
      {"&Open", "_Open"},
      {"Save && Exit", "Save & Exit"},
      {"snake_case", "snake__case"},
      {"&_x", "___x"},
      {"Ends with &", "Ends with &"},
      {"Открыть &Quorvella", "Открыть _Quorvella"},
      {"no mnemonic", "no mnemonic"},
  };
  // The input text is streamed into the failure message so that a failing case names itself.
  for (const Case& c : cases) EXPECT_EQ(mnemonic_label(c.text), c.label) << c.text;
}

// Each call makes a new object. Two calls with the same red therefore give separate images with
// equal pixels, which the "same picture in a new image" step needs.
std::shared_ptr<const RgbaImage> picture(uint8_t red) {
  return std::make_shared<const RgbaImage>(test::solid_image(16, red, 40, 40));
}

// Each entry's id by its uid and which appearance of the uid it is, walked as the menu shows.
using Ids = std::map<std::pair<uint64_t, int>, int32_t>;
Ids ids_of(const MenuModel& model) {
  Ids ids;
  std::map<uint64_t, int> seen;
  // A std::function lets the lambda call itself. It walks depth-first from the root id 0, in the
  // order the menu shows its entries.
  std::function<void(int32_t)> walk = [&](int32_t parent) {
    for (int32_t id : model.find(parent)->children) {
      const MenuEntry& e = *model.find(id);
      // The post-increment numbers appearances from 0. A uid placed twice is stored under the keys
      // (uid, 0) and (uid, 1).
      ids[{e.uid, seen[e.uid]++}] = id;
      walk(id);
    }
  };
  walk(0);
  return ids;
}

// The uids of `ids` (0: the root), sorted.
std::multiset<uint64_t> uids(const std::vector<int32_t>& ids, const std::map<int32_t, uint64_t>& uid_of) {
  std::multiset<uint64_t> out;
  // at() throws for an id found in neither map. Removed ids are only in the ids from before, and
  // added ids only in the ids from after, so the loop merges both into uid_of.
  for (int32_t id : ids) out.insert(uid_of.at(id));
  return out;
}

TEST(MenuModel, AnEditChangesOnlyWhatChangedAndEntriesKeepTheirIds) {
  PageMenu menu = {node(Kind::Normal, 1, "A"), node(Kind::Check, 2, "B"), node(Kind::Separator, 3, ""),
                   node(Kind::Submenu, 4, "Sub", {node(Kind::Normal, 5, "C"), node(Kind::Normal, 6, "D")}),
                   node(Kind::Normal, 7, "E")};
  MenuModel model;
  const MenuChanges first = model.set(menu);
  // Seven entries: the five at the top level and the submenu's two. Only the root, id 0, is laid
  // out.
  EXPECT_EQ(first.added.size(), 7u);
  EXPECT_EQ(first.relaid, std::vector<int32_t>{0});

  struct Step {
    const char* what;
    std::function<void(PageMenu&)> edit;
    // Multisets, because a uid can appear twice. After the "placed a second time" step, uid 1 is
    // both second and last, so an icon set on both places gives changed {1, 1} but shows only one
    // picture.
    std::multiset<uint64_t> added, removed, changed, relaid;
    size_t icons_shown = 0, icons_gone = 0;
  };
  const Step steps[] = {
      {"the same menu", [](PageMenu&) {}, {}, {}, {}, {}},
      {"a text", [](PageMenu& m) { m[0].text = "Open"; }, {}, {}, {1}, {}},
      {"a check state", [](PageMenu& m) { m[1].checked = true; }, {}, {}, {2}, {}},
      {"an accelerator and the enabled state",
       [](PageMenu& m) {
         // The steps edit one menu in turn. Here m[4] is still uid 7; from the next step on, uid 8
         // comes first.
         m[4].accelerator = "Ctrl+Q";
         m[4].enabled = false;
       },
       {},
       {},
       {7},
       {}},
      {"an entry put first", [](PageMenu& m) { m.insert(m.begin(), node(Kind::Normal, 8, "X")); }, {8}, {}, {}, {0}},
      {"an entry taken out of the submenu", [](PageMenu& m) { m[4].children.pop_back(); }, {}, {6}, {}, {4}},
      {"an entry moved into the submenu",
       [](PageMenu& m) {
         // m[5] is uid 7, which moves into submenu 4, so both the root and 4 are relaid.
         m[4].children.push_back(m[5]);
         m.pop_back();
       },
       {},
       {},
       {},
       {0, 4}},
      {"an item placed a second time", [](PageMenu& m) { m.push_back(m[1]); }, {1}, {}, {}, {0}},
      {"an item of another kind under its uid", [](PageMenu& m) { m[2].kind = Kind::Normal; }, {2}, {2}, {}, {0}},
      {"an icon", [](PageMenu& m) { m[1].icon = m.back().icon = picture(200); }, {}, {}, {1, 1}, {}, 1, 0},
      {"the same picture in a new image",
       [](PageMenu& m) { m[1].icon = m.back().icon = picture(200); },
       {},
       {},
       {},
       {}},
      {"another picture in one place", [](PageMenu& m) { m[1].icon = picture(30); }, {}, {}, {1}, {}, 1, 0},
      {"that picture in both places", [](PageMenu& m) { m.back().icon = m[1].icon; }, {}, {}, {1}, {}, 0, 1},
  };
  for (const Step& step : steps) {
    const Ids before = ids_of(model);
    // The root maps to uid 0, so a relaid root counts as 0.
    std::map<int32_t, uint64_t> uid_of = {{0, 0}};
    for (const auto& [key, id] : before) uid_of[id] = key.first;
    step.edit(menu);
    const MenuChanges changes = model.set(menu);
    const Ids after = ids_of(model);
    for (const auto& [key, id] : after) uid_of[id] = key.first;
    EXPECT_EQ(uids(changes.added, uid_of), step.added) << step.what;
    EXPECT_EQ(uids(changes.removed, uid_of), step.removed) << step.what;
    EXPECT_EQ(uids(changes.changed, uid_of), step.changed) << step.what;
    EXPECT_EQ(uids(changes.relaid, uid_of), step.relaid) << step.what;
    EXPECT_EQ(changes.icons_shown.size(), step.icons_shown) << step.what;
    EXPECT_EQ(changes.icons_gone.size(), step.icons_gone) << step.what;
    // Every entry neither added nor removed keeps its id.
    for (const auto& [key, id] : after) {
      auto was = before.find(key);
      // The kind change removes uid 2 and adds it again under a new id, so uids that the step adds
      // are exempt.
      if (was != before.end() && !step.added.contains(key.first)) {
        EXPECT_EQ(was->second, id) << step.what;
      }
    }
  }
}

// 41 entries: submenu 1, its 10 children and 30 top-level entries. At 8 per call, five calls make
// 40 and a sixth makes the last one, ending the loop with parts at 5.
TEST(MenuModel, ALargeMenuIsMadeAPartAtATimeInTheMenusOrder) {
  // A submenu whose entries appear again after it: each appearance is known the same way whether
  // the submenu was made yet or not.
  PageMenu menu;
  PageMenu inner;
  for (uint64_t uid = 100; uid < 110; ++uid) inner.push_back(node(Kind::Normal, uid, "inner"));
  menu.push_back(node(Kind::Submenu, 1, "Sub", inner));
  for (uint64_t uid = 100; uid < 130; ++uid) menu.push_back(node(Kind::Normal, uid, "outer"));

  MenuModel model;
  size_t made = 0, parts = 0;
  for (;; ++parts) {
    const MenuChanges part = model.set(menu, 8);
    made += part.added.size();
    EXPECT_TRUE(part.removed.empty()) << "part " << parts;
    EXPECT_LE(part.added.size(), 8u);
    // What shows is the menu's order with entries left out.
    std::vector<uint64_t> shown;
    for (int32_t id : model.root().children) shown.push_back(model.find(id)->uid);
    std::vector<uint64_t> whole;
    for (const auto& n : menu) whole.push_back(n.uid);
    auto next = whole.begin();
    // find() only moves forward. An entry shown out of the menu's order sends next to end().
    for (uint64_t uid : shown) next = std::find(next, whole.end(), uid);
    EXPECT_NE(next, whole.end()) << "part " << parts << ": the entries shown are out of the menu's order";
    if (part.left_out == 0) break;
    // left_out counts everything not yet made, so it and made always sum to 41.
    EXPECT_EQ(made + part.left_out, 41u) << "part " << parts;
  }
  EXPECT_EQ(made, 41u);
  EXPECT_EQ(parts, 5u);
  // A call with no per-call limit, made once all parts are in, finds nothing to change.
  EXPECT_FALSE(model.set(menu).any()) << "the menu made a part at a time is the menu";
  // The submenu keeps all 10 children even though their uids 100 to 109 also appear at the top
  // level.
  EXPECT_EQ(model.find(model.root().children[0])->children.size(), 10u);
}

}  // namespace
}  // namespace qv::webshell::gtk
