/*
 * Builds a strip of playback controls in the image window and carries out what they ask for. A
 * released button or Return in the rate field sends the control's id to RunMenuCommand, and
 * ControlBarCommand turns such an id into a playback action, a posted key or a new rate. Two
 * globals hold the state: g_open says whether the bar is wanted, g_bar points to the live one.
 * They can differ while there is no window, so the functions that paint or update the bar return
 * quietly when g_bar is null.
 */
#include "ui/control_bar.h"
// Before the window headers: X defines None.
#include "viewer/bar_actions.h"
#include "viewer/window/viewer_loop.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Int_Input.H>
#include <FL/fl_draw.H>

#include <cstdio>
#include <cstring>
#include <vector>

#include "display/event_queue.h"
#include "display/widgets.h"
#include "display/window.h"
#include "ui/icons.h"
#include "ui/timeline_strip.h"

namespace {

// The bar's layout is given in dialog units: 4 to a character's width, 8 to its height,
// with a character cell of 6 x 13 pixels.
constexpr int UnitsX(int u) { return u * 6 / 4; }
// Adding 4 rounds to the nearest pixel, while UnitsX truncates. A button of 12 x 11 units becomes
// 72 / 4 = 18 by (143 + 4) / 8 = 18 pixels.
constexpr int UnitsY(int u) { return (u * 13 + 4) / 8; }

struct Layout {
  int id;
  int x, y, w, h;  // dialog units
};
// The depth button must stay rightmost, because Bar starts the timeline at its right edge.
constexpr Layout kLayout[] = {
    {kBarToIn, 2, 1, 12, 11},          {kBarPrevious, 14, 1, 12, 11},
    {kBarPlayBackward, 26, 1, 12, 11}, {kBarPlayForward, 38, 1, 12, 11},
    {kBarNext, 50, 1, 12, 11},         {kBarToOut, 62, 1, 12, 11},
    {kBarRate, 80, 0, 20, 12},         {kBarFpsLabel, 102, 2, 16, 8},
    {kBarSwing, 121, 1, 12, 11},       {kBarMatte, 135, 1, 12, 11},
    {kBarColour, 149, 1, 12, 11},      {kBarDepth, 163, 1, 12, 11},
};

int g_open = 0;

// Runs its command on release, and only if the pointer is still inside, so a press can be called
// off by dragging away. pressed_ follows the pointer during the drag and decides both the look and
// the outcome.
class IconButton : public Fl_Widget {
 public:
  IconButton(int id, const BarRect& r) : Fl_Widget(r.x, r.y, r.w, r.h), id_(id) {}
  void icon(int n) {
    if (n == icon_) return;
    icon_ = n;
    redraw();
  }
  int icon() const { return icon_; }
  void draw() override {
    fl_draw_box(pressed_ ? FL_THIN_DOWN_BOX : FL_THIN_UP_BOX, x(), y(), w(), h(),
                FL_BACKGROUND_COLOR);
    const uint32_t* px = IconPixels(icon_);
    if (!px) return;
    uint8_t rgb[kIconSize * kIconSize * 3];
    // Red, green and blue come from bits 16-23, 8-15 and 0-7, and the top byte is dropped:
    // 0x204060 gives 32, 64, 96.
    for (int i = 0; i < kIconSize * kIconSize; ++i) {
      rgb[i * 3] = static_cast<uint8_t>(px[i] >> 16);
      rgb[i * 3 + 1] = static_cast<uint8_t>(px[i] >> 8);
      rgb[i * 3 + 2] = static_cast<uint8_t>(px[i]);
    }
    fl_draw_image(rgb, x() + kIconInset, y() + kIconInset, kIconSize, kIconSize, 3);
  }
  int handle(int event) override {
    switch (event) {
      case FL_PUSH:
        pressed_ = true;
        redraw();
        return 1;
      case FL_DRAG: {
        const bool inside = Fl::event_inside(this);
        if (inside != pressed_) {
          pressed_ = inside;
          redraw();
        }
        return 1;
      }
      case FL_RELEASE:
        if (pressed_) {
          pressed_ = false;
          redraw();
          RunMenuCommand(static_cast<unsigned>(id_), 0);
        }
        return 1;
      default:
        return Fl_Widget::handle(event);
    }
  }

 private:
  int id_;
  int icon_ = 0;
  bool pressed_ = false;
};

// Return in the rate field reports to the bar; everything else is the field's own. FLTK 1.3's
// inputs write from their left edge: the number stands right-aligned because the input is
// sized to its text against the right edge of a frame that draws the whole field.
class RateField : public Fl_Int_Input {
 public:
  RateField(const BarRect& r, Fl_Widget* frame)
      : Fl_Int_Input(r.x + Fl::box_dx(FL_DOWN_BOX), r.y + Fl::box_dy(FL_DOWN_BOX),
                     r.w - Fl::box_dw(FL_DOWN_BOX), r.h - Fl::box_dh(FL_DOWN_BOX)),
        frame_(frame) {
    box(FL_FLAT_BOX);
    maximum_size(255);
    textsize(12);
  }
  void text(const char* t) {
    value(t);
    Fit();
  }
  int handle(int event) override {
    if (event == FL_KEYBOARD && (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter)) {
      RunMenuCommand(kBarRate, 0);
      return 1;
    }
    const int used = Fl_Int_Input::handle(event);
    // Refitting waits until the base class has handled the event, so that the new text is
    // measured. Pasted text arrives as an event of its own.
    if (event == FL_KEYBOARD || event == FL_PASTE) Fit();
    return used;
  }

