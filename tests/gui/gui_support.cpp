/*
 * Runs the window tests on a virtual X server, which a global test environment starts before the
 * first test and stops after the last. Input enters through XSender, which has its own X
 * connection, and Collect and WaitFor take the resulting events out of the window layer's queue.
 * Both sync the toolkit's connection first on the main thread, so input sent before the call is
 * there to be pumped. On other threads they leave the toolkit alone and just read the queue and
 * sleep between looks.
 */
#include "gui_support.h"

#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/x.H>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "display/event_queue.h"
#include "display/widgets.h"
#include "display/window.h"
#include "xvfb_session.h"

namespace {

class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    xvfb_ = std::make_unique<XvfbSession>("1280x1024x24");
    // A failed assertion returns from SetUp, so InitDisplayThreads runs only once the server is
    // up.
    ASSERT_TRUE(xvfb_->ok()) << "Xvfb did not start";
    InitDisplayThreads();
  }
  void TearDown() override {
    // Let the GL context go while the server is still there.
    DestroyWindow();
    Fl::check();
    xvfb_.reset();
  }

 private:
  std::unique_ptr<XvfbSession> xvfb_;
};

::testing::Environment* const g_xvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

}  // namespace

// A null name makes Xlib take the display from DISPLAY. If the open fails d_ is null, and the
// methods below need a live connection.
XSender::XSender() : d_(XOpenDisplay(nullptr)) {}
XSender::~XSender() {
  if (d_) XCloseDisplay(d_);
}

// Returns once the server has handled every request sent on this connection; False keeps events
// that are already queued.
void XSender::Sync() { XSync(d_, False); }

void XSender::Key(unsigned long keysym, bool press) {
  // The keysym only picks the key that carries it. No modifier is added, so XK_A would press the
  // same key as XK_a.
  const KeyCode kc = XKeysymToKeycode(d_, keysym);
  XTestFakeKeyEvent(d_, kc, press, CurrentTime);
  Sync();
}

void XSender::Tap(unsigned long keysym) {
  Key(keysym, true);
  Key(keysym, false);
}

void XSender::Button(int button, bool press) {
  XTestFakeButtonEvent(d_, button, press, CurrentTime);
  Sync();
}

void XSender::MoveTo(int x, int y) {
  XTestFakeMotionEvent(d_, -1, x, y, CurrentTime);
  Sync();
}

bool XSender::NumLockOn() {
  unsigned state = 0;
  XkbGetIndicatorState(d_, XkbUseCoreKbd, &state);
  // Indicator n is bit n of the mask, so indicator 1 is tested with 1 << 1 = 2.
  return state & 2;  // indicator 1: Num Lock
}

void XSender::SetNumLock(bool on) {
  // The key toggles, so a tap is right only when the state differs from the wanted one.
  if (NumLockOn() != on) Tap(XK_Num_Lock);
}

void XSender::RequestClose(unsigned long window) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d_, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  XSendEvent(d_, window, False, NoEventMask, &e);
  Sync();
}

void XSender::Geometry(unsigned long window, int* x, int* y, int* w, int* h) {
  XWindowAttributes a;
  XGetWindowAttributes(d_, window, &a);
  ::Window child;
  // The x and y in the attributes are relative to the parent window, so the inner corner (0, 0) is
  // translated to root coordinates instead.
  XTranslateCoordinates(d_, window, DefaultRootWindow(d_), 0, 0, x, y, &child);
  *w = a.width;
  *h = a.height;
}

std::string XSender::Title(unsigned long window) {
  char* name = nullptr;
  std::string s;
  if (XFetchName(d_, window, &name) && name) {
    s = name;
    XFree(name);
  }
  return s;
}

void XSender::SendExpose(unsigned long window) {
  // Zero width and height reach to the window's right and bottom edges, and True asks for Expose
  // events.
  XClearArea(d_, window, 0, 0, 0, 0, True);
  Sync();
}

