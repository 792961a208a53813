// Small helpers over XCB shared by the desktop adapters: an owned connection, owned replies
// and property reads. XCB reports errors per request, so no process-wide error handler is
// touched (the GTK main loop keeps its own).
#pragma once

#include "platform/desktop/x_connect.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qv::desktop::x11 {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, FreeDeleter>;

// The reply of one request, or null on error (the error is discarded).
template <class ReplyFn, class Cookie>
auto reply(ReplyFn fn, xcb_connection_t* c, Cookie cookie) {
  xcb_generic_error_t* error = nullptr;
  auto* r = fn(c, cookie, &error);
  std::free(error);
  return Owned<std::remove_pointer_t<decltype(r)>>(r);
}

class Connection {
 public:
  // The display of $DISPLAY, or null when it cannot be reached.
  static std::unique_ptr<Connection> open() {
    int screen_number = 0;
    xcb_connection_t* c = nullptr;
    {
      std::lock_guard lock(x_connect_mutex());
      c = xcb_connect(nullptr, &screen_number);
    }
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      return nullptr;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
      xcb_disconnect(c);
      return nullptr;
    }
    return std::unique_ptr<Connection>(new Connection(c, it.data));
  }
  ~Connection() { xcb_disconnect(c_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* get() const { return c_; }
  const xcb_screen_t* screen() const { return screen_; }
  xcb_window_t root() const { return screen_->root; }

 private:
  Connection(xcb_connection_t* c, xcb_screen_t* s) : c_(c), screen_(s) {}
  xcb_connection_t* c_;
  xcb_screen_t* screen_;
};

inline bool has_extension(xcb_connection_t* c, xcb_extension_t* ext) {
  const xcb_query_extension_reply_t* r = xcb_get_extension_data(c, ext);
  return r && r->present;
}

inline xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  auto r = reply(xcb_intern_atom_reply, c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name));
  return r ? r->atom : XCB_NONE;
}

// An atom's name (empty when it cannot be read).
inline std::string atom_name(xcb_connection_t* c, xcb_atom_t atom) {
  auto r = reply(xcb_get_atom_name_reply, c, xcb_get_atom_name(c, atom));
  if (!r) return {};
  return std::string(xcb_get_atom_name_name(r.get()), static_cast<size_t>(xcb_get_atom_name_name_length(r.get())));
}

// A 32-bit property's values (empty when absent or of another format).
template <class T>
std::vector<T> values(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
  static_assert(sizeof(T) == 4);
  auto r = reply(xcb_get_property_reply, c, cookie);
  if (!r || r->format != 32) return {};
  const auto* p = static_cast<const T*>(xcb_get_property_value(r.get()));
  return std::vector<T>(p, p + xcb_get_property_value_length(r.get()) / 4);
}

template <class T>
std::vector<T> property_values(xcb_connection_t* c, xcb_window_t w, xcb_atom_t atom, xcb_atom_t type) {
  return values<T>(c, xcb_get_property(c, 0, w, atom, type, 0, 1 << 16));
}

// An 8-bit property's bytes (empty when absent); its type in `type` when asked.
inline std::string text(xcb_connection_t* c, xcb_get_property_cookie_t cookie, xcb_atom_t* type = nullptr) {
  auto r = reply(xcb_get_property_reply, c, cookie);
  if (type) *type = r ? r->type : XCB_NONE;
  if (!r || r->format != 8) return {};
  return std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                     static_cast<size_t>(xcb_get_property_value_length(r.get())));
}

}  // namespace qv::desktop::x11
