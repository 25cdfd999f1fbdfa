#include "display/window.h"

#define GL_GLEXT_PROTOTYPES 1
#include <FL/Fl.H>
#include <FL/fl_ask.H>
#include <FL/x.H>
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "display/draw.h"
#include "display/font.h"
#include "display/internal.h"
#include "display/keys.h"
#include "display/pixel_format.h"
#include "display/widgets.h"

namespace {

int g_controlBarShown = 0;
int g_timerRate = 1;
int g_creatingWindow = 0;
int g_viewerActive = 0;
int g_commandDepth = 0;
MenuCommandHandler g_menuHandler = nullptr;
BarPainter g_barPainter = nullptr;
DropHandler g_dropHandler = nullptr;
void (*g_closeHandler)() = nullptr;
WindowDecorator g_decorator = nullptr;
bool g_displayOpen = false;
std::atomic<int> g_screenWidth{0}, g_screenHeight{0};
int g_glMode = FL_RGB | FL_DOUBLE;
bool g_formatChosen = false;
struct FullScreenState {
  bool on = false;
  bool byManager = false;
  int x = 0, y = 0, w = 0, h = 0;  // the window before
} g_fullScreen;

// Chooses the GL mode once from the visuals the X server offers.
void ChooseGlMode() {
  // The flag is set before the search, so a search that finds nothing is not repeated either.
  if (g_formatChosen) return;
  g_formatChosen = true;
  XVisualInfo tmpl{};
  tmpl.screen = fl_screen;
  int n = 0;
  XVisualInfo* vis = XGetVisualInfo(fl_display, VisualScreenMask, &tmpl, &n);
  std::vector<PixelFormatDesc> formats;
  int overlays = 0, underlays = 0;
  std::vector<int> levels(n, 0);
  // The first pass only counts overlay and underlay levels, because each description built in the
  // second pass carries the totals over all visuals.
  for (int i = 0; i < n; ++i) {
    int useGL = 0;
    glXGetConfig(fl_display, &vis[i], GLX_USE_GL, &useGL);
    if (!useGL) continue;
    glXGetConfig(fl_display, &vis[i], GLX_LEVEL, &levels[i]);
    if (levels[i] > 0) ++overlays;
    if (levels[i] < 0) ++underlays;
  }
  for (int i = 0; i < n; ++i) {
    int useGL = 0, rgba = 0, dbl = 0, size = 0, depth = 0;
    glXGetConfig(fl_display, &vis[i], GLX_USE_GL, &useGL);
    // Only main-plane visuals that GL can use become candidates, so positions in formats do not
    // match positions in vis.
    if (!useGL || levels[i] != 0) continue;
    glXGetConfig(fl_display, &vis[i], GLX_RGBA, &rgba);
    glXGetConfig(fl_display, &vis[i], GLX_DOUBLEBUFFER, &dbl);
    glXGetConfig(fl_display, &vis[i], GLX_BUFFER_SIZE, &size);
    glXGetConfig(fl_display, &vis[i], GLX_DEPTH_SIZE, &depth);
    PixelFormatDesc d;
    d.rgba = rgba != 0;
    d.doubleBuffer = dbl != 0;
    d.colorBits = size;
    d.depthBits = depth;
    d.overlayPlanes = overlays;
    d.underlayPlanes = underlays;
    formats.push_back(d);
  }
  if (vis) XFree(vis);
  const int chosen = ChoosePixelFormat(WindowFormatRequest(), formats);
  // The choice is a 1-based position in formats: 3 means formats[2], and zero or less leaves
  // g_glMode alone.
  if (chosen > 0) {
    const PixelFormatDesc& f = formats[chosen - 1];
    g_glMode = (f.rgba ? FL_RGB : FL_INDEX) | (f.doubleBuffer ? FL_DOUBLE : FL_SINGLE) |
               (f.depthBits ? FL_DEPTH : 0);
  }
}

void ResetGlState(GlWindow& w) {
  glDisable(GL_ALPHA_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  glDisable(GL_FOG);
  glDisable(GL_COLOR_LOGIC_OP);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_TEXTURE_1D);
  glDisable(GL_TEXTURE_2D);
  glPixelTransferi(GL_MAP_COLOR, GL_FALSE);
  glPixelTransferf(GL_RED_SCALE, 1);
  glPixelTransferf(GL_GREEN_SCALE, 1);
  glPixelTransferf(GL_BLUE_SCALE, 1);
  glPixelTransferf(GL_ALPHA_SCALE, 1);
  glPixelTransferf(GL_RED_BIAS, 0);
  glPixelTransferf(GL_GREEN_BIAS, 0);
  glPixelTransferf(GL_BLUE_BIAS, 0);
  glPixelTransferf(GL_ALPHA_BIAS, 0);
  display_internal::DrawIntoBuffer(w, !w.doubleBuffer);
}

void TopCallback(Fl_Widget* widget, void*) {
  // Escape belongs to the viewer; only a close request ends the window.
  if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
  auto* top = static_cast<PixmoTopWindow*>(widget);
  if (top->view->ownerIsMain()) {
    if (g_closeHandler)
      g_closeHandler();
    else
      DestroyWindow();
  } else {
    // A worker still draws into this window through its own connection: it is
    // told, and takes the window down itself once its context is gone.
    top->view->StopTimer();
    top->queue->PostQuitMessage();
  }
}

// Finds which of the eight modifier bits Num Lock is bound to; 0 if none. The answer is looked up
// once and kept for the process.
int NumLockMask(Display* d) {
  static int mask = -1;
  if (mask >= 0) return mask;
  mask = 0;
  const KeyCode nl = XKeysymToKeycode(d, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(d);
  if (map) {
    // The map holds max_keypermod keycodes for each modifier, with unused slots 0, hence the test
    // of nl. With two per modifier, a match in slot 8 or 9 is m = 4 and gives mask 16.
    for (int m = 0; m < 8; ++m)
      for (int k = 0; k < map->max_keypermod; ++k)
        if (nl && map->modifiermap[m * map->max_keypermod + k] == nl) mask = 1 << m;
    XFreeModifiermap(map);
  }
  return mask;
}

// Latin-1 value of the first character of a UTF-8 text, 0 if none.
int FirstLatin1(const char* text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  if (!s || !s[0]) return 0;
  if (s[0] < 0x80) return s[0];
  // Two-byte sequence: C3 A9 gives (3 << 6) | 0x29 = 233. C4 80 gives 256, which is outside
  // Latin-1 and yields 0, as do longer sequences.
  if ((s[0] & 0xE0) == 0xC0 && (s[1] & 0xC0) == 0x80) {
    const int c = ((s[0] & 0x1F) << 6) | (s[1] & 0x3F);
    return c < 256 ? c : 0;
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- widgets

namespace {
const char* g_emptyText = nullptr;
std::vector<std::string> g_emptyNotes;

// `text` in lines no wider than `width` pixels, broken at spaces where it can be.
std::vector<std::string> Wrapped(const std::string& text, int width) {
  std::vector<std::string> lines;
  std::string rest = text;
  while (!rest.empty()) {
    size_t fit = rest.size();
    while (fit > 1 && TextWidth(rest.substr(0, fit).c_str()) > width) --fit;
    if (fit < rest.size()) {
      const size_t space = rest.rfind(' ', fit);
      if (space != std::string::npos && space > 0) fit = space;
    }
    lines.push_back(rest.substr(0, fit));
    rest.erase(0, fit);
    while (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
  }
  return lines;
}

// Before any picture the window is cleared to the current colour; the empty window's line
// goes in the middle, in light grey, and the colour is left as it was for the next clear.
void DrawEmptyWindow() {
  SelectDrawBuffer(1);
  ClearWindow();
  if (g_emptyText) {
    GlWindow& w = ThisGlWindow();
    int cw = 0, ch = 0;
    GetClientSize(&cw, &ch);
    GLfloat before[4];
    glGetFloatv(GL_CURRENT_COLOR, before);
    SetPixelProjection(cw, ch);
    if (!w.fontBase) MakeFont();
    SetColor(0xFFC0C0C0u);
    SetRasterPos((cw - TextWidth(g_emptyText)) / 2, ch / 2 - 4);
    DrawText(g_emptyText);
    // The notes above it from the top down, left-aligned; the last ones when not all fit.
    std::vector<std::string> lines;
    for (const std::string& note : g_emptyNotes)
      for (std::string& line : Wrapped(note, cw - 16)) lines.push_back(std::move(line));
    const int step = kFixedFont.height + 2;
    const int room = std::max(0, (ch - (ch / 2 + 8) - 8) / step);
    if (int(lines.size()) > room) lines.erase(lines.begin(), lines.end() - room);
    SetColor(0xFF3030FFu);
    for (size_t k = 0; k < lines.size(); ++k) {
      SetRasterPos(8, ch - 8 - kFixedFont.height + kFixedFont.descent - int(k) * step);
      DrawText(lines[k].c_str());
    }
    glColor4fv(before);
    FlushDrawing();
  }
  SelectDrawBuffer(0);
}
}  // namespace

void SetEmptyWindowText(const char* text) { g_emptyText = text; }

void SetEmptyWindowNotes(std::vector<std::string> lines) {
  g_emptyNotes = std::move(lines);
  GlWindow& w = ThisGlWindow();
  if (w.view && w.view->shown()) w.view->redraw();
}

PixmoView::PixmoView(int x, int y, int w, int h, std::shared_ptr<EventQueue> queue,
                     bool ownerIsMain)
    : Fl_Gl_Window(x, y, w, h), queue_(std::move(queue)), ownerIsMain_(ownerIsMain) {
  mode(g_glMode);
  end();
}

namespace {
// The modifier codes the viewer keeps flags of, with the X keys that make them.
struct ModifierKey {
  int code;
  KeySym keysym;
};
constexpr ModifierKey kModifierKeys[6] = {
    {vk::LShift, XK_Shift_L},     {vk::RShift, XK_Shift_R}, {vk::LControl, XK_Control_L},
    {vk::RControl, XK_Control_R}, {vk::LMenu, XK_Alt_L},    {vk::RMenu, XK_Alt_R},
};
}  // namespace

void PixmoView::Post(int code, int value) {
  for (int i = 0; i < 6; ++i)
    if (kModifierKeys[i].code == code) modifierDown_[i] = value != 0;
  LogPostedEvent(code, value);
  queue_->Post(code, value);
}

void PixmoView::SyncModifiers(bool fromEvent) {
  bool any = false;
  for (bool down : modifierDown_) any = any || down;
  if (!any || !fl_display) return;
  // An input event carries the modifiers held when it happened; otherwise the keyboard is asked.
  char keys[32] = {};
  if (!fromEvent) XQueryKeymap(fl_display, keys);
  static constexpr int kMasks[6] = {FL_SHIFT, FL_SHIFT, FL_CTRL, FL_CTRL, FL_ALT, FL_ALT};
  for (int i = 0; i < 6; ++i) {
    if (!modifierDown_[i]) continue;
    bool held = false;
    if (fromEvent) {
      held = (Fl::event_state() & kMasks[i]) != 0;
    } else {
      const KeyCode kc = XKeysymToKeycode(fl_display, kModifierKeys[i].keysym);
      held = kc != 0 && (keys[kc / 8] & (1 << (kc % 8))) != 0;
    }
    if (!held) Post(kModifierKeys[i].code, 0);
  }
}

// Reposts itself. repeat_timeout counts from the moment the last tick was due, so small delays do
// not add up.
void PixmoView::Tick(void* self) {
  auto* v = static_cast<PixmoView*>(self);
  v->Post(EV_TIMER, 1);
  Fl::repeat_timeout(v->period_, Tick, self);
}

// Stops the old timer first, since add_timeout would otherwise add a second one and double the
// ticks when a window is re-used.
void PixmoView::StartTimer(int rate) {
  StopTimer();
  // Whole milliseconds, then seconds: rate 60 gives 16 ms, or 0.016. A rate of zero or less counts
  // as 1.
  period_ = (1000 / (rate > 0 ? rate : 1)) / 1000.0;
  Fl::add_timeout(period_, Tick, this);
}

void PixmoView::StopTimer() { Fl::remove_timeout(Tick, this); }

void PixmoView::flush() {
  if (g_controlBarShown && g_barPainter && ownerIsMain_) g_barPainter();
  if (ownerIsMain_ && record && record->glContext) {
    make_current();
    // On the screen now, and about to be drawn anew: the moment to learn what
    // a swap does here (reading the front of an unmapped window can fail).
    if (RequestedPresentPath() == PresentPath::Textures &&
        display_internal::TexturePathReady(record->present))
      display_internal::ProbeSwapKind(record->present);
    if (!g_viewerActive)
      DrawEmptyWindow();
    else if (g_commandDepth > 0) {
      RestorePicture();
    }
  }
  Post(EV_REDRAW, 1);
}

void PixmoView::resize(int x, int y, int w, int h) {
  Fl_Gl_Window::resize(x, y, w, h);
  // GL keeps its viewport when the window changes size, so it is set again here. A worker's
  // context is not current on this thread and is left alone.
  if (ownerIsMain_ && record && record->glContext && shown()) {
    make_current();
    glViewport(0, 0, w, h);
  }
}

bool PixmoView::KeyEvent(bool pressed) {
  SyncModifiers(true);
  const bool alt = Fl::event_state(FL_ALT) != 0;
  const bool ctrl = Fl::event_state(FL_CTRL) != 0;
  VirtualKey key;
  if (fl_xevent && (fl_xevent->type == KeyPress || fl_xevent->type == KeyRelease)) {
    const XKeyEvent& xk = fl_xevent->xkey;
    const KeySym ks0 = XkbKeycodeToKeysym(fl_display, xk.keycode, 0, 0);
    const KeySym ks1 = XkbKeycodeToKeysym(fl_display, xk.keycode, 0, 1);
    key = VirtualKeyFromX(ks0, ks1, xk.keycode, (xk.state & NumLockMask(fl_display)) != 0);
  }
  if (!key.code) return false;
  // Window switching, the system menu, close and the menu bar stay the
  // window manager's and the menu bar's.
  if (alt && (key.code == vk::Tab || key.code == vk::Space || key.code == vk::F1 + 3 ||
              key.code == vk::F1 + 9))
    return false;
  KeyTranslator& tr = TheKeyTranslator();
  const int code = tr.Translate(key.code, key.extended, pressed);
  if (code) {
    Post(code, pressed ? 1 : 0);
  } else if (pressed && tr.Pending()) {
    // The character of a punctuation key arrives with its press here.
    const int ch = FirstLatin1(Fl::event_text());
    if (ch) {
      bool alsoRelease = false;
      const int c = tr.Character(ch, &alsoRelease);
      if (c) {
        Post(c, 1);
        if (alsoRelease) Post(c, 0);
      }
    }
  }
  // Presses with Alt or Ctrl also go on to the menu bar's shortcuts.
  return !(pressed && (alt || ctrl));
}

int PixmoView::handle(int event) {
  switch (event) {
    case FL_PUSH: {
      static const int codes[] = {0, EV_LEFT_BUTTON, EV_MIDDLE_BUTTON, EV_RIGHT_BUTTON};
      const int b = Fl::event_button();
      if (b < 1 || b > 3) return 1;
      if (Fl::focus() != this) Fl::focus(this);
      SyncModifiers(true);
      capture_ = true;
      captureButton_ = b;
      Post(codes[b], 1);
      return 1;
    }
    case FL_RELEASE: {
      static const int codes[] = {0, EV_LEFT_BUTTON, EV_MIDDLE_BUTTON, EV_RIGHT_BUTTON};
      const int b = Fl::event_button();
      if (b < 1 || b > 3 || !capture_) return 1;
      capture_ = false;  // one release ends the capture, as with a single capture owner
      Post(codes[b], 0);
      return 1;
    }
    case FL_MOVE:
    case FL_DRAG:
      Post(EV_POINTER_X, Fl::event_x());
      Post(EV_POINTER_Y, h() - Fl::event_y());
      return 1;
    // Dragged files: taken over the whole picture, handed on once dropped.
    case FL_DND_ENTER:
    case FL_DND_DRAG:
    case FL_DND_RELEASE:
      return ownerIsMain_ && g_dropHandler ? 1 : 0;
    case FL_DND_LEAVE:
      return 1;
    case FL_PASTE:
      if (ownerIsMain_ && g_dropHandler && Fl::event_text() && *Fl::event_text()) {
        const std::string text(Fl::event_text(), static_cast<size_t>(Fl::event_length()));
        g_dropHandler(text.c_str());
      }
      return 1;
    case FL_MOUSEWHEEL: {
      // Up (away from the user) is a negative dy here.
      const int dy = Fl::event_dy();
      if (dy) {
        Post(EV_POINTER_X, Fl::event_x());
        Post(EV_POINTER_Y, h() - Fl::event_y());
        Post(EV_WHEEL, dy < 0 ? 1 : -1);
      }
      return 1;
    }
    case FL_ENTER:
      // Back from a menu or another window: the modifiers as the keyboard holds them.
      SyncModifiers(true);
      return 1;
    case FL_FOCUS:
      SyncModifiers(false);
      return 1;
    case FL_LEAVE:
    case FL_UNFOCUS:
      return 1;
    case FL_KEYDOWN:
      return KeyEvent(true) ? 1 : 0;
    case FL_KEYUP:
      return KeyEvent(false) ? 1 : 0;
    default:
      return Fl_Gl_Window::handle(event);
  }
}

namespace {
void (*g_beforeMenuOpens)(Fl_Menu_Bar*) = nullptr;

class PixmoMenuBar : public Fl_Menu_Bar {
 public:
  using Fl_Menu_Bar::Fl_Menu_Bar;
  int handle(int event) override {
    if ((event == FL_PUSH || event == FL_SHORTCUT) && g_beforeMenuOpens) g_beforeMenuOpens(this);
    return Fl_Menu_Bar::handle(event);
  }
};
}  // namespace

void SetBeforeMenuOpens(void (*hook)(Fl_Menu_Bar* bar)) { g_beforeMenuOpens = hook; }

PixmoTopWindow::PixmoTopWindow(int x, int y, int w, int h, const char* title,
                               std::shared_ptr<EventQueue> q, bool ownerIsMain)
    : Fl_Window(x, y, w, h), queue(std::move(q)), titleText(title ? title : "") {
  label(titleText.c_str());
  xclass("pixmo");
  // Only the image window has a menu; a worker's window (the histogram) is its client area.
  menu = nullptr;
  if (ownerIsMain) {
    menu = new PixmoMenuBar(0, 0, w, kMenuBarHeight);
    menu->clear_visible_focus();
  }
  const int top = TopStrip();
  view = new PixmoView(0, top, w, h - top, queue, ownerIsMain);
  end();
  resizable(nullptr);
  size_range(w, h, w, h);
  callback(TopCallback);
}

int PixmoTopWindow::TopStrip() const {
  return menu ? kMenuBarHeight + (g_controlBarShown ? kControlBarHeight : 0) : 0;
}

void PixmoTopWindow::Layout() {
  const int top = TopStrip();
  if (menu) menu->resize(0, 0, w(), kMenuBarHeight);
  view->resize(0, top, w(), h() > top ? h() - top : 1);
}

void PixmoTopWindow::resize(int x, int y, int w, int h) {
  const bool sized = w != this->w() || h != this->h();
  // The window's size is pinned, so the limits have to move to the new size before the resize
  // itself.
  if (sized) size_range(w, h, w, h);
  Fl_Window::resize(x, y, w, h);
  // Layout reads w() and h(), so it can only run after the base class has stored them. A plain
  // move skips it.
  if (sized) Layout();
}

Fl_Menu_Bar* MenuBarOf(const GlWindow& w) { return w.window ? w.window->menu : nullptr; }

// ---------------------------------------------------------------- internals

namespace display_internal {
bool DisplayOpen() { return g_displayOpen; }
void CheckEvents() { Fl::check(); }
// Sleeps until something happens or the time is up, then handles whatever else is already waiting.
void WaitEvents(double seconds) {
  Fl::wait(seconds);
  Fl::check();
}
// Carries no message; it only ends a wait in the main thread's event loop.
void WakeMainThread() { Fl::awake(static_cast<void*>(nullptr)); }
bool AnyWindowShown() { return Fl::first_window() != nullptr; }
}  // namespace display_internal

void InitDisplayThreads() {
  static bool done = false;
  if (done) return;
  done = true;
  // Xlib requires this before its other calls once several threads use it. Fl::lock then switches
  // on FLTK's thread support, which Fl::awake depends on.
  XInitThreads();
  Fl::lock();
}

bool EnsureDisplay() {
  if (g_displayOpen) return true;
  if (!IsMainThread()) return false;
  Display* d = XOpenDisplay(nullptr);
  // A display named but not ready yet (a session or server still starting) gets a few
  // seconds, once: a window placed for a guessed screen size would stay misplaced.
  static bool waited = false;
  const char* name = std::getenv("DISPLAY");
  if (!d && !waited && name && *name) {
    waited = true;
    for (int i = 0; i < 30 && !d; ++i) {
      usleep(100 * 1000);
      d = XOpenDisplay(nullptr);
    }
  }
  if (!d) return false;
  fl_open_display(d);
  g_screenWidth = DisplayWidth(d, DefaultScreen(d));
  g_screenHeight = DisplayHeight(d, DefaultScreen(d));
  g_displayOpen = true;
  return true;
}

// ---------------------------------------------------------------- records

GlWindow& ThisGlWindow() {
  thread_local GlWindow w;
  return w;
}

// In a 1280 x 1024 area at the origin: left 480, top 392, right 800, bottom 632.
WindowPlacement CenteredPlacement(int workX, int workY, int workWidth, int workHeight) {
  WindowPlacement p;
  p.left = workX + (workWidth - 320) / 2;
  p.top = workY + (workHeight - 240) / 2;
  p.right = p.left + 320;
  p.bottom = p.top + 240;
  return p;
}

namespace {
// Returns the pending placement, or makes a centred one. Without a display it assumes a 1280 x
// 1024 screen.
WindowPlacement& EnsurePlacement(GlWindow& w) {
  if (!w.placement) {
    int x = 0, y = 0, ww = 1280, hh = 1024;
    if (EnsureDisplay()) Fl::screen_work_area(x, y, ww, hh, 0);
    w.placement = std::make_unique<WindowPlacement>(CenteredPlacement(x, y, ww, hh));
  }
  return *w.placement;
}

// Work handed to the main thread by a worker that opens a window.
struct WorkerOpen {
  std::string title;
  int x = 0, y = 0, w = 0, h = 0;
  std::shared_ptr<EventQueue> queue;
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  unsigned long xid = 0;
  PixmoTopWindow* window = nullptr;
};

// WM_CLASS "pixmo", "pixmo": the desktop groups the window with its launcher
// (StartupWMClass=pixmo). FLTK would give the class a capital.
void SetPixmoClass(Fl_Window* window) {
  char name[] = "pixmo";
  XClassHint hint{name, name};
  XSetClassHint(fl_display, fl_xid(window), &hint);
}

void OpenForWorker(void* data) {
  auto* job = static_cast<WorkerOpen*>(data);
  auto* top =
      new PixmoTopWindow(job->x, job->y, job->w, job->h, job->title.c_str(), job->queue, false);
  top->show();
  SetPixmoClass(top);
  top->view->show();
  top->view->StartTimer(g_timerRate);
  XSync(fl_display, False);
  std::lock_guard<std::mutex> lock(job->mutex);
  job->window = top;
  job->xid = fl_xid(top->view);
  job->finished = true;
  job->done.notify_all();
}

// The masks keep the handle non-negative, so that -1 can mean failure. The call blocks until the
// main thread's event loop has run the job.
int OpenWorkerWindow(GlWindow& w, const char* title, int x, int y, int width, int height) {
  if (w.window) {
    // Re-use: only the context is made anew; the window stays as it is.
    DeleteGLContext();
    EventClear();
    return static_cast<int>(w.xid & 0x7FFFFFFF);
  }
  if (!g_displayOpen) return -1;
  WorkerOpen job;
  job.title = title ? title : "";
  job.x = x;
  job.y = y;
  job.w = width;
  job.h = height;
  job.queue = ThisThreadQueue();
  Fl::awake(OpenForWorker, &job);
  std::unique_lock<std::mutex> lock(job.mutex);
  // If the main thread was faster, finished is already true and the wait returns at once.
  job.done.wait(lock, [&] { return job.finished; });
  w.window = job.window;
  w.view = nullptr;  // the widget belongs to the main thread
  w.xid = job.xid;
  w.ownDisplay = XOpenDisplay(nullptr);
  if (!w.ownDisplay) return -1;
  return static_cast<int>(w.xid & 0x7FFFFFFF);
}
}  // namespace

int OpenWindow(const char* title) {
  GlWindow& w = ThisGlWindow();
  if (IsMainThread() && !EnsureDisplay()) {
    const char* name = std::getenv("DISPLAY");
    std::fprintf(stderr, "pixmo: cannot open a window: no X display%s%s%s\n",
                 name && *name ? " (DISPLAY=" : " (DISPLAY is not set)", name && *name ? name : "",
                 name && *name ? ")" : "");
    return -1;
  }
  WindowPlacement& p = EnsurePlacement(w);
  g_creatingWindow = 1;
  int width = p.right - p.left;
  if (width < 320) width = 320;
  int height = p.bottom - p.top + (g_controlBarShown ? kControlBarHeight : 0);
  if (height < 1) height = 1;
  int result;
  const int top = p.top - kMenuBarHeight;  // the menu bar sits above the client rectangle
  if (!IsMainThread()) {
    // No menu bar: the placement is the whole window.
    result = OpenWorkerWindow(w, title, p.left, p.top < 0 ? 0 : p.top, width, height);
  } else if (w.window) {
    DeleteGLContext();
    EventClear();
    SetTitle(title);
    w.window->resize(w.window->x(), w.window->y(), width, height + kMenuBarHeight);
    w.window->show();
    w.view->StartTimer(g_timerRate);
    result = static_cast<int>(fl_xid(w.window) & 0x7FFFFFFF);
  } else {
    ChooseGlMode();
    // The caption stays on the screen.
    auto* win = new PixmoTopWindow(p.left, top < 0 ? 0 : top, width, height + kMenuBarHeight, title,
                                   ThisThreadQueue(), true);
    win->view->record = &w;
    w.window = win;
    w.view = win->view;
    if (g_decorator) g_decorator();
    win->show();
    SetPixmoClass(win);
    win->view->show();
    Fl::focus(win->view);
    win->view->StartTimer(g_timerRate);
    result = static_cast<int>(fl_xid(win) & 0x7FFFFFFF);
  }
  g_creatingWindow = 0;
  w.placement.reset();
  return result;
}

// Takes both x values first, whereas the placement is stored as left, top, right, bottom. Nothing
// moves until OpenWindow or ApplyWindowBounds.
void SetWindowBounds(int x1, int x2, int y1, int y2) {
  GlWindow& w = ThisGlWindow();
  EnsurePlacement(w) = WindowPlacement{x1, y1, x2, y2};
}

void ApplyWindowBounds() {
  GlWindow& w = ThisGlWindow();
  if (!w.window || !w.placement || !IsMainThread()) return;
  const WindowPlacement p = *w.placement;
  // The placement is the client rectangle, as for OpenWindow: the strips above it (menu bar,
  // control bar) come on top, or the picture would lose their height.
  const int strip = w.window->TopStrip();
  const int top = p.top - strip;
  w.window->resize(p.left, top < 0 ? 0 : top, p.right - p.left, p.bottom - p.top + strip);
  w.window->redraw();
  w.placement.reset();
}

void SetTitle(const char* text) {
  GlWindow& w = ThisGlWindow();
  if (!w.window || !IsMainThread()) return;
  // Assigning may move the text in memory, so the label is pointed at it again.
  w.window->titleText = text ? text : "";
  w.window->label(w.window->titleText.c_str());
}

void SetTimerRate(int /*device*/, int rate) { g_timerRate = rate; }

void MakeGLContext() {
  GlWindow& w = ThisGlWindow();
  if (!w.window) return;
  if (!w.glContext) {
    if (IsMainThread()) {
      if (!w.view->can_do()) {
        ShowSystemError("Unable to set pixel format.");
        return;
      }
      w.view->make_current();
      if (!glXGetCurrentContext()) {
        ShowSystemError("Unable to open opengl device.");
        return;
      }
    } else {
      XWindowAttributes attrs;
      if (!w.ownDisplay || !XGetWindowAttributes(w.ownDisplay, w.xid, &attrs)) {
        ShowSystemError("Unable to set pixel format.");
        return;
      }
      XVisualInfo tmpl{};
      tmpl.visualid = XVisualIDFromVisual(attrs.visual);
      int n = 0;
      XVisualInfo* vi = XGetVisualInfo(w.ownDisplay, VisualIDMask, &tmpl, &n);
      if (!vi) {
        ShowSystemError("Unable to set pixel format.");
        return;
      }
      w.ownContext = glXCreateContext(w.ownDisplay, vi, nullptr, True);
      XFree(vi);
      if (!w.ownContext || !glXMakeCurrent(w.ownDisplay, w.xid, w.ownContext)) {
        ShowSystemError("Unable to open opengl device.");
        return;
      }
    }
    w.glContext = true;
    w.present = display_internal::PresentState{};
    w.zoomX = w.zoomY = 1;
    glDisable(GL_DITHER);
    int cw = 0, ch = 0;
    GetClientSize(&cw, &ch);
    glViewport(0, 0, cw, ch);
    SetPixelProjection(cw, ch);
  } else if (IsMainThread()) {
    w.view->make_current();
  }
  ResetGlState(w);
}

void DeleteGLContext() {
  GlWindow& w = ThisGlWindow();
  if (!w.glContext) return;
  if (w.fontBase) {
    glDeleteLists(w.fontBase, 256);
    w.fontBase = 0;
  }
  if (IsMainThread()) {
    if (w.view) w.view->context(nullptr, 1);
  } else if (w.ownContext) {
    glXMakeCurrent(w.ownDisplay, None, nullptr);
    glXDestroyContext(w.ownDisplay, w.ownContext);
    w.ownContext = nullptr;
  }
  w.glContext = false;
  w.pictureSaved = 0;
  w.present = display_internal::PresentState{};  // its GL objects went with the context
}

// Runs on the main thread through Fl::awake, after the worker has dropped its context and
// connection.
static void DeleteWorkerWindow(void* window) {
  auto* top = static_cast<PixmoTopWindow*>(window);
  top->view->StopTimer();
  top->hide();
  Fl::delete_widget(top);
}

// The main thread's window and its context go together: timer first, context, then the widget.
static void DropMainThreadWindow(GlWindow& w) {
  g_fullScreen = FullScreenState{};
  w.view->StopTimer();
  DeleteGLContext();
  PixmoTopWindow* top = w.window;
  w.window = nullptr;
  w.view = nullptr;
  top->hide();
  Fl::delete_widget(top);
}

void DestroyWindow() {
  GlWindow& w = ThisGlWindow();
  if (!w.window) return;
  if (!IsMainThread()) {
    // The drawable must outlive the context on it: the context goes first, then
    // the main thread, which owns the widget, removes the window.
    DeleteGLContext();
    if (w.ownDisplay) XCloseDisplay(w.ownDisplay);
    w.ownDisplay = nullptr;
    Fl::awake(DeleteWorkerWindow, w.window);
    w.window = nullptr;
    w.xid = 0;
    ThisThreadQueue()->PostQuitMessage();
    return;
  }
  DropMainThreadWindow(w);
  ThisThreadQueue()->PostQuitMessage();
}

void CloseWindowForNextImage() {
  GlWindow& w = ThisGlWindow();
  if (!w.window || !IsMainThread()) return;
  DropMainThreadWindow(w);
  EventClear();
  PostEvent(EV_QUIT, 1);
}

void SetCloseRequestHandler(void (*handler)()) { g_closeHandler = handler; }

void RequestWindowClose() {
  if (!IsMainThread() || !ThisGlWindow().window) return;
  if (g_closeHandler)
    g_closeHandler();
  else
    DestroyWindow();
}

namespace {
// A window manager that keeps the EWMH check window can be asked for full screen; without one
// the window is simply laid over the whole screen (asking FLTK then would make the window
// anew, and the picture's GL context with it).
bool WindowManagerDoesFullScreen() {
  const Atom check = XInternAtom(fl_display, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == 0) return false;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(fl_display, RootWindow(fl_display, fl_screen), check, 0, 1, False,
                         XA_WINDOW, &type, &format, &count, &after, &data) != Success)
    return false;
  if (data) XFree(data);
  return count == 1;
}

}  // namespace

void ToggleFullScreen() {
  GlWindow& w = ThisGlWindow();
  if (!w.window || !IsMainThread()) return;
  FullScreenState& f = g_fullScreen;
  if (f.on) {
    f.on = false;
    if (f.byManager)
      w.window->fullscreen_off(f.x, f.y, f.w, f.h);
    else
      w.window->resize(f.x, f.y, f.w, f.h);
    return;
  }
  f = FullScreenState{true,          WindowManagerDoesFullScreen(),
                      w.window->x(), w.window->y(),
                      w.window->w(), w.window->h()};
  // The fixed size range would keep the window at the picture's size.
  w.window->size_range(1, 1);
  if (f.byManager) {
    w.window->fullscreen();
  } else {
    int sx = 0, sy = 0, sw = 0, sh = 0;
    Fl::screen_xywh(sx, sy, sw, sh, w.window->x(), w.window->y());
    w.window->resize(sx, sy, sw, sh);
  }
}

void DisplayMessageBox(const char* title, const char* text) {
  if (g_displayOpen && IsMainThread()) {
    fl_message_title(title ? title : "");
    // The text goes in as an argument, so a percent sign in it is not taken as a format.
    fl_message("%s", text ? text : "");
  } else {
    std::fprintf(stderr, "%s: %s\n", title ? title : "pixmo", text ? text : "");
  }
}

void ShowSystemError(const char* caption) {
  // Read first, since the calls that follow may change errno.
  const int err = errno;
  // Without a system text the caption alone still tells the user what failed.
  DisplayMessageBox(caption, err ? std::strerror(err) : caption);
}

int GetScreenInfo(int what) {
  if (what == 3 || what == 4) return 24;
  if (what != 1 && what != 2) return 0;
  // Read once when the display opens, so that every thread gets the same answer.
  if (!g_screenWidth.load() && !EnsureDisplay()) return 0;
  return what == 1 ? g_screenWidth.load() : g_screenHeight.load();
}

// The outputs stay as they were if there is no window or a worker's query fails, so callers should
// preset them.
void GetClientSize(int* width, int* height) {
  GlWindow& w = ThisGlWindow();
  if (!w.window) return;
  if (IsMainThread()) {
    *width = w.view->w();
    *height = w.view->h();
  } else {
    XWindowAttributes a;
    if (w.ownDisplay && XGetWindowAttributes(w.ownDisplay, w.xid, &a)) {
      *width = a.width;
      *height = a.height;
    }
  }
}

void GetClientOrigin(int* x, int* y) {
  GlWindow& w = ThisGlWindow();
  if (!w.window || !IsMainThread() || !w.view->shown()) return;
  int sx = 0, sy = 0;
  ::Window child;
  XTranslateCoordinates(fl_display, fl_xid(w.view), RootWindow(fl_display, fl_screen), 0, 0, &sx,
                        &sy, &child);
  *x = sx;
  // Bottom-up, in the same frame as QueryDevice's pointer y: the bottom row
  // of the client area is 1.
  *y = DisplayHeight(fl_display, fl_screen) - (sy + w.view->h());
}

void SetControlBarShown(int flag) {
  g_controlBarShown = flag;
  GlWindow& w = ThisGlWindow();
  // The window keeps its size, so the view gives up or gains the 25 rows of the bar.
  if (w.window && IsMainThread()) w.window->Layout();
}
int ControlBarShown() { return g_controlBarShown; }

void SetDoubleBuffer() { ThisGlWindow().doubleBuffer = 1; }
void SetSingleBuffer() { ThisGlWindow().doubleBuffer = 0; }

void SetViewerActive(int active) { g_viewerActive = active; }
int CommandDepth() { return g_commandDepth; }

void SetMenuCommandHandler(MenuCommandHandler handler) { g_menuHandler = handler; }
void SetBarPainter(BarPainter painter) { g_barPainter = painter; }
void SetDropHandler(DropHandler handler) { g_dropHandler = handler; }
void SetWindowDecorator(WindowDecorator decorator) { g_decorator = decorator; }

void RunMenuCommand(unsigned command, long parameter) {
  GlWindow& w = ThisGlWindow();
  SavePicture();
  ++g_commandDepth;
  if (g_menuHandler)
    g_menuHandler(w.window ? static_cast<int>(fl_xid(w.window) & 0x7FFFFFFF) : 0, command,
                  parameter);
  --g_commandDepth;
}
