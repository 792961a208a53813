// A private session-bus connection: it reaches the bus, and the bus going away closes only it,
// never the process (as GLib's shared connection would).
#include "platform/desktop/bus/session_bus.h"

#include "tests/support/desktop/session_bus.h"
#include "tests/support/temp_env/temp_env.h"

#include <gtest/gtest.h>

#include <optional>

namespace qv::desktop {
namespace {

TEST(SessionBus, APrivateConnectionOutlivesItsBus) {
  std::optional<e2e::SessionBus> bus;
  {
    auto started = e2e::SessionBus::start();
    ASSERT_TRUE(started) << started.error();
    bus.emplace(std::move(*started));
  }
  qv::testing::TempEnv env;
  env.set("DBUS_SESSION_BUS_ADDRESS", bus->address());
  auto first = open_session_bus();
  auto second = open_session_bus();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(first->get(), second->get()) << "each caller has a connection of its own";
  EXPECT_NE(g_dbus_connection_get_unique_name(first->get()), nullptr) << "registered on the bus";
  EXPECT_FALSE(g_dbus_connection_get_exit_on_close(first->get()));

  // The "closed" signal is where a shared connection ends the process (after its handlers): the
  // test still running once it has been delivered is the point.
  bool closed = false;
  g_signal_connect(first->get(), "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer done) {
                     *static_cast<bool*>(done) = true;
                   }),
                   &closed);
  bus.reset();
  while (!closed) g_main_context_iteration(nullptr, TRUE);
  EXPECT_TRUE(g_dbus_connection_is_closed(first->get()));
}

TEST(SessionBus, WithoutABusTheReasonComesBack) {
  qv::testing::TempEnv env;
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (env.root() / "no-bus").string());
  auto bus = open_session_bus();
  ASSERT_FALSE(bus);
  EXPECT_FALSE(bus.error().empty());
}

}  // namespace
}  // namespace qv::desktop
