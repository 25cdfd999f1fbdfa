/*
 * Wraps the icon's RGBA bytes as FLTK's default window image.
 */
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Window.H>

#include "ui/window_icon.h"

void UseWindowIcon() {
  static Fl_RGB_Image icon(kWindowIcon, kWindowIconSize, kWindowIconSize, 4);
  Fl_Window::default_icon(&icon);
}
