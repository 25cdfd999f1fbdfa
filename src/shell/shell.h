// Start-up and the walk over the file arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the shell needs from the window and viewer layers. Null entries are
// skipped.
struct ShellHooks {
  // After the option scan: view settings and lookup tables from gStart.
  void (*afterOptions)() = nullptr;
  // Before each file: new-image marks, window anew unless in sequence mode.
  void (*beforeFile)() = nullptr;
  // The image window was closed or Exit chosen.
  bool (*quitRequested)() = nullptr;
  // No file argument at a console, or no file given could be shown: empty window (with
  // `notes`, the load errors, when there are any) and message loop; the result is the
  // process status (1 when no window could be made).
  int (*emptyWindow)(const std::vector<std::string>& notes) = nullptr;
  // Loads one name (LoadImage); replaceable so the walk can be observed.
  int (*loadImage)(const char* name) = nullptr;
};
extern ShellHooks gShellHooks;

// Counts of the walk.
struct WalkCounts {
  int files = 0;
  int errors = 0;
};
extern WalkCounts gWalkCounts;

// The whole program: options, the walk, the summary. Returns the process status.
int ShellMain(int argc, char** argv);

// Non-zero when the standard input is a character device.
int StdinIsConsole();

// Opens a file chosen in a menu the way a file argument is opened.
void OpenPendingImage(const char* name, int32_t start, int32_t end, int32_t step);

// A file chosen in an open dialog becomes the pending name: for an animation the chosen first
// frame becomes a frame pattern whose step (and, when endFrame is 0, end) is found on disk.
void SetPendingOpen(const std::string& path, bool animation, int32_t endFrame, int32_t zoom,
                    int32_t shrink, bool zBuffer);
// Opens the pending name, and the next one chosen meanwhile, until none is pending.
void OpenPendingImages();
