// A small drag-and-drop source speaking XDND, as a file manager does: it drags a URI list onto
// a window and drops it there.
#pragma once

#include <string>

struct _XDisplay;

// Drops `uriList` (text/uri-list: "file:///path\r\n" lines) on the top-level window `target`
// at root position (x, y). True once the target has taken the drop and said it is finished;
// false when it is not XDND-aware, refuses, or does not answer within a few seconds.
bool DropUriList(_XDisplay* display, unsigned long target, int x, int y, const std::string& uriList,
                 std::string* why = nullptr);
