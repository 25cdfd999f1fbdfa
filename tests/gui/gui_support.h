#pragma once
// Window tests: a private Xvfb per test process, XTEST input from a second X
// connection, and pumping the window layer until its events settle.
struct _XDisplay;

#include <string>
#include <utility>
#include <vector>

using Events = std::vector<std::pair<int, int>>;

// Sends input as a user would: raw key codes and buttons through XTEST.
class XSender {
 public:
  XSender();
  ~XSender();
  _XDisplay* display() const { return d_; }
  void Key(unsigned long keysym, bool press);
  void Tap(unsigned long keysym);
  void Button(int button, bool press);
  void MoveTo(int x, int y);
  bool NumLockOn();
  void SetNumLock(bool on);
  // A window manager's close request (WM_DELETE_WINDOW).
  void RequestClose(unsigned long window);
  // Screen rectangle of a window's inside.
  void Geometry(unsigned long window, int* x, int* y, int* w, int* h);
  std::string Title(unsigned long window);
  void SendExpose(unsigned long window);
  void Sync();

 private:
  _XDisplay* d_;
};

// Pumps the calling thread's window events and collects what was queued until
// nothing new arrives for `quietMs` (at most `limitMs`).
Events Collect(int quietMs = 150, int limitMs = 3000);
// Pumps until an event with `code` arrives (true) or `limitMs` pass.
bool WaitFor(int code, Events* seen = nullptr, int limitMs = 3000);

// Pumps until the calling thread's new window is on the screen and painted.
bool WaitMapped(int limitMs = 10000);

// The mapped top-level window titled `title` on display `d`, polled until it
// appears; 0 when it does not within `limitMs` (generous: a loaded two-core
// machine can take seconds to start a program).
unsigned long FindWindow(_XDisplay* d, const std::string& title, int limitMs = 20000);

// The top-level and client X windows of the calling thread's window record.
unsigned long TopXid();
unsigned long ViewXid();
