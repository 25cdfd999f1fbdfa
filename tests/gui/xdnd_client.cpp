/*
 * Plays the source side of an XDND drag against one window, over a second X connection. It checks
 * that the target advertises XDND, creates a tiny window to own the selection, then sends the
 * enter and position messages. A polling loop answers what comes back: an accepting status
 * triggers the drop, a selection request is served the URI list, and a finished message ends the
 * exchange with success.
 */
#include "xdnd_client.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <thread>

namespace {

constexpr long kVersion = 4;

struct Atoms {
  Atom aware, enter, position, status, drop, finished, selection, actionCopy, uriList;
  explicit Atoms(Display* d)
      : aware(XInternAtom(d, "XdndAware", False)),
        enter(XInternAtom(d, "XdndEnter", False)),
        position(XInternAtom(d, "XdndPosition", False)),
        status(XInternAtom(d, "XdndStatus", False)),
        drop(XInternAtom(d, "XdndDrop", False)),
        finished(XInternAtom(d, "XdndFinished", False)),
        selection(XInternAtom(d, "XdndSelection", False)),
        actionCopy(XInternAtom(d, "XdndActionCopy", False)),
        uriList(XInternAtom(d, "text/uri-list", False)) {}
};

// XFlush pushes the message out at once; Xlib could otherwise hold it in its buffer while the
// caller waits for an answer.
void Send(Display* d, Window target, Atom type, const long (&data)[5]) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.display = d;
  e.xclient.window = target;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  for (int i = 0; i < 5; ++i) e.xclient.data.l[i] = data[i];
  XSendEvent(d, target, False, NoEventMask, &e);
  XFlush(d);
}

}  // namespace

bool DropUriList(Display* display, unsigned long target, int x, int y, const std::string& uriList,
                 std::string* why) {
  auto fail = [why](const char* text) {
    if (why) *why = text;
    return false;
  };
  // A connection of its own: the events it waits for are its own.
  Display* d = XOpenDisplay(DisplayString(display));
  if (!d) return fail("no display");
  // Cleans up on each return below. The window goes first, since destroying it needs the open
  // connection.
  struct Close {
    Display* d;
    Window w = 0;
    ~Close() {
      if (w) XDestroyWindow(d, w);
      XCloseDisplay(d);
    }
  } closing{d};
  const Atoms a(d);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // A window without the property still gives Success, with a count of 0, so both are tested.
  if (XGetWindowProperty(d, target, a.aware, 0, 1, False, XA_ATOM, &type, &format, &count, &after,
                         &data) != Success ||
      count != 1) {
    if (data) XFree(data);
    return fail("the window is not XDND-aware");
  }
  XFree(data);
  const Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  closing.w = source;
  XSetSelectionOwner(d, a.selection, source, CurrentTime);

  const long src = static_cast<long>(source);
  // The version sits in the top byte: 4 << 24 is 0x04000000. The clear lowest bit says that the
  // types are listed in the message itself.
  Send(d, target, a.enter, {src, kVersion << 24, static_cast<long>(a.uriList), 0, 0});
  // The root position is packed into one long: (300, 200) gives 0x012C00C8. The mask keeps a
  // negative y from spilling into the x half.
  Send(d, target, a.position,
       {src, 0, (static_cast<long>(x) << 16) | (y & 0xFFFF), CurrentTime,
        static_cast<long>(a.actionCopy)});

  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool accepted = false, dropped = false;
  while (std::chrono::steady_clock::now() < limit) {
    // XNextEvent would block past the time limit, so it is called once XPending reports an event.
    if (!XPending(d)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == ClientMessage && e.xclient.message_type == a.status) {
      accepted = (e.xclient.data.l[1] & 1) != 0;
      if (!accepted) return fail("the window refused the drop");
      // A target may send several status messages; the flag keeps the drop from going out twice.
      if (!dropped) {
        dropped = true;
        Send(d, target, a.drop, {src, 0, CurrentTime, 0, 0});
      }
    } else if (e.type == SelectionRequest) {
      // The target asks for the dropped data.
      const XSelectionRequestEvent& r = e.xselectionrequest;
      XEvent reply{};
      reply.xselection.type = SelectionNotify;
      reply.xselection.display = d;
      reply.xselection.requestor = r.requestor;
      reply.xselection.selection = r.selection;
      reply.xselection.target = r.target;
      reply.xselection.time = r.time;
      reply.xselection.property = None;
      // Without a property to write to, the reply keeps None, which tells the requestor that the
      // conversion failed.
      if (r.property != None) {
        XChangeProperty(d, r.requestor, r.property, r.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(uriList.data()),
                        static_cast<int>(uriList.size()));
        reply.xselection.property = r.property;
      }
      // The notify follows the property change, because the requestor reads the property when it
      // arrives.
      XSendEvent(d, r.requestor, False, NoEventMask, &reply);
      XFlush(d);
    } else if (e.type == ClientMessage && e.xclient.message_type == a.finished) {
      return true;
    }
  }
  return fail(dropped ? "the drop was never finished" : "the window never answered");
}
