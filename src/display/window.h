#pragma once
// The image window and its GL context. One window record per thread: the
// viewer's window lives on the main thread, a second window (the histogram)
// on a worker thread of its own.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "display/present.h"

class PixmoTopWindow;
class PixmoView;
struct _XDisplay;
struct __GLXcontextRec;

// Client rectangle for the next OpenWindow or ApplyWindowBounds, screen pixels,
// y growing downward.
struct WindowPlacement {
  int left, top, right, bottom;
};

// The centred 320 x 240 placement inside a work area.
WindowPlacement CenteredPlacement(int workX, int workY, int workWidth, int workHeight);

struct GlWindow {
  PixmoTopWindow* window = nullptr;  // top-level window, null until opened
  PixmoView* view = nullptr;         // the GL child that is the client area
  std::unique_ptr<WindowPlacement> placement;
  int cursor = 0;          // 0 = arrow, else cross-hair
  bool glContext = false;  // a GL context is made and current on this thread
  int doubleBuffer = 0;
  unsigned fontBase = 0;
  int pictureSaved = 0;
  std::vector<uint8_t> savedPicture;
  size_t savedCapacity = 0;  // pixels
  int unpackRowLength = 0;
  int penX = 0, penY = 0;
  float zoomX = 1, zoomY = 1;  // the pixel zoom DrawImageRect applies
  display_internal::PresentState present;
  // A window shown for a worker thread: drawn through its own X connection.
  _XDisplay* ownDisplay = nullptr;
  __GLXcontextRec* ownContext = nullptr;
  unsigned long xid = 0;
};

// The calling thread's record.
GlWindow& ThisGlWindow();

// Height of the control bar strip at the top of the client area.
constexpr int kControlBarHeight = 25;
// Height of the menu bar above the client area.
constexpr int kMenuBarHeight = 25;

// Opens the window (or re-uses the thread's window) and returns a non-negative
// handle; -1 when no window can be created (no display).
int OpenWindow(const char* title);
void SetWindowBounds(int x1, int x2, int y1, int y2);
void ApplyWindowBounds();
void SetTitle(const char* text);
void SetTimerRate(int device, int rate);
void MakeGLContext();
void DeleteGLContext();
void ShowSystemError(const char* caption);
int GetScreenInfo(int what);
void GetClientSize(int* width, int* height);
void GetClientOrigin(int* x, int* y);
void SetControlBarShown(int flag);
int ControlBarShown();
void SetDoubleBuffer();
void SetSingleBuffer();
// Destroys the thread's window as a close request does: the timer stops, the
// GL context goes, and the thread's queue receives its quit message. On a worker
// thread the main thread removes the window once the worker's context is gone.
void DestroyWindow();
// Destroys the main thread's window without ending the run: the queue is emptied and left
// with one EV_QUIT, which ends the viewing of the current image only; a later OpenWindow
// makes a new window.
void CloseWindowForNextImage();
// What a close request on the main thread's window does; null (the default) is DestroyWindow.
void SetCloseRequestHandler(void (*handler)());
// A close asked for from the keyboard: does what the window manager's close request does.
void RequestWindowClose();
// The main thread's window fills the screen, or goes back to its own size.
void ToggleFullScreen();

// A line drawn in the middle of the window before any picture is shown (null: none).
void SetEmptyWindowText(const char* text);
// Lines shown in red above that line (load errors), each broken at spaces to the window's width.
void SetEmptyWindowNotes(std::vector<std::string> lines);
// Process-wide flags read by the paint handling.
void SetViewerActive(int active);
int CommandDepth();

// Hooks filled in by the menus and the control bar once they exist.
using MenuCommandHandler = void (*)(int window, unsigned command, long parameter);
void SetMenuCommandHandler(MenuCommandHandler handler);
// Runs a menu or control-bar command the way the window does: the shown
// picture is saved first, so a paint during the command can restore it.
void RunMenuCommand(unsigned command, long parameter);
// Files dropped on the picture window: the dropped text as the desktop gives it (one URI or
// path a line), on the main thread.
using DropHandler = void (*)(const char* text);
void SetDropHandler(DropHandler handler);
using BarPainter = void (*)();
void SetBarPainter(BarPainter painter);
// Called on the main thread when a new image window has been made, before it is shown: the
// menus and the control bar are added to it.
using WindowDecorator = void (*)();
void SetWindowDecorator(WindowDecorator decorator);

// Writes a message for the user: a message box when a display is open,
// standard error otherwise.
void DisplayMessageBox(const char* title, const char* text);

// Opens the X display for the calling (main) thread; false when there is none.
bool EnsureDisplay();
// Process set-up for windows driven by worker threads; call first in main.
void InitDisplayThreads();
