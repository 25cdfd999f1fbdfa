#include "ui/help_windows.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Display.H>
#include <FL/fl_draw.H>

#include <algorithm>

#include "display/widgets.h"
#include "display/window.h"

namespace {

struct Position {
  int x = -1, y = -1;
};
Position g_helpPosition;  // where the last help window was closed
Fl_Window* g_helpWindow = nullptr;

// Keeps where a help window stood when it goes, and forgets it.
class HelpWindow : public Fl_Double_Window {
 public:
  HelpWindow(int w, int h, const char* title) : Fl_Double_Window(w, h, title) {}
  ~HelpWindow() override {
    if (g_helpWindow == this) g_helpWindow = nullptr;
    clear();  // the text display goes before the text it shows
    delete text;
  }
  Fl_Text_Buffer* text = nullptr;
  void hide() override {
    if (shown()) g_helpPosition = Position{x(), y()};
    Fl_Double_Window::hide();
  }
  // A help window is for reading: its keys are its own. Escape closes it, its buttons take
  // their shortcuts, and no other key goes on to the image window's menu shortcuts.
  int handle(int event) override {
    if (event == FL_KEYUP) return 1;
    if (event != FL_KEYBOARD) return Fl_Double_Window::handle(event);
    if (Fl_Double_Window::handle(event)) return 1;
    if (Fl::event_key() == FL_Escape) {
      do_callback();
      return 1;
    }
    Fl_Double_Window::handle(FL_SHORTCUT);
    return 1;
  }
};

// Keys go to the window they are typed into. The focus may be elsewhere: a menu command gives
// it back to the picture after opening a help window, and without a window manager nothing
// moves it when the pointer (and with it the keyboard) goes from one window to the other.
Fl_Event_Dispatch g_nextDispatch = nullptr;
int Dispatch(int event, Fl_Window* w) {
  if ((event == FL_KEYBOARD || event == FL_KEYUP) && w && g_helpWindow && !Fl::grab() &&
      !Fl::modal()) {
    Fl_Window* top = w->top_window();
    const bool helpHasFocus = Fl::focus() && g_helpWindow->contains(Fl::focus());
    GlWindow& image = ThisGlWindow();
    if (top == g_helpWindow && !helpHasFocus)
      g_helpWindow->take_focus();
    else if (top != g_helpWindow && helpHasFocus && image.window && top == image.window &&
             image.view)
      Fl::focus(image.view);
  }
  return g_nextDispatch ? g_nextDispatch(event, w) : Fl::handle_(event, w);
}

void CloseHelp(Fl_Widget* w, void*) {
  Fl_Window* window = w->as_window() ? w->as_window() : w->window();
  if (!window) return;
  window->hide();
  Fl::delete_widget(window);
}

void CloseModal(Fl_Widget* w, void*) {
  Fl_Window* window = w->as_window() ? w->as_window() : w->window();
  if (window) window->hide();
}

// One paragraph each; a paragraph longer than a line is in parentheses.
const char* const kSavingLines[] = {
    "For single files, go to the desired folder, and type the name of the file you want to write.",
    ("To save an animation, use the # symbol to indicate which part of the file name should "
     "contain the frame number. You can use multiple # symbols to create numeric padding:"),
    "myanimation#.iff will become myanimation1.iff, myanimation2.iff, etc.",
    "myanimation###.iff will become myanimation001.iff, myanimation002.iff, etc.",
    "If you do not include a # symbol, the frame number will be added before the file extension:",
    "myanimation.iff will become myanimation1.iff, myanimation2.iff, etc.",
};
const char* const kOpeningLines[] = {
    "For single images, go the the desired folder, and select the file you want to open.",
    ("To open an animation, select the first file of the animation. The first occurance of a "
     "number in the file name will be used to establish a pattern. Pixmo will search for "
     "sequential images, using step sizes up to 10."),
    ("You can also specify the end frame, zoom factor and shrink factor from the animation open "
     "dialog."),
};

// A titled frame holding paragraphs one under the other.
int AddGroup(int y, const char* title, const char* const* lines, int count) {
  constexpr int kWidth = 520;
  const int top = y;
  auto* frame = new Fl_Group(10, y, kWidth, 10, title);
  frame->box(FL_ENGRAVED_FRAME);
  frame->align(FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE);
  frame->labelfont(FL_HELVETICA_BOLD);
  frame->resizable(nullptr);  // growing the frame to its text must not move the text
  y += 22;
  for (int i = 0; i < count; ++i) {
    auto* text = new Fl_Box(20, y, kWidth - 20, 10, lines[i]);
    text->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP | FL_ALIGN_TOP);
    text->labelsize(13);
    int w = kWidth - 24, h = 0;
    text->measure_label(w, h);
    text->size(kWidth - 20, h + 4);
    y += h + 8;
  }
  frame->end();
  frame->size(kWidth, y - top + 4);
  return y + 14;
}

