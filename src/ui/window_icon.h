// The window's icon: the installed icon's picture, red, green, blue, alpha, rows from the top.
#pragma once

extern const int kWindowIconSize;
extern const unsigned char kWindowIcon[];

// Every window of the program shows it (set before the first window is shown).
void UseWindowIcon();
