/*
 * Switches OpenGL scissoring and dithering in the current context; EnableClipping reuses whatever
 * scissor box was set last.
 */
#include <GL/gl.h>

#include "display/draw.h"

void ClipTo(int x, int y, int w, int h) {
  glEnable(GL_SCISSOR_TEST);
  glScissor(x, y, w, h);
}

void EnableClipping() { glEnable(GL_SCISSOR_TEST); }

void SetDithering(bool on) {
  if (on)
    glEnable(GL_DITHER);
  else
    glDisable(GL_DITHER);
}