Fl_Double_Window* MakeOpenSaveHelp(bool modeless) {
  Fl_Group* before = Fl_Group::current();
  Fl_Group::current(nullptr);
  Fl_Double_Window* window =
      modeless ? new HelpWindow(540, 10, "Help on Opening and Saving Images")
               : new Fl_Double_Window(540, 10, "Help on Opening and Saving Images");
  int y = AddGroup(10, "Saving Files", kSavingLines, 6);
  y = AddGroup(y, "Opening Files", kOpeningLines, 3);
  auto* ok = new Fl_Return_Button(540 - 90, y, 80, 25, "OK");
  ok->callback(modeless ? CloseHelp : CloseModal);
  window->end();
  window->resizable(nullptr);
  window->size(540, y + 35);
  window->callback(modeless ? CloseHelp : CloseModal);
  Fl_Group::current(before);
  return window;
}

void RunModal(Fl_Double_Window* window) {
  window->set_modal();
  window->show();
  while (window->shown()) Fl::wait();
  delete window;
}

// The new help window replaces the open one and takes its place on the screen.
void Present(Fl_Double_Window* window) {
  static const bool dispatching = [] {
    g_nextDispatch = Fl::event_dispatch();
    Fl::event_dispatch(Dispatch);
    return true;
  }();
  (void)dispatching;
  if (g_helpWindow) CloseHelp(g_helpWindow, nullptr);
  g_helpWindow = window;
  if (g_helpPosition.x != -1 || g_helpPosition.y != -1)
    window->position(g_helpPosition.x, g_helpPosition.y);
  window->show();
}

}  // namespace

std::string HelpText(const char* page) {
  std::string out;
  for (const char* p = page ? page : ""; *p; ++p) {
    out += *p;
    if (p[0] == '%' && p[1] == '%') ++p;
  }
  return out;
}

static int HelpTextWidth(const std::string& text) {
  fl_font(FL_COURIER, 12);
  double widest = 0;
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    widest = std::max(widest, fl_width(text.c_str() + at, static_cast<int>(end - at)));
    at = end + 1;
  }
  return static_cast<int>(widest + 0.5);
}

void ShowHelpWindow(const std::string& text) {
  Fl_Group* before = Fl_Group::current();
  Fl_Group::current(nullptr);
  // As wide as the widest line, so that no line needs a horizontal scroll bar, which would
  // cover the last line; the vertical bar and the margins come on top.
  const int viewWidth = std::max(520, HelpTextWidth(text) + Fl::scrollbar_size() + 16);
  const int width = viewWidth + 20;
  auto* window = new HelpWindow(width, 470, "Pixmo Help");
  auto* buffer = new Fl_Text_Buffer();
  buffer->text(text.c_str());
  window->text = buffer;
  auto* view = new Fl_Text_Display(10, 10, viewWidth, 420);
  view->buffer(buffer);
  view->textfont(FL_COURIER);
  view->textsize(12);
  auto* ok = new Fl_Return_Button(width - 90, 438, 80, 25, "OK");
  ok->callback(CloseHelp);
  window->end();
  window->callback(CloseHelp);
  Fl_Group::current(before);
  Present(window);
}

void ShowOpenSaveHelpWindow() { Present(MakeOpenSaveHelp(true)); }

void ShowFileDialogHelp() { RunModal(MakeOpenSaveHelp(false)); }

void ShowAbout() {
  Fl_Group* before = Fl_Group::current();
  Fl_Group::current(nullptr);
  auto* window = new Fl_Double_Window(360, 130, "About Pixmo");
  auto* name = new Fl_Box(10, 10, 340, 30, "Pixmo");
  name->labelfont(FL_HELVETICA_BOLD);
  name->labelsize(18);
  new Fl_Box(10, 40, 340, 25, "File analyser, image visualizer and sound player");
  new Fl_Box(10, 62, 340, 20, "Version " PIXMO_VERSION);
  auto* ok = new Fl_Return_Button(140, 90, 80, 25, "OK");
  ok->callback(CloseModal);
  window->end();
  window->callback(CloseModal);
  Fl_Group::current(before);
  RunModal(window);
}
