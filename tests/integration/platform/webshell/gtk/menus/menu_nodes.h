// What the tests of menus and tray menus share: a menu's entries written briefly, and this thread's
// main loop turned until a condition holds (GTK and the tray answer from it).
#pragma once

#include "platform/webshell/backend.h"

#include <glib.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace qv::webshell::gtk::menu_tests {

inline PageMenuNode node(PageMenuNode::Kind kind, uint64_t uid, std::string text, PageMenu children = {}) {
  PageMenuNode n;
  n.kind = kind;
  n.uid = uid;
  n.text = std::move(text);
  n.children = std::move(children);
  return n;
}

// Turns the default main context until `done` holds, or `timeout` has passed; whether it held.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace qv::webshell::gtk::menu_tests
