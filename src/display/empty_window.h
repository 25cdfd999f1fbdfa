#pragma once
// The window shown when pixmo starts at a console without file arguments.

// Opens the empty window titled "Pixmo" and runs the message loop until it is
// closed. Returns 0, or 1 when no window can be created (a message has been
// written to standard error).
int RunEmptyWindow();
