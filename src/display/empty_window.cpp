#include "display/empty_window.h"

#include "display/draw.h"
#include "display/event_queue.h"
#include "display/window.h"

int RunEmptyWindow(const std::vector<std::string>& notes) {
  if (OpenWindow("Pixmo") < 0) return 1;
  MakeGLContext();
  // The viewer's grey, and what to do with the window.
  SetColor(0xFF202020u);
  SetEmptyWindowText("File > Open Image, or drop a file here");
  SetEmptyWindowNotes(notes);
  MessageLoop();
  SetEmptyWindowNotes({});
  return 0;
}
