/*
 * Skips the GL context and the message loop when OpenWindow returns a negative value.
 */
#include "display/empty_window.h"

#include "display/event_queue.h"
#include "display/window.h"

int RunEmptyWindow() {
  if (OpenWindow("Pixmo") < 0) return 1;
  MakeGLContext();
  MessageLoop();
  return 0;
}
