#pragma once
// The window shown when pixmo starts at a console without file arguments, or when no file
// given could be shown.

#include <string>
#include <vector>

// Opens the empty window titled "Pixmo" and runs the message loop until it is
// closed. Returns 0, or 1 when no window can be created (a message has been
// written to standard error). `notes` (load errors) are shown above the window's line.
int RunEmptyWindow(const std::vector<std::string>& notes = {});
