/*
 * Answers questions about the pointer, mouse buttons and keys by asking the X server directly, and
 * sets the window's cursor shape. Each query picks the calling thread's display connection and
 * takes one pointer snapshot, which serves both the coordinates and the button tests. Key codes
 * need a further request for the key map.
 */
#include "display/device.h"

#include <FL/Fl.H>
#include <FL/x.H>
#include <X11/Xlib.h>

#include "display/event_queue.h"
#include "display/keys.h"
#include "display/widgets.h"
#include "display/window.h"

namespace {

// The main thread shares FLTK's connection, and other threads use the one in their own window
// record. Null makes a query return early.
Display* ThreadDisplay() {
  if (IsMainThread()) return EnsureDisplay() ? fl_display : nullptr;
  return ThisGlWindow().ownDisplay;
}

struct PointerState {
  int x = 0, y = 0;
  unsigned mask = 0;
};

PointerState Pointer(Display* d) {
  PointerState s;
  ::Window root, child;
  int wx, wy;
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &s.x, &s.y, &wx, &wy, &s.mask);
  return s;
}

bool IsDown(Display* d, int code, unsigned buttonMask) {
  if (code == EV_LEFT_BUTTON) return buttonMask & Button1Mask;
  if (code == EV_MIDDLE_BUTTON) return buttonMask & Button2Mask;
  if (code == EV_RIGHT_BUTTON) return buttonMask & Button3Mask;
  unsigned long syms[4];
  const int n = KeysymsForVirtualKey(code, syms);
  if (n == 0) return false;
  char keys[32];
  XQueryKeymap(d, keys);
  for (int i = 0; i < n; ++i) {
    const KeyCode kc = XKeysymToKeycode(d, syms[i]);
    // The key map is a bit vector indexed by keycode: keycode 38 is bit 6 of byte 4. Keycode 0
    // means no key carries that symbol.
    if (kc && (keys[kc / 8] & (1 << (kc % 8)))) return true;
  }
  return false;
}

int ScreenHeight(Display* d) {
  static int height = 0;  // fetched on first use
  if (!height) height = DisplayHeight(d, DefaultScreen(d));
  return height;
}

}  // namespace

int16_t QueryDevice(int code) {
  Display* d = ThreadDisplay();
  if (!d) return 0;
  const PointerState p = Pointer(d);
  if (code == EV_POINTER_X) return static_cast<int16_t>(p.x);
  if (code == EV_POINTER_Y) return static_cast<int16_t>(ScreenHeight(d) - p.y);
  return IsDown(d, code, p.mask) ? 1 : 0;
}

// Without a display no value is written, and an unhandled code above EV_TIMER leaves its entry as
// the caller set it.
void QueryDevices(int count, const int* codes, int16_t* values) {
  Display* d = ThreadDisplay();
  if (!d) return;
  const PointerState p = Pointer(d);
  for (int i = 0; i < count; ++i) {
    const int c = codes[i];
    if (c == EV_REDRAW || c == EV_TIMER)
      values[i] = 0;
    else if (c == EV_POINTER_X)
      values[i] = static_cast<int16_t>(p.x);
    else if (c == EV_POINTER_Y)
      values[i] = static_cast<int16_t>(p.y);
    else if (c > EV_TIMER)
      continue;
    else
      values[i] = IsDown(d, c, p.mask) ? 1 : 0;
  }
}

void SetCrossCursor(int on) {
  GlWindow& w = ThisGlWindow();
  w.cursor = on ? 1 : 0;
  if (w.view && IsMainThread()) w.view->cursor(on ? FL_CURSOR_CROSS : FL_CURSOR_DEFAULT);
}