 private:
  // Keeps the right edge fixed and moves the left one to suit the text. fl_width measures in the
  // current font, so fl_font must come first. A text 20.6 pixels wide gives 21 + 5 = 26, capped at
  // the frame's inner width.
  void Fit() {
    fl_font(textfont(), textsize());
    const int right = frame_->x() + frame_->w() - Fl::box_dx(FL_DOWN_BOX);
    const int room = frame_->w() - Fl::box_dw(FL_DOWN_BOX);
    int want = static_cast<int>(fl_width(value()) + 0.5) + kCursorRoom;
    if (want > room) want = room;  // longer text scrolls as in any input
    if (want == w()) return;
    resize(right - want, y(), want, h());
    // A shrinking input uncovers part of the frame, which must be painted again; the input is then
    // redrawn on top of it.
    frame_->redraw();
    redraw();
  }
  static constexpr int kCursorRoom = 5;
  Fl_Widget* frame_;
};

// The field's sunken frame; a click left of the number puts the cursor before it.
class RateFrame : public Fl_Box {
 public:
  explicit RateFrame(const BarRect& r) : Fl_Box(FL_DOWN_BOX, r.x, r.y, r.w, r.h, nullptr) {
    color(FL_BACKGROUND2_COLOR);
  }
  // Set by Bar after both exist, since the field's constructor already needs the frame.
  RateField* field = nullptr;
  int handle(int event) override {
    if (event == FL_PUSH && field) {
      Fl::focus(field);
      field->position(0);
      return 1;
    }
    return Fl_Box::handle(event);
  }
};

class Bar;
Bar* g_bar = nullptr;

class Bar : public Fl_Group {
 public:
  Bar(int x, int y, int w) : Fl_Group(x, y, w, kControlBarHeight) {
    box(FL_FLAT_BOX);
    for (const Layout& l : kLayout) {
      BarRect r = BarControlRect(l.id);
      r.x += x;
      r.y += y;
      if (l.id == kBarRate) {
        // The frame is added before the field: FLTK draws children in order and offers clicks to
        // the last one first, so the field lies on top and the frame gets the clicks beside it.
        auto* frame = new RateFrame(r);
        rate = new RateField(r, frame);
        frame->field = rate;
      } else if (l.id == kBarFpsLabel) {
        auto* label = new Fl_Box(r.x, r.y, r.w, r.h, "FPS");
        label->labelsize(12);
        label->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
      } else {
        buttons.push_back(new IconButton(l.id, r));
        ids.push_back(l.id);
      }
    }
    // The timeline fills the rest of the strip; it alone grows with the window.
    const BarRect last = BarControlRect(kBarDepth);
    const int left = x + last.x + last.w + kStripGap;
    // At x = 0 the depth button ends at 244 + 18 = 262, so the timeline starts at 268; a bar 640
    // wide leaves it 640 - 6 - 268 = 366 pixels.
    timeline = MakeTimelineStrip(left, y + 3, x + w - kStripGap - left, kControlBarHeight - 6);
    resizable(timeline);
    end();
    g_bar = this;
  }
  ~Bar() override {
    // Covers a bar deleted along with its window. The test matters after RemoveBar, whose deletion
    // comes later: by then g_bar may point to a new bar, which must not be forgotten.
    if (g_bar == this) g_bar = nullptr;
  }
  IconButton* button(int id) {
    for (size_t i = 0; i < ids.size(); ++i)
      if (ids[i] == id) return buttons[i];
    return nullptr;
  }
  static constexpr int kStripGap = 6;
  RateField* rate = nullptr;
  Fl_Widget* timeline = nullptr;
  // Entry i here belongs to entry i of ids; the rate field and its label are in neither.
  std::vector<IconButton*> buttons;
  std::vector<int> ids;
};

void MakeBar() {
  PixmoTopWindow* top = ThisGlWindow().window;
  if (!top || g_bar) return;
  Fl_Group* before = Fl_Group::current();
  // With no current group, the new bar is not added to whichever group happens to be open;
  // top->add below places it.
  Fl_Group::current(nullptr);
  Bar* bar = new Bar(0, kMenuBarHeight, top->w());
  Fl_Group::current(before);
  top->add(bar);
  bar->show();
}

void RemoveBar() {
  if (!g_bar) return;
  Bar* bar = g_bar;
  g_bar = nullptr;
  if (Fl_Group* parent = bar->parent()) parent->remove(bar);
  // FLTK puts this deletion off until its event loop runs again, so a handler of one of the bar's
  // widgets that is still running can finish.
  Fl::delete_widget(bar);
}

void FocusImageWindow() {
  GlWindow& w = ThisGlWindow();
  if (w.view) Fl::focus(w.view);
}

void PressButton(BarButton b) {
  // A refused press is explained only while an animation is shown with its sound on; otherwise it
  // passes silently.
  if (!PressBarButton(gFrameSequence, b, AnimationShown()) && AnimationShown() && playState.soundOn)
    SayLockedBySound();
}

void EnterRateField() {
  if (!g_bar || !g_bar->rate) return;
  switch (EnterRate(gFrameSequence, g_bar->rate->value())) {
    case RateEntry::Unchanged:
      break;
    case RateEntry::Set:
      UpdateBarRate();
      break;
    case RateEntry::OutOfRange:
      DisplayMessageBox("Pixmo", "The FPS must range between 1 - 300");
      // The focus stays in the field so that the number can be corrected, which is why this case
      // returns before FocusImageWindow.
      if (g_bar && g_bar->rate) Fl::focus(g_bar->rate);
      return;
  }
  FocusImageWindow();
}

}  // namespace

