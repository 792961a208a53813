// The GLib owners: each drops exactly the one reference it holds, and out() hands a C function's
// new reference to its owner.
#include "platform/glib/owned.h"

#include <gtest/gtest.h>

namespace {

using namespace qv;

TEST(GlibOwned, ObjectsAndVariantsDropTheirOneReference) {
  GObject* raw = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  GWeakRef weak;
  g_weak_ref_init(&weak, raw);
  {
    glib::Object<GObject> owner(raw);
    glib::Object<GObject> second = glib::ref(raw);  // two owners, two references
    owner.reset();
    GObject* still = static_cast<GObject*>(g_weak_ref_get(&weak));
    ASSERT_NE(still, nullptr);
    g_object_unref(still);
  }
  EXPECT_EQ(g_weak_ref_get(&weak), nullptr);
  g_weak_ref_clear(&weak);

  // A floating value is sunk, not leaked; a full reference is taken over as it is.
  glib::Variant floating = glib::take(g_variant_new_int32(7));
  EXPECT_FALSE(g_variant_is_floating(floating.get()));
  glib::Variant full = glib::take(g_variant_ref(floating.get()));
  EXPECT_EQ(g_variant_get_int32(full.get()), 7);
  EXPECT_EQ(glib::take(nullptr), nullptr);

  // Taking a full reference adds none: the value goes with its last owner (as a call's reply does).
  static const gint32 data = 9;
  bool freed = false;
  GVariant* reply = g_variant_ref_sink(g_variant_new_from_data(
      G_VARIANT_TYPE_INT32, &data, sizeof data, TRUE, [](gpointer freed) { *static_cast<bool*>(freed) = true; },
      &freed));
  glib::take(reply).reset();
  EXPECT_TRUE(freed);
}

TEST(GlibOwned, OtherTypesGoByTheirOwnFunction) {
  bool freed = false;
  {
    glib::Owned<GHashTable, g_hash_table_unref> table(
        g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, [](gpointer f) { *static_cast<bool*>(f) = true; }));
    g_hash_table_insert(table.get(), const_cast<char*>("key"), &freed);
    EXPECT_FALSE(freed);
  }
  EXPECT_TRUE(freed);
}

TEST(GlibOwned, OutParametersFillTheirOwnerAndErrorsKeepTheirMessage) {
  glib::Error error;
  glib::Chars<> text;
  EXPECT_FALSE(g_file_get_contents("/nonexistent/qv-owned-test", glib::out(text), nullptr, glib::out(error)));
  ASSERT_TRUE(error);
  EXPECT_EQ(text, nullptr);
  EXPECT_NE(glib::message(error).find("qv-owned-test"), std::string::npos);
  EXPECT_FALSE(glib::cancelled(error));

  // A second call through out() replaces what the owner held.
  glib::Object<GCancellable> cancellable(g_cancellable_new());
  g_cancellable_cancel(cancellable.get());
  EXPECT_TRUE(g_cancellable_set_error_if_cancelled(cancellable.get(), glib::out(error)));
  EXPECT_TRUE(glib::cancelled(error));

  glib::Error none;
  EXPECT_EQ(glib::message(none, "no reason given"), "no reason given");
}

}  // namespace
