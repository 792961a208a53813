// Test helpers on the X display: input injected with XTest, and a window of another client that
// holds the focus and records the keys it receives.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qv::test {

inline Display* open_test_display() {
  if (!std::getenv("DISPLAY")) throw std::runtime_error("DISPLAY is not set: these tests need an X display");
  Display* display = XOpenDisplay(nullptr);
  if (!display) throw std::runtime_error(std::string("cannot open display ") + std::getenv("DISPLAY"));
  return display;
}

// Presses and releases keys and buttons as another program would.
class XInjector {
 public:
  XInjector() : display_(open_test_display()) {}
  ~XInjector() { XCloseDisplay(display_); }
  XInjector(const XInjector&) = delete;
  XInjector& operator=(const XInjector&) = delete;

  KeyCode keycode(KeySym keysym) const { return XKeysymToKeycode(display_, keysym); }
  void key(KeySym keysym, bool press) { keycode_event(keycode(keysym), press); }
  void keycode_event(KeyCode code, bool press) {
    XTestFakeKeyEvent(display_, code, press ? True : False, CurrentTime);
    XFlush(display_);
  }
  void tap(KeySym keysym) {
    key(keysym, true);
    key(keysym, false);
  }
  void button(unsigned int button, bool press) {
    XTestFakeButtonEvent(display_, button, press ? True : False, CurrentTime);
    XFlush(display_);
  }
  void move_pointer(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
  }
  void sync() { XSync(display_, False); }
  Display* display() const { return display_; }

 private:
  Display* display_;
};

// A mapped window of its own connection that takes the input focus and records key events.
class FocusedWindow {
 public:
  FocusedWindow() : display_(open_test_display()) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 50, 50, 200, 120, 0, 0, 0xffffff);
    XStoreName(display_, window_, "ptt-focus-target");
    XSelectInput(display_, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask | FocusChangeMask);
    XMapRaised(display_, window_);
    XSync(display_, False);
    wait_for([&](const XEvent& e) { return e.type == MapNotify; }, std::chrono::seconds(5));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
      XSync(display_, False);
      Window focus = 0;
      int revert = 0;
      XGetInputFocus(display_, &focus, &revert);
      if (focus == window_) break;
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the test window got no focus");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    keys_.clear();
  }
  ~FocusedWindow() {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  FocusedWindow(const FocusedWindow&) = delete;
  FocusedWindow& operator=(const FocusedWindow&) = delete;

  // The window's centre in root coordinates: clicks there stay away from the window manager's
  // root menus.
  std::pair<int, int> center() const {
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 100, 60, &x, &y, &child);
    return {x, y};
  }

  // Waits until the window has received a key event of `type` (KeyPress, KeyRelease) for `code`.
  bool received(int type, KeyCode code, std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
    auto matches = [&](const XEvent& e) { return e.type == type && e.xkey.keycode == code; };
    for (const auto& e : keys_)
      if (matches(e)) return true;
    return wait_for(matches, timeout);
  }

 private:
  template <class Pred>
  bool wait_for(Pred pred, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent e;
        XNextEvent(display_, &e);
        if (e.type == KeyPress || e.type == KeyRelease) keys_.push_back(e);
        if (pred(e)) return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left.count()));
    }
  }

  Display* display_;
  Window window_ = 0;
  std::vector<XEvent> keys_;
};

}  // namespace qv::test
