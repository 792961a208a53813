// Owners of GLib's reference-counted and allocated things: a GObject (of any class), a GVariant,
// a GError, memory to be g_free'd, a GBytes, a GSource (destroyed too), and any other type by the function that drops it.
// Each is a std::unique_ptr whose deleter drops the one reference it holds, so no code of ours
// unrefs or frees by hand.
//
//   glib::Object<GDBusConnection> bus(g_dbus_connection_new_for_address_finish(result, glib::out(error)));
//   glib::Variant reply = glib::take(g_dbus_connection_call_finish(...));
//   if (error) return std::unexpected(glib::message(error));
//
// GError's out-parameters go through glib::out(owner), which fills the owner when the call returns.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace qv::glib {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct Free {
  void operator()(gpointer memory) const { g_free(memory); }
};
struct BytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
// A source is ours to end: it leaves the context it is attached to (if any) with its owner.
struct SourceDestroy {
  void operator()(GSource* source) const {
    g_source_destroy(source);
    g_source_unref(source);
  }
};

template <class T>
using Object = std::unique_ptr<T, ObjectUnref>;
using Variant = std::unique_ptr<GVariant, VariantUnref>;
using Error = std::unique_ptr<GError, ErrorFree>;
using Bytes = std::unique_ptr<GBytes, BytesUnref>;
using Source = std::unique_ptr<GSource, SourceDestroy>;
template <class T = char>
using Chars = std::unique_ptr<T, Free>;

// An owner of another reference-counted or allocated type, dropped by its own function:
// glib::Owned<GMainLoop, g_main_loop_unref>.
template <auto drop>
struct DropWith {
  template <class T>
  void operator()(T* value) const {
    drop(value);
  }
};
template <class T, auto drop>
using Owned = std::unique_ptr<T, DropWith<drop>>;
using MainContext = Owned<GMainContext, g_main_context_unref>;

// A GVariant as an owner: a floating reference (a new value not yet given away) is sunk, a full one
// is taken over. Null stays null.
inline Variant take(GVariant* value) { return Variant(value ? g_variant_take_ref(value) : nullptr); }

// A new reference to `object`, owned.
template <class T>
Object<T> ref(T* object) {
  return Object<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// An out-parameter for a C function that hands over a new reference (GError**, gchar**, ...): the
// owner is emptied now and takes what the function wrote when the full expression ends.
template <class Owner>
class OutParam {
 public:
  using Raw = typename Owner::pointer;
  explicit OutParam(Owner& owner) : owner_(owner) { owner_.reset(); }
  ~OutParam() { owner_.reset(raw_); }
  OutParam(const OutParam&) = delete;
  OutParam& operator=(const OutParam&) = delete;
  operator Raw*() { return &raw_; }

 private:
  Owner& owner_;
  Raw raw_ = nullptr;
};

template <class Owner>
OutParam<Owner> out(Owner& owner) {
  return OutParam<Owner>(owner);
}

// The error's message, or `fallback` when there is no error (a call that failed without saying why).
inline std::string message(const Error& error, std::string_view fallback = "unknown error") {
  return error && error->message ? std::string(error->message) : std::string(fallback);
}

// Whether the error is the one a GCancellable gives: the asker went away and wants no answer.
inline bool cancelled(const Error& error) {
  return error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

}  // namespace qv::glib
