#pragma once
// The FLTK widgets behind a window record. Internal to the window layer;
// the menus and the control bar reach the menu bar through MenuBarOf().
#include <FL/Fl_Gl_Window.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Window.H>

#include <memory>

#include "display/event_queue.h"
#include "display/window.h"

// The client area: every input becomes a queued event; an expose only posts a
// redraw (the picture is drawn when the viewer wants it).
class PixmoView : public Fl_Gl_Window {
 public:
  PixmoView(int x, int y, int w, int h, std::shared_ptr<EventQueue> queue, bool ownerIsMain);
  int handle(int event) override;
  void draw() override {}
  void flush() override;
  void resize(int x, int y, int w, int h) override;
  void Post(int code, int value);
  void StartTimer(int rate);
  void StopTimer();
  bool ownerIsMain() const { return ownerIsMain_; }
  GlWindow* record = nullptr;  // the owner's record (main thread only)

 private:
  static void Tick(void* self);
  bool KeyEvent(bool pressed);
  // Posts the release of every modifier posted as held that the keyboard no longer holds: its
  // release went elsewhere (to a menu opened with Alt+letter, another window).
  // `fromEvent`: as the current input event says; else as the keyboard is now.
  void SyncModifiers(bool fromEvent);
  bool modifierDown_[6] = {};  // left and right Shift, Ctrl, Alt as last posted
  std::shared_ptr<EventQueue> queue_;
  bool ownerIsMain_;
  bool capture_ = false;
  int captureButton_ = 0;
  double period_ = 0;
};

class PixmoTopWindow : public Fl_Window {
 public:
  PixmoTopWindow(int x, int y, int w, int h, const char* title, std::shared_ptr<EventQueue> queue,
                 bool ownerIsMain);
  void resize(int x, int y, int w, int h) override;
  void Layout();
  // Height of the strips above the client area: the menu bar and the control bar.
  int TopStrip() const;
  PixmoView* view;
  Fl_Menu_Bar* menu;  // null for a worker's window
  std::shared_ptr<EventQueue> queue;
  std::string titleText;
};

Fl_Menu_Bar* MenuBarOf(const GlWindow& w);
// Called with the bar before one of its menus opens (by the pointer or its Alt key), so that
// the items' marks show the state of the moment.
void SetBeforeMenuOpens(void (*hook)(Fl_Menu_Bar* bar));
