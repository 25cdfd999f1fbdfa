// Runs the empty start-up window the way pixmo does at a console.
#include "display/empty_window.h"
#include "display/window.h"

int main() {
  InitDisplayThreads();
  return RunEmptyWindow();
}
