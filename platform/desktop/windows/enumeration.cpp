// How the X desktop maps onto the Windows-shaped facts:
//
//   fact           X source
//   -------------  -----------------------------------------------------------------------
//   monitors       RandR 1.5 monitors (active), full rectangle; handle: the monitor's name
//                  atom, valid while the server runs. Without RandR 1.5: the whole screen,
//                  handle: the root window.
//   windows        _NET_CLIENT_LIST_STACKING, reversed to top-to-bottom (else
//                  _NET_CLIENT_LIST, else the root's children); handle: the client window
//   process id     _NET_WM_PID (0 when absent)
//   iconic         _NET_WM_STATE holds _NET_WM_STATE_HIDDEN, or WM_STATE is IconicState
//   visible        map state Viewable
//   tool window    the first known _NET_WM_WINDOW_TYPE is neither NORMAL nor DIALOG
//   no-activate    WM_HINTS input false and no WM_TAKE_FOCUS in WM_PROTOCOLS
//   owner          WM_TRANSIENT_FOR (the root or none: no owner)
//   class          the class part (second string) of WM_CLASS
//   title          _NET_WM_NAME (UTF-8), else WM_NAME in the encoding its type names (Latin-1,
//                  UTF-8, COMPOUND_TEXT, a character set): the title bar's text, like the
//                  window text on Windows (WM_ICON_NAME, the iconified window's text, is not read)
//   rectangle      the client's area in root coordinates grown by _NET_FRAME_EXTENTS
#include "platform/desktop/windows/enumeration.h"

#include "platform/desktop/win_types.h"
#include "platform/desktop/windows/monitors.h"
#include "platform/desktop/windows/text_property.h"
#include "platform/desktop/windows/xcb_util.h"

#include <unistd.h>
#include <xcb/randr.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

