/*
 * Wraps an Xlib connection for end-to-end tests: it finds and inspects windows through their EWMH
 * and ICCCM properties, and drives the pointer and keyboard through XTest. Every property read
 * goes through get_property, which copies the server's data into a Property and frees the Xlib
 * buffer; title, pid, icon, state and hint lookups all build on it. The waiting methods poll
 * lookup predicates with wait_until and, on timeout, return an error that describes what was seen.
 * The input methods flush after each fake event and sleep between steps, so the receiving client
 * sees separate events. open installs a process-wide handler that ignores X errors, so calls on
 * vanished windows yield empty results instead of ending the process.
 */
#include "tests/support/desktop/desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <thread>

namespace qv::e2e {
namespace {

::Display* dpy(void* d) { return static_cast<::Display*>(d); }

// Ignores X errors: windows of other processes may vanish while we look at them.
int ignore_errors(::Display*, XErrorEvent*) { return 0; }

// only_if_exists is False, so the atom is created on the server if no client has named it yet;
// reading a property that no window has set then just finds nothing.
Atom atom(::Display* d, const char* name) { return XInternAtom(d, name, False); }

// A property as a vector of `long`-sized items (format 32) or bytes (format 8).
struct Property {
  Atom type = None;
  int format = 0;
  std::vector<unsigned char> bytes;
  // Formats 32 and 16 land in items, widened to unsigned long, and format 8 lands in bytes; any
  // one Property fills at most one of the two.
  std::vector<unsigned long> items;
};

// The length argument counts 32-bit units, so one request reads up to 1 << 24 of them without
// deleting the property. It returns nullopt when the call fails or the property is absent (actual
// type None). A type mismatch yields a Property whose items and bytes are empty.
std::optional<Property> get_property(::Display* d, Window w, Atom prop, Atom type = AnyPropertyType) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, prop, 0, 1 << 24, False, type, &actual, &format, &count, &after, &data) != Success ||
      actual == None) {
    if (data) XFree(data);
    return std::nullopt;
  }
  Property p;
  p.type = actual;
  p.format = format;
  if (format == 32) {
    // Xlib returns format-32 data as an array of C long, which is 8 bytes each on 64-bit hosts, so
    // it is read as unsigned long rather than as packed 32-bit values.
    auto* items = reinterpret_cast<unsigned long*>(data);
    p.items.assign(items, items + count);
  } else if (format == 8) {
    p.bytes.assign(data, data + count);
  } else if (format == 16) {
    auto* items = reinterpret_cast<unsigned short*>(data);
    for (unsigned long i = 0; i < count; ++i) p.items.push_back(items[i]);
  }
  XFree(data);
  return p;
}

// Depth-first walk that returns every descendant of root, but not root itself; a window that
// vanishes mid-walk makes XQueryTree fail and is skipped.
std::vector<Window> all_windows(::Display* d, Window root) {
  std::vector<Window> out, stack{root};
  while (!stack.empty()) {
    Window w = stack.back();
    stack.pop_back();
    Window r, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &r, &parent, &children, &n)) continue;
    for (unsigned int i = 0; i < n; ++i) {
      out.push_back(children[i]);
      stack.push_back(children[i]);
    }
    if (children) XFree(children);
  }
  return out;
}

// Prefers the UTF-8 _NET_WM_NAME and falls back to the WM_NAME bytes without any encoding
// conversion; returns an empty string when neither is set.
std::string window_title(::Display* d, Window w) {
  if (auto p = get_property(d, w, atom(d, "_NET_WM_NAME"), atom(d, "UTF8_STRING")); p && p->format == 8)
    return std::string(p->bytes.begin(), p->bytes.end());
  if (auto p = get_property(d, w, XA_WM_NAME); p && p->format == 8)
    return std::string(p->bytes.begin(), p->bytes.end());
  return {};
}

}  // namespace