// Everything the server generated for input sent before this call is in the
// toolkit's queue afterwards (the senders sync before returning).
static void SyncWithServer() {
  if (IsMainThread() && fl_display) XSync(fl_display, False);
}

Events Collect(int quietMs, int limitMs) {
  using Clock = std::chrono::steady_clock;
  SyncWithServer();
  Events got;
  const auto start = Clock::now();
  auto last = Clock::now();
  while (Clock::now() - start < std::chrono::milliseconds(limitMs)) {
    if (IsMainThread()) Fl::wait(0.02);
    // Each event restarts the quiet period and skips the check below, so silence is measured only
    // while the queue is empty. A queue that never empties ends the loop at limitMs.
    if (EventQueuePeek()) {
      int16_t v;
      const int code = EventQueueRead(&v);
      got.emplace_back(code, v);
      last = Clock::now();
      continue;
    }
    if (!IsMainThread()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (Clock::now() - last > std::chrono::milliseconds(quietMs)) break;
  }
  return got;
}

// Events read on the way to the match are consumed, and lost when `seen` is null; those behind the
// match stay queued.
bool WaitFor(int code, Events* seen, int limitMs) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  SyncWithServer();
  while (Clock::now() - start < std::chrono::milliseconds(limitMs)) {
    if (IsMainThread()) Fl::wait(0.02);
    // Bounded: after a quit the queue never runs dry.
    for (int i = 0; i < 64 && EventQueuePeek(); ++i) {
      int16_t v;
      const int c = EventQueueRead(&v);
      if (seen) seen->emplace_back(c, v);
      if (c == code) return true;
    }
    if (!IsMainThread()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

unsigned long TopXid() {
  GlWindow& w = ThisGlWindow();
  return w.window ? fl_xid(w.window) : 0;
}

unsigned long ViewXid() {
  GlWindow& w = ThisGlWindow();
  return w.view ? fl_xid(w.view) : 0;
}

bool WaitMapped(int limitMs) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const unsigned long view = ViewXid();
  if (!view) return false;
  while (Clock::now() - start < std::chrono::milliseconds(limitMs)) {
    XWindowAttributes a;
    if (XGetWindowAttributes(fl_display, view, &a) && a.map_state == IsViewable) {
      // The first paint has been handled once its redraw is queued.
      Events seen;
      // WaitFor starts its own limitMs, so the whole call can take nearly twice that.
      const bool painted = WaitFor(EV_REDRAW, &seen, limitMs);
      // Drops the remaining opening events so that a test does not meet them later.
      Collect(50, 500);
      return painted;
    }
    Fl::wait(0.02);
  }
  return false;
}

namespace {
// Xlib's default handler ends the process on such an error; with this one the failed query just
// returns zero.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }
}  // namespace

unsigned long FindWindow(Display* d, const std::string& title, int limitMs) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  // A window of the program can vanish between the listing and the queries about it.
  XSync(d, False);
  const XErrorHandler previous = XSetErrorHandler(IgnoreXError);
  // The handler is shared by the whole process, so it is put back on return. The sync before that
  // brings in late errors while they are still ignored.
  struct Restore {
    Display* d;
    XErrorHandler previous;
    ~Restore() {
      XSync(d, False);
      XSetErrorHandler(previous);
    }
  } restore{d, previous};
  for (;;) {
    ::Window root, parent, *children = nullptr;
    unsigned n = 0;
    // Lists direct children of the root only; a window inside another one is not found.
    XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n);
    unsigned long found = 0;
    for (unsigned i = 0; i < n && !found; ++i) {
      char* name = nullptr;
      XWindowAttributes a;
      if (XFetchName(d, children[i], &name) && name) {
        if (title == name && XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable)
          found = children[i];
        XFree(name);
      }
    }
    if (children) XFree(children);
    // The limit is tested after a scan, so even a limitMs of 0 looks once.
    if (found || std::chrono::steady_clock::now() >= limit) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}