namespace qv::desktop {

namespace {

// Indexes both kAtomNames and the interned array `a` in enum_windows, and kAtomCount sizes both,
// so a new atom must take the same position here and in kAtomNames.
enum AtomName {
  kClientListStacking,
  kClientList,
  kWmPid,
  kWmState,
  kNetWmState,
  kHidden,
  kWindowType,
  kTypeNormal,
  kTypeDialog,
  kWmHints,
  kWmProtocols,
  kTakeFocus,
  kTransientFor,
  kWmClass,
  kNetWmName,
  kWmName,
  kUtf8String,
  kFrameExtents,
  kAtomCount
};

// Must list the names in the order of AtomName, because entry i is interned into a[i].
constexpr std::array<const char*, kAtomCount> kAtomNames = {"_NET_CLIENT_LIST_STACKING",
                                                            "_NET_CLIENT_LIST",
                                                            "_NET_WM_PID",
                                                            "WM_STATE",
                                                            "_NET_WM_STATE",
                                                            "_NET_WM_STATE_HIDDEN",
                                                            "_NET_WM_WINDOW_TYPE",
                                                            "_NET_WM_WINDOW_TYPE_NORMAL",
                                                            "_NET_WM_WINDOW_TYPE_DIALOG",
                                                            "WM_HINTS",
                                                            "WM_PROTOCOLS",
                                                            "WM_TAKE_FOCUS",
                                                            "WM_TRANSIENT_FOR",
                                                            "WM_CLASS",
                                                            "_NET_WM_NAME",
                                                            "WM_NAME",
                                                            "UTF8_STRING",
                                                            "_NET_FRAME_EXTENTS"};

// The first type of _NET_WM_WINDOW_TYPE that this list knows decides; "_NET_WM_WINDOW_TYPE_*".
bool is_tool_type(const std::vector<xcb_atom_t>& types, const std::array<xcb_atom_t, kAtomCount>& a,
                  const std::vector<xcb_atom_t>& known) {
  // Walks the types in the property's own order: a NORMAL or DIALOG met first gives false, a type
  // from `known` met first gives true, and any other atom is skipped. For example, [unknown,
  // UTILITY] gives true and [NORMAL, UTILITY] gives false.
  for (xcb_atom_t t : types) {
    if (t == a[kTypeNormal] || t == a[kTypeDialog]) return false;
    if (std::find(known.begin(), known.end(), t) != known.end()) return true;
  }
  // An empty property, or one that holds only unknown types, counts as no tool window.
  return false;
}

// Interned into `other_types`, which is_tool_type receives as `known`.
constexpr std::array<const char*, 12> kOtherTypes = {
    "_NET_WM_WINDOW_TYPE_DESKTOP",       "_NET_WM_WINDOW_TYPE_DOCK",       "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",          "_NET_WM_WINDOW_TYPE_UTILITY",    "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",  "_NET_WM_WINDOW_TYPE_COMBO",      "_NET_WM_WINDOW_TYPE_DND"};

// Holds one window's request cookies so that the requests for every window can be sent before any
// reply is read, and the replies are then collected in one pass instead of costing a round trip
// each.
struct Pending {
  xcb_window_t window;
  xcb_get_property_cookie_t pid, wm_state, net_state, type, hints, protocols, transient, wm_class, net_name, name,
      extents;
  xcb_get_window_attributes_cookie_t attrs;
  xcb_get_geometry_cookie_t geometry;
  xcb_translate_coordinates_cookie_t origin;
};

}  // namespace

std::vector<MonitorFacts> x11::list_monitors(xcb_connection_t* c, const xcb_screen_t* screen) {
  std::vector<MonitorFacts> monitors;
  if (x11::has_extension(c, &xcb_randr_id)) {
    // Asks for version 1.5, the first with the monitor list. The server answers with its own
    // version, so the check below keeps only 1.5 or later.
    auto version = x11::reply(xcb_randr_query_version_reply, c, xcb_randr_query_version(c, 1, 5));
    if (version && (version->major_version > 1 || version->minor_version >= 5)) {
      // The last argument asks for active monitors only. Each Rect is built from origin plus size:
      // a monitor at (1920,0) sized 2560x1440 gives {1920,0,4480,1440}.
      if (auto reply = x11::reply(xcb_randr_get_monitors_reply, c, xcb_randr_get_monitors(c, screen->root, 1))) {
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it))
          monitors.push_back({static_cast<int64_t>(it.data->name),
                              Rect{it.data->x, it.data->y, it.data->x + it.data->width, it.data->y + it.data->height}});
      }
    }
  }
  // Also taken when RandR answered with no monitors or its reply failed, so the list is never
  // empty.
  if (monitors.empty())
    monitors = {{static_cast<int64_t>(screen->root), Rect{0, 0, screen->width_in_pixels, screen->height_in_pixels}}};
  return monitors;
}

bool enum_display_monitors(const std::function<bool(const MonitorFacts&)>& callback) {
  auto conn = x11::Connection::open();
  if (!conn) return false;
  const std::vector<MonitorFacts> monitors = x11::list_monitors(conn->get(), conn->screen());
  // Nothing after this line needs the server, so the connection is not held open while the
  // callbacks run.
  conn.reset();  // the callbacks may take their time; the desktop has been read
  for (const auto& m : monitors)
    if (!callback(m)) break;
  return true;
}