// An empty name takes the display name from display(). The connection is refused without XTest,
// because the pointer and key methods depend on it.
Result<Display> Display::open(std::string_view named) {
  auto name = named.empty() ? display() : Result<std::string>(std::string(named));
  if (!name) return std::unexpected(name.error());
  ::Display* d = XOpenDisplay(name->c_str());
  if (!d) return std::unexpected("cannot open X display " + *name);
  // The handler is process-wide, so it also covers every other connection this process opens.
  XSetErrorHandler(ignore_errors);
  int ev, err, major, minor;
  if (!XTestQueryExtension(d, &ev, &err, &major, &minor)) {
    XCloseDisplay(d);
    return std::unexpected("the X display has no XTest extension");
  }
  return Display(d);
}

// Nulling the source means its destructor does not close the moved connection.
Display::Display(Display&& o) noexcept : display_(std::exchange(o.display_, nullptr)) {}
Display& Display::operator=(Display&& o) noexcept {
  if (this != &o) {
    if (display_) XCloseDisplay(dpy(display_));
    display_ = std::exchange(o.display_, nullptr);
  }
  return *this;
}
Display::~Display() {
  if (display_) XCloseDisplay(dpy(display_));
}

void Display::sync() { XSync(dpy(display_), False); }

std::vector<XWindow> Display::client_windows() {
  ::Display* d = dpy(display_);
  // The root's _NET_CLIENT_LIST names the windows the window manager manages, in its order; the
  // result is empty when no manager sets it.
  auto p = get_property(d, DefaultRootWindow(d), atom(d, "_NET_CLIENT_LIST"), XA_WINDOW);
  if (!p) return {};
  return {p->items.begin(), p->items.end()};
}

Result<std::string> Display::title(XWindow w) { return window_title(dpy(display_), w); }

std::optional<pid_t> Display::pid(XWindow w) {
  ::Display* d = dpy(display_);
  // nullopt when the window sets no _NET_WM_PID.
  auto p = get_property(d, w, atom(d, "_NET_WM_PID"), XA_CARDINAL);
  if (!p || p->items.empty()) return std::nullopt;
  return pid_t(p->items[0]);
}

bool Display::is_viewable(XWindow w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy(display_), w, &a)) return false;
  return a.map_state == IsViewable;
}

// A pid_wanted of 0 or less and an empty title_part match any window; the first match in
// client-list order wins.
Result<XWindow> Display::find_window(pid_t pid_wanted, std::string_view title_part, bool mapped_only) {
  for (XWindow w : client_windows()) {
    if (pid_wanted > 0 && pid(w) != pid_wanted) continue;
    if (mapped_only && !is_viewable(w)) continue;
    if (!title_part.empty() && window_title(dpy(display_), w).find(title_part) == std::string::npos) continue;
    return w;
  }
  return std::unexpected("no window");
}

// Polls find_window with mapped_only set. On timeout the error lists each managed window with its
// hex id, its pid (-1 when none is set), its title, and "(unmapped)" where that applies.
Result<XWindow> Display::wait_for_window(pid_t pid_wanted, std::string_view title_part, Millis timeout) {
  std::optional<XWindow> found;
  wait_until(
      [&] {
        auto w = find_window(pid_wanted, title_part, true);
        if (w) found = *w;
        return found.has_value();
      },
      timeout);
  if (found) return *found;
  std::string seen;
  for (XWindow w : client_windows())
    seen += "\n  0x" +
            [&] {
              char b[32];
              std::snprintf(b, sizeof b, "%lx", w);
              return std::string(b);
            }() +
            " pid " + std::to_string(pid(w).value_or(-1)) + " \"" + window_title(dpy(display_), w) + "\"" +
            (is_viewable(w) ? "" : " (unmapped)");
  return std::unexpected("no mapped window of pid " + std::to_string(pid_wanted) +
                         (title_part.empty() ? "" : " titled *" + std::string(title_part) + "*") + " within " +
                         std::to_string(timeout.count()) + " ms; managed windows:" + (seen.empty() ? " none" : seen));
}