BarRect BarControlRect(int id) {
  for (const Layout& l : kLayout)
    if (l.id == id) return BarRect{UnitsX(l.x), UnitsY(l.y), UnitsX(l.w), UnitsY(l.h)};
  return BarRect{};
}

// Only the button of the direction now playing shows a pause: direction 1 unpaused puts it on the
// forward button, and once paused both show their play icons. Ids without an icon give 0.
int BarIconFor(int id, int32_t direction, bool paused) {
  switch (id) {
    case kBarToIn:
      return kIconToIn;
    case kBarPrevious:
      return kIconPrevious;
    case kBarNext:
      return kIconNext;
    case kBarToOut:
      return kIconToOut;
    case kBarSwing:
      return kIconSwing;
    case kBarMatte:
      return kIconMatte;
    case kBarColour:
      return kIconColour;
    case kBarDepth:
      return kIconDepth;
    case kBarPlayBackward:
      return direction == 2 && !paused ? kIconPause : kIconPlayBackward;
    case kBarPlayForward:
      return direction == 1 && !paused ? kIconPause : kIconPlayForward;
    default:
      return 0;
  }
}

int ControlBarOpen() { return g_open; }

void ToggleControlBar() {
  PixmoTopWindow* top = ThisGlWindow().window;
  if (!g_open) {
    g_open = 1;
    SetControlBarShown(1);
    // The window grows before the bar is made and shrinks after it is removed, so neither resize
    // acts on the bar. Without a window only the wish is recorded, and AttachControlBar acts on it
    // later.
    if (top) {
      // The picture area keeps its size: the window grows by the strip.
      top->resize(top->x(), top->y(), top->w(), top->h() + kControlBarHeight);
      MakeBar();
    }
    UpdateBarRate();
    PaintBarIcons();
  } else {
    RemoveBar();
    g_open = 0;
    SetControlBarShown(0);
    if (top) top->resize(top->x(), top->y(), top->w(), top->h() - kControlBarHeight);
  }
}

void AttachControlBar() {
  if (!g_open) return;
  MakeBar();
  UpdateBarRate();
  PaintBarIcons();
}

void PaintBarIcons() {
  if (!g_bar) return;
  const PlayState& ps = playState;
  for (size_t i = 0; i < g_bar->ids.size(); ++i)
    g_bar->buttons[i]->icon(BarIconFor(g_bar->ids[i], ps.direction, ps.paused != 0));
}

void UpdateBarRate() {
  if (!g_bar || !g_bar->rate) return;
  char text[16];
  std::snprintf(text, sizeof text, "%d", playState.rate);
  // Equal text is left alone, because setting an FLTK input's value also moves its cursor.
  if (std::strcmp(g_bar->rate->value(), text) != 0) g_bar->rate->text(text);
}

void ControlBarCommand(int id) {
  switch (id) {
    case kBarToIn:
      PressButton(BarButton::InPoint);
      break;
    case kBarToOut:
      PressButton(BarButton::OutPoint);
      break;
    case kBarPrevious:
      PressButton(BarButton::Previous);
      break;
    case kBarNext:
      PressButton(BarButton::Next);
      break;
    case kBarPlayBackward:
    case kBarPlayForward:
      PressButton(id == kBarPlayForward ? BarButton::PlayForward : BarButton::PlayBackward);
      PaintBarIcons();
      UpdateBarRate();
      break;
    case kBarSwing:
      PressButton(BarButton::Swing);
      break;
    case kBarMatte:
      PostEvent('A', 1);
      break;
    case kBarColour:
      PostEvent('C', 1);
      break;
    case kBarDepth:
      PostEvent('Z', 1);
      break;
    case kBarRate:
      // EnterRateField settles the focus itself, so this case must not reach the FocusImageWindow
      // call at the end.
      EnterRateField();
      return;
    default:
      return;
  }
  FocusImageWindow();
}
