#pragma once
// Event and key codes the window layer delivers to the viewer. Header only and
// free of any GUI library, so GUI-free code can name the codes.

constexpr int EV_LEFT_BUTTON = 1;
constexpr int EV_RIGHT_BUTTON = 2;
constexpr int EV_MIDDLE_BUTTON = 4;
constexpr int EV_REDRAW = 0x100;
constexpr int EV_POINTER_X = 0x101;
constexpr int EV_POINTER_Y = 0x102;
constexpr int EV_TIMER = 0x103;
constexpr int EV_QUIT = 0x104;
constexpr int EV_FILES = 0x105;      // files in the watched folder were written, moved or removed
constexpr int EV_LOOK = 0x106;       // another layer or exposure was chosen in a menu
constexpr int EV_WHEEL = 0x107;      // the mouse wheel: 1 a step up (away from the user), -1 down
constexpr int EV_CHAR_BASE = 0x100;  // + the character a punctuation key produced

// Key codes: the classic virtual-key numbers.
namespace vk {
constexpr int Back = 0x08, Tab = 0x09, Clear = 0x0C, Return = 0x0D;
constexpr int Shift = 0x10, Control = 0x11, Menu = 0x12, Pause = 0x13, Capital = 0x14;
constexpr int Escape = 0x1B, Space = 0x20;
constexpr int Prior = 0x21, Next = 0x22, End = 0x23, Home = 0x24;
constexpr int Left = 0x25, Up = 0x26, Right = 0x27, Down = 0x28;
constexpr int Snapshot = 0x2C, Insert = 0x2D, Delete = 0x2E;
constexpr int Key0 = 0x30;  // '0'..'9' are 0x30..0x39
constexpr int KeyA = 0x41;  // 'A'..'Z' are 0x41..0x5A
constexpr int LWin = 0x5B, RWin = 0x5C, Apps = 0x5D;
constexpr int Numpad0 = 0x60;  // keypad digits 0x60..0x69
constexpr int Multiply = 0x6A, Add = 0x6B, Subtract = 0x6D, Decimal = 0x6E, Divide = 0x6F;
constexpr int F1 = 0x70;  // F1..F12 are 0x70..0x7B
constexpr int NumLock = 0x90, ScrollLock = 0x91;
constexpr int LShift = 0xA0, RShift = 0xA1, LControl = 0xA2, RControl = 0xA3;
constexpr int LMenu = 0xA4, RMenu = 0xA5;
// Punctuation keys of a US layout; they reach the viewer as character events.
constexpr int Oem1 = 0xBA /* ; */, OemPlus = 0xBB /* = */, OemComma = 0xBC;
constexpr int OemMinus = 0xBD, OemPeriod = 0xBE, Oem2 = 0xBF /* / */, Oem3 = 0xC0 /* ` */;
constexpr int Oem4 = 0xDB /* [ */, Oem5 = 0xDC /* \ */, Oem6 = 0xDD /* ] */, Oem7 = 0xDE /* ' */;
constexpr int Oem102 = 0xE2;  // the extra key beside left Shift on ISO keyboards
}  // namespace vk