// Takes the origin from translating the client's (0,0) into root coordinates, and the size from
// its attributes, which exclude the border width.
Result<Rect> Display::client_rect(XWindow w) {
  ::Display* d = dpy(display_);
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) return std::unexpected("window is gone");
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  return Rect{x, y, a.width, a.height};
}

Result<Rect> Display::frame_rect(XWindow w) {
  auto client = client_rect(w);
  if (!client) return client;
  // The window manager's frame: the client's ancestor just below the root.
  const Window cur = top_level_of(w);
  // A window that is itself a child of the root has no separate frame, so its own rectangle is
  // returned.
  if (cur == w) return client;
  return client_rect(cur);
}

std::vector<XWindow> Display::top_level_windows() {
  ::Display* d = dpy(display_);
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  std::vector<XWindow> out;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return out;
  out.assign(children, children + n);
  if (children) XFree(children);
  return out;
}

// Climbs parents until the parent is the root; if a query fails, it returns the last window it
// reached.
XWindow Display::top_level_of(XWindow w) {
  ::Display* d = dpy(display_);
  Window cur = w;
  for (;;) {
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, cur, &root, &parent, &children, &n)) return cur;
    if (children) XFree(children);
    if (parent == root || parent == None) return cur;
    cur = parent;
  }
}

bool Display::override_redirect(XWindow w) {
  XWindowAttributes a;
  return XGetWindowAttributes(dpy(display_), w, &a) && a.override_redirect;
}

// Scans the root's children instead of the client list, because override-redirect windows are not
// managed. XQueryTree lists children bottom to top, so the last match, the topmost one, is kept.
// The pid must match exactly here.
Result<XWindow> Display::wait_for_unmanaged_window(pid_t pid_wanted, std::string_view title_part, Millis timeout) {
  std::optional<XWindow> found;
  wait_until(
      [&] {
        for (XWindow w : top_level_windows()) {
          if (override_redirect(w) && is_viewable(w) && pid(w) == pid_wanted &&
              window_title(dpy(display_), w).find(title_part) != std::string::npos)
            found = w;
        }
        return found.has_value();
      },
      timeout);
  if (found) return *found;
  return std::unexpected("no mapped override-redirect window of pid " + std::to_string(pid_wanted) + " titled *" +
                         std::string(title_part) + "* within " + std::to_string(timeout.count()) + " ms");
}

std::optional<std::pair<std::string, std::string>> Display::wm_class(XWindow w) {
  XClassHint hint{};
  if (!XGetClassHint(dpy(display_), w, &hint)) return std::nullopt;
  std::pair<std::string, std::string> out(hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : "");
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return out;
}

void Display::destroy_window(XWindow w) {
  XDestroyWindow(dpy(display_), w);
  XSync(dpy(display_), False);
}