bool enum_windows(const std::function<bool(const WindowFacts&)>& callback) {
  auto conn = x11::Connection::open();
  if (!conn) return false;
  xcb_connection_t* c = conn->get();
  const xcb_window_t root = conn->root();

  // Value-initialised, so an atom whose reply fails stays XCB_NONE. All intern requests go out
  // before the first reply is awaited, which costs one round trip for the whole set.
  std::array<xcb_atom_t, kAtomCount> a{};
  {
    std::array<xcb_intern_atom_cookie_t, kAtomCount> cookies;
    for (size_t i = 0; i < kAtomCount; ++i)
      cookies[i] = xcb_intern_atom(c, 0, std::strlen(kAtomNames[i]), kAtomNames[i]);
    for (size_t i = 0; i < kAtomCount; ++i)
      if (auto r = x11::reply(xcb_intern_atom_reply, c, cookies[i])) a[i] = r->atom;
  }
  std::vector<xcb_atom_t> other_types;
  for (const char* name : kOtherTypes) other_types.push_back(x11::intern(c, name));

  // Bottom-to-top as the window manager keeps it; handed over top to bottom.
  std::vector<xcb_window_t> windows =
      x11::property_values<xcb_window_t>(c, root, a[kClientListStacking], XCB_ATOM_WINDOW);
  // If the window manager publishes neither list, the root's children are taken, and those can
  // include windows that no manager handles.
  if (windows.empty()) windows = x11::property_values<xcb_window_t>(c, root, a[kClientList], XCB_ATOM_WINDOW);
  if (windows.empty()) {
    if (auto tree = x11::reply(xcb_query_tree_reply, c, xcb_query_tree(c, root))) {
      const xcb_window_t* kids = xcb_query_tree_children(tree.get());
      windows.assign(kids, kids + xcb_query_tree_children_length(tree.get()));
    }
  }
  // The X server lists a window's children bottom-most first too, so one reversal serves all three
  // sources.
  std::reverse(windows.begin(), windows.end());

  // `longs` counts 32-bit units, so the default of 1024 reads at most 4096 bytes of a value, and 1
  // reads a single CARDINAL or WINDOW.
  auto prop = [c](xcb_window_t w, xcb_atom_t atom, xcb_atom_t type, uint32_t longs = 1024) {
    return xcb_get_property(c, 0, w, atom, type, 0, longs);
  };
  std::map<xcb_atom_t, std::string> type_names;  // a property type's name, asked once
  // Fills the cache through try_emplace, so each distinct type costs at most one atom-name
  // request. XCB_NONE keeps an empty name. The returned reference stays valid because std::map
  // nodes never move.
  auto type_name = [&](xcb_atom_t type) -> const std::string& {
    auto [it, fresh] = type_names.try_emplace(type);
    if (fresh && type != XCB_NONE) it->second = x11::atom_name(c, type);
    return it->second;
  };
  // The Xlib display inside opens only when a title first needs Xlib's converters.
  std::optional<x11::XlibConverters> xlib(std::in_place);

  std::vector<Pending> pending;
  pending.reserve(windows.size());
  for (xcb_window_t w : windows) {
    // The WM_STATE property is requested with its own atom as its type, and WM_HINTS with 9 longs,
    // the full ICCCM record.
    pending.push_back({w, prop(w, a[kWmPid], XCB_ATOM_CARDINAL, 1), prop(w, a[kWmState], a[kWmState], 2),
                       prop(w, a[kNetWmState], XCB_ATOM_ATOM), prop(w, a[kWindowType], XCB_ATOM_ATOM),
                       prop(w, a[kWmHints], XCB_ATOM_WM_HINTS, 9), prop(w, a[kWmProtocols], XCB_ATOM_ATOM),
                       prop(w, a[kTransientFor], XCB_ATOM_WINDOW, 1), prop(w, a[kWmClass], XCB_ATOM_STRING),
                       prop(w, a[kNetWmName], a[kUtf8String]), prop(w, a[kWmName], XCB_GET_PROPERTY_TYPE_ANY),
                       prop(w, a[kFrameExtents], XCB_ATOM_CARDINAL, 4), xcb_get_window_attributes(c, w),
                       xcb_get_geometry(c, w), xcb_translate_coordinates(c, w, root, 0, 0)});
  }

  std::vector<WindowFacts> facts;
  facts.reserve(pending.size());
  for (const Pending& p : pending) {
    WindowFacts f;
    f.handle = p.window;
    auto pid = x11::values<uint32_t>(c, p.pid);
    // Gives 0 for a window without _NET_WM_PID, as the header promises.
    f.process_id = pid.empty() ? 0 : pid[0];

    auto wm_state = x11::values<uint32_t>(c, p.wm_state);
    auto net_state = x11::values<xcb_atom_t>(c, p.net_state);
    // A first WM_STATE value of 3 is the ICCCM IconicState.
    f.iconic = (!wm_state.empty() && wm_state[0] == 3) ||
               std::find(net_state.begin(), net_state.end(), a[kHidden]) != net_state.end();

    if (is_tool_type(x11::values<xcb_atom_t>(c, p.type), a, other_types)) f.ex_style |= win::WS_EX_TOOLWINDOW;
    auto hints = x11::values<uint32_t>(c, p.hints);
    auto protocols = x11::values<xcb_atom_t>(c, p.protocols);
    // WM_HINTS holds the flags first, where bit 0 marks the input field as set, and the input
    // field second. The window counts as input-false only when that flag is set and the field is
    // 0.
    const bool input_false = hints.size() >= 2 && (hints[0] & 1) && hints[1] == 0;
    const bool take_focus = std::find(protocols.begin(), protocols.end(), a[kTakeFocus]) != protocols.end();
    if (input_false && !take_focus) f.ex_style |= win::WS_EX_NOACTIVATE;

    auto transient = x11::values<xcb_window_t>(c, p.transient);
    // A transient-for of 0 or of the root is treated as no owner.
    if (!transient.empty() && transient[0] != 0 && transient[0] != root) f.owner = transient[0];

    const std::string wm_class = x11::text(c, p.wm_class);
    // WM_CLASS holds the instance and then the class, each ended by NUL. For "xterm\0XTerm\0", nul
    // is 5, and the text from 6 decodes up to its NUL as u"XTerm". Without a NUL the class stays
    // empty and its result 0.
    if (const size_t nul = wm_class.find('\0'); nul != std::string::npos) {
      f.class_name = x11::decode_text_property("STRING", std::string_view(wm_class).substr(nul + 1));
      // Counts UTF-16 units, as the Windows call does.
      f.class_name_result = static_cast<int>(f.class_name.size());
    }

    xcb_atom_t name_type = XCB_NONE;
    const std::string net_name = x11::text(c, p.net_name);
    // WM_NAME is requested with any type, so `name_type` receives its actual type, and that type's
    // name picks the decoder.
    const std::string name = x11::text(c, p.name, &name_type);
    // When _NET_WM_NAME is not UTF8_STRING, the server returns no bytes for the mismatched type,
    // so the code falls through to WM_NAME.
    if (!net_name.empty())
      f.title = x11::decode_text_property("UTF8_STRING", net_name);
    else if (!name.empty())
      f.title = x11::decode_text_property(type_name(name_type), name, &*xlib);
    f.title_length = static_cast<int>(f.title.size());

    auto attrs = x11::reply(xcb_get_window_attributes_reply, c, p.attrs);
    // Viewable requires the window and every ancestor to be mapped. A failed reply counts as not
    // visible.
    f.visible = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;

    auto geometry = x11::reply(xcb_get_geometry_reply, c, p.geometry);
    auto origin = x11::reply(xcb_translate_coordinates_reply, c, p.origin);
    auto extents = x11::values<uint32_t>(c, p.extents);
    // Translating the client's (0,0) gives its top-left in root coordinates, and the geometry
    // gives its size. With origin (100,50), size 800x600 and extents 2,2,30,2 (left, right, top,
    // bottom), the result is {98,20,902,652}. If either reply fails, rect stays none.
    if (geometry && origin) {
      Rect r{origin->dst_x, origin->dst_y, origin->dst_x + geometry->width, origin->dst_y + geometry->height};
      if (extents.size() == 4) {
        r.left -= static_cast<int32_t>(extents[0]);
        r.right += static_cast<int32_t>(extents[1]);
        r.top -= static_cast<int32_t>(extents[2]);
        r.bottom += static_cast<int32_t>(extents[3]);
      }
      f.rect = r;
    }
    facts.push_back(std::move(f));
  }
  // Closes the Xlib display and the XCB connection before the callbacks, as in
  // enum_display_monitors.
  xlib.reset();
  conn.reset();
  // Returns true whether a callback stops early or no window was found at all.
  for (const auto& f : facts)
    if (!callback(f)) break;
  return true;
}

// On this desktop, process ids compared with a window's _NET_WM_PID come from getpid.
uint32_t current_process_id() { return static_cast<uint32_t>(getpid()); }

}  // namespace qv::desktop