// Raises the frame and then rewrites _NET_CLIENT_LIST_STACKING with w moved to the end, the top,
// as a window manager would, so that code reading the stacking list sees w as raised.
void Display::raise_as_window_manager(XWindow w) {
  ::Display* d = dpy(display_);
  XRaiseWindow(d, top_level_of(w));
  const Atom stacking = atom(d, "_NET_CLIENT_LIST_STACKING");
  auto p = get_property(d, DefaultRootWindow(d), stacking, XA_WINDOW);
  std::vector<unsigned long> list = p ? p->items : std::vector<unsigned long>{};
  std::erase(list, w);
  list.push_back(w);
  // The unsigned long list is passed with format 32, matching Xlib's long-sized convention for
  // that format.
  XChangeProperty(d, DefaultRootWindow(d), stacking, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
  XSync(d, False);
}

// The names of the atoms in a window's ATOM-list property.
static std::vector<std::string> atom_names(::Display* d, Window w, const char* property) {
  std::vector<std::string> out;
  auto p = get_property(d, w, atom(d, property), XA_ATOM);
  if (!p) return out;
  for (auto a : p->items) {
    if (char* n = XGetAtomName(d, Atom(a))) {
      out.emplace_back(n);
      XFree(n);
    }
  }
  return out;
}

std::vector<std::string> Display::net_wm_state(XWindow w) { return atom_names(dpy(display_), w, "_NET_WM_STATE"); }

bool Display::has_state(XWindow w, std::string_view atom_name) {
  for (auto& s : net_wm_state(w))
    if (s == atom_name) return true;
  return false;
}

std::vector<std::string> Display::window_types(XWindow w) {
  return atom_names(dpy(display_), w, "_NET_WM_WINDOW_TYPE");
}

// _NET_WM_ICON holds repeated width, height, then width*height ARGB pixels. Parsing stops at a
// zero-sized or truncated entry. For example, the items [2,2,p0,p1,p2,p3,1,1,q0] give a 2 x 2 icon
// and then a 1 x 1 icon. The result is sorted widest first.
std::vector<NetIcon> Display::icons(XWindow w) {
  ::Display* d = dpy(display_);
  std::vector<NetIcon> out;
  auto p = get_property(d, w, atom(d, "_NET_WM_ICON"), XA_CARDINAL);
  if (!p) return out;
  size_t i = 0;
  while (i + 2 <= p->items.size()) {
    NetIcon icon{uint32_t(p->items[i]), uint32_t(p->items[i + 1]), {}};
    size_t n = size_t(icon.width) * icon.height;
    if (n == 0 || i + 2 + n > p->items.size()) break;
    for (size_t k = 0; k < n; ++k) icon.argb.push_back(uint32_t(p->items[i + 2 + k]));
    out.push_back(std::move(icon));
    i += 2 + n;
  }
  std::sort(out.begin(), out.end(), [](const NetIcon& a, const NetIcon& b) { return a.width > b.width; });
  return out;
}

// Reads the urgency flag from the ICCCM WM_HINTS.
bool Display::urgent(XWindow w) {
  XWMHints* h = XGetWMHints(dpy(display_), w);
  if (!h) return false;
  bool u = (h->flags & XUrgencyHint) != 0;
  XFree(h);
  return u;
}

std::optional<XWindow> Display::active_window() {
  ::Display* d = dpy(display_);
  auto p = get_property(d, DefaultRootWindow(d), atom(d, "_NET_ACTIVE_WINDOW"), XA_WINDOW);
  // A window id of 0 in _NET_ACTIVE_WINDOW means that no window is active.
  if (!p || p->items.empty() || p->items[0] == 0) return std::nullopt;
  return XWindow(p->items[0]);
}

// The first item holds the flags and the third holds the decorations. The result is nullopt when
// the hint is absent, has fewer than 3 items, or does not set the decorations flag; otherwise a
// nonzero decorations value means decorated.
std::optional<bool> Display::decorated(XWindow w) {
  ::Display* d = dpy(display_);
  auto p = get_property(d, w, atom(d, "_MOTIF_WM_HINTS"));
  if (!p || p->items.size() < 3) return std::nullopt;
  constexpr unsigned long kDecorationsFlag = 1L << 1;
  if (!(p->items[0] & kDecorationsFlag)) return std::nullopt;
  return p->items[2] != 0;
}

// Reads one root pixel and keeps only the low 24 bits of its value.
Result<uint32_t> Display::pixel(int x, int y) {
  ::Display* d = dpy(display_);
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return std::unexpected("cannot read the screen at " + std::to_string(x) + ", " + std::to_string(y));
  const unsigned long p = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return uint32_t(p & 0xffffff);
}

namespace {
// EWMH requests go to the root window with the substructure masks, so that the window manager, and
// not the client, receives them.
void send_root_message(::Display* d, Window w, const char* type, long l0, long l1) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = atom(d, type);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = l0;
  ev.xclient.data.l[1] = l1;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XFlush(d);
}
}  // namespace

void Display::request_close(XWindow w) {
  // Source indication 2: a pager or the user's direct action.
  send_root_message(dpy(display_), w, "_NET_CLOSE_WINDOW", CurrentTime, 2);
}

// Source indication 2 in data.l[0], with the timestamp in data.l[1].
void Display::activate(XWindow w) { send_root_message(dpy(display_), w, "_NET_ACTIVE_WINDOW", 2, CurrentTime); }

void Display::move_pointer(int x, int y) {
  // Screen -1 means the current screen.
  XTestFakeMotionEvent(dpy(display_), -1, x, y, CurrentTime);
  XFlush(dpy(display_));
}

void Display::button(int b, bool down) {
  XTestFakeButtonEvent(dpy(display_), unsigned(b), down ? True : False, CurrentTime);
  XFlush(dpy(display_));
}

// The pauses let the client handle the motion before the press, and the press before the release.
void Display::click(int x, int y, int b) {
  move_pointer(x, y);
  std::this_thread::sleep_for(Millis(50));
  button(b, true);
  std::this_thread::sleep_for(Millis(50));
  button(b, false);
  sync();
}

void Display::double_click(int x, int y, int b) {
  move_pointer(x, y);
  std::this_thread::sleep_for(Millis(50));
  for (int i = 0; i < 2; ++i) {
    button(b, true);
    std::this_thread::sleep_for(Millis(30));
    button(b, false);
    std::this_thread::sleep_for(Millis(60));
  }
  sync();
}

// Moves in ten steps using integer division; for example, dx = 100 gives x+10, x+20, and so on up
// to x+100, ending exactly on the target.
void Display::drag(int x, int y, int dx, int dy) {
  move_pointer(x, y);
  std::this_thread::sleep_for(Millis(100));
  button(1, true);
  std::this_thread::sleep_for(Millis(400));  // the page's press reaches the host and the move starts
  for (int i = 1; i <= 10; ++i) {
    move_pointer(x + dx * i / 10, y + dy * i / 10);
    std::this_thread::sleep_for(Millis(30));
  }
  button(1, false);
  sync();
}

// Takes a keysym name such as "Return". The key code is 0 when the current keymap has no key for
// that keysym.
Result<> Display::key(std::string_view keysym_name, bool down) {
  ::Display* d = dpy(display_);
  KeySym sym = XStringToKeysym(std::string(keysym_name).c_str());
  if (sym == NoSymbol) return std::unexpected("unknown keysym \"" + std::string(keysym_name) + "\"");
  KeyCode code = XKeysymToKeycode(d, sym);
  if (code == 0) return std::unexpected("keysym \"" + std::string(keysym_name) + "\" has no key on this keyboard");
  XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime);
  XFlush(d);
  return {};
}

// If the press fails, no release is sent; otherwise the release's result is returned after a sync.
Result<> Display::tap(std::string_view keysym_name) {
  if (auto r = key(keysym_name, true); !r) return r;
  std::this_thread::sleep_for(Millis(40));
  auto r = key(keysym_name, false);
  sync();
  return r;
}

// Tray icons are found by their _XEMBED_INFO property anywhere in the window tree, because a tray
// reparents them. A match must be viewable and have a nonzero size. On timeout the error lists the
// titles of all XEmbed windows seen in the last poll.
Result<Rect> Display::wait_for_tray_icon(std::string_view title_part, Millis timeout) {
  ::Display* d = dpy(display_);
  Atom xembed = atom(d, "_XEMBED_INFO");
  std::optional<Rect> found;
  std::vector<std::string> seen;
  wait_until(
      [&] {
        seen.clear();
        for (Window w : all_windows(d, DefaultRootWindow(d))) {
          if (!get_property(d, w, xembed)) continue;
          std::string t = window_title(d, w);
          seen.push_back(t);
          if (!is_viewable(w) || t.find(title_part) == std::string::npos) continue;
          auto r = client_rect(w);
          if (r && r->width > 0 && r->height > 0) {
            found = *r;
            return true;
          }
        }
        return false;
      },
      timeout);
  if (found) return *found;
  std::string list;
  for (auto& s : seen) list += " \"" + s + "\"";
  return std::unexpected("no embedded tray icon titled *" + std::string(title_part) + "* within " +
                         std::to_string(timeout.count()) + " ms; XEmbed windows:" + (list.empty() ? " none" : list));
}

}  // namespace qv::e2e
