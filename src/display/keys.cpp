/*
 * Turns X key symbols into virtual-key codes and those into the event codes the viewer receives.
 * VirtualKeyFromX tries the keypad table, then symbol ranges, then kKeys, and last the key's
 * position; KeyTranslator then splits modifiers by side and turns cursor codes without the
 * extended flag into keypad codes. A punctuation key takes two calls: Translate holds its first
 * press back, and Character learns its event code from the character that follows, which later
 * presses and releases reuse. KeysymsForVirtualKey goes the other way with the same symbol tables.
 */
#include "display/keys.h"

#include <X11/keysym.h>

#include "display/events.h"

namespace {

struct KeyRow {
  unsigned long keysym;
  int code;
  // Separates keys that share a code: Return and keypad Enter are both 0x0D and differ only here.
  bool extended;
};

const KeyRow kKeys[] = {
    {XK_BackSpace, vk::Back, false},
    {XK_Tab, vk::Tab, false},
    {XK_ISO_Left_Tab, vk::Tab, false},
    {XK_Return, vk::Return, false},
    {XK_Pause, vk::Pause, false},
    {XK_Caps_Lock, vk::Capital, false},
    {XK_Escape, vk::Escape, false},
    {XK_space, vk::Space, false},
    {XK_Prior, vk::Prior, true},
    {XK_Next, vk::Next, true},
    {XK_End, vk::End, true},
    {XK_Home, vk::Home, true},
    {XK_Left, vk::Left, true},
    {XK_Up, vk::Up, true},
    {XK_Right, vk::Right, true},
    {XK_Down, vk::Down, true},
    {XK_Print, vk::Snapshot, true},
    {XK_Insert, vk::Insert, true},
    {XK_Delete, vk::Delete, true},
    {XK_Super_L, vk::LWin, true},
    {XK_Super_R, vk::RWin, true},
    {XK_Menu, vk::Apps, true},
    {XK_Num_Lock, vk::NumLock, true},
    {XK_Scroll_Lock, vk::ScrollLock, false},
    // Both Shift keys come without the extended flag.
    {XK_Shift_L, vk::Shift, false},
    {XK_Shift_R, vk::Shift, false},
    {XK_Control_L, vk::Control, false},
    {XK_Control_R, vk::Control, true},
    {XK_Alt_L, vk::Menu, false},
    {XK_Meta_L, vk::Menu, false},
    {XK_Alt_R, vk::Menu, true},
    {XK_Meta_R, vk::Menu, true},
    {XK_ISO_Level3_Shift, vk::Menu, true},
    // Keypad keys that do not depend on Num Lock.
    {XK_KP_Multiply, vk::Multiply, false},
    {XK_KP_Add, vk::Add, false},
    {XK_KP_Subtract, vk::Subtract, false},
    {XK_KP_Divide, vk::Divide, true},
    {XK_KP_Enter, vk::Return, true},
    {XK_KP_Decimal, vk::Decimal, false},
    {XK_KP_Separator, vk::Decimal, false},
    // Punctuation of a US layout.
    {XK_semicolon, vk::Oem1, false},
    {XK_equal, vk::OemPlus, false},
    {XK_comma, vk::OemComma, false},
    {XK_minus, vk::OemMinus, false},
    {XK_period, vk::OemPeriod, false},
    {XK_slash, vk::Oem2, false},
    {XK_grave, vk::Oem3, false},
    {XK_bracketleft, vk::Oem4, false},
    {XK_backslash, vk::Oem5, false},
    {XK_bracketright, vk::Oem6, false},
    {XK_apostrophe, vk::Oem7, false},
    {XK_less, vk::Oem102, false},
};

// Keypad keys whose meaning Num Lock switches: the cursor-block meaning
// (without the extended flag, so the translation turns it into the keypad
// code) and the digit meaning.
struct KeypadRow {
  unsigned long navKeysym;
  int navCode;
  int numCode;
};

// Either Num Lock state ends in one event code: XK_KP_Home gives 0x67 directly when it is on, and
// when off vk::Home (0x24) unextended, which Translate makes 0x67 as well.
const KeypadRow kKeypad[] = {
    {XK_KP_Insert, vk::Insert, vk::Numpad0 + 0}, {XK_KP_End, vk::End, vk::Numpad0 + 1},
    {XK_KP_Down, vk::Down, vk::Numpad0 + 2},     {XK_KP_Next, vk::Next, vk::Numpad0 + 3},
    {XK_KP_Left, vk::Left, vk::Numpad0 + 4},     {XK_KP_Begin, vk::Clear, vk::Numpad0 + 5},
    {XK_KP_Right, vk::Right, vk::Numpad0 + 6},   {XK_KP_Home, vk::Home, vk::Numpad0 + 7},
    {XK_KP_Up, vk::Up, vk::Numpad0 + 8},         {XK_KP_Prior, vk::Prior, vk::Numpad0 + 9},
    {XK_KP_Delete, vk::Delete, vk::Decimal},
};

// Punctuation keys by position (evdev key codes of a PC keyboard), for layouts
// whose symbols there are not the US ones.
struct PositionRow {
  // X numbers keys eight above the kernel's codes: the semicolon key is 39 there and 47 here.
  unsigned keycode;
  int code;
};
const PositionRow kPositions[] = {
    {20, vk::OemMinus}, {21, vk::OemPlus},   {34, vk::Oem4}, {35, vk::Oem6},
    {47, vk::Oem1},     {48, vk::Oem7},      {49, vk::Oem3}, {51, vk::Oem5},
    {59, vk::OemComma}, {60, vk::OemPeriod}, {61, vk::Oem2}, {94, vk::Oem102},
};

}  // namespace

VirtualKey VirtualKeyFromX(unsigned long keysym0, unsigned long keysym1, unsigned keycode,
                           bool numLock) {
  // Must come before the digit range: a key with XK_KP_7 at level 0 and XK_KP_Home at level 1
  // would otherwise ignore Num Lock.
  for (const KeypadRow& k : kKeypad) {
    if (keysym0 == k.navKeysym || keysym1 == k.navKeysym)
      return {numLock ? k.numCode : k.navCode, false};
  }
  if (keysym0 >= XK_KP_0 && keysym0 <= XK_KP_9)
    return {static_cast<int>(vk::Numpad0 + (keysym0 - XK_KP_0)), false};
  // Both cases of a letter give one code: XK_c and XK_C become 0x41 + 2 = 0x43.
  if (keysym0 >= XK_a && keysym0 <= XK_z)
    return {static_cast<int>(vk::KeyA + (keysym0 - XK_a)), false};
  if (keysym0 >= XK_A && keysym0 <= XK_Z)
    return {static_cast<int>(vk::KeyA + (keysym0 - XK_A)), false};
  if (keysym0 >= XK_0 && keysym0 <= XK_9)
    return {static_cast<int>(vk::Key0 + (keysym0 - XK_0)), false};
  if (keysym0 >= XK_F1 && keysym0 <= XK_F12)
    return {static_cast<int>(vk::F1 + (keysym0 - XK_F1)), false};
  // The symbol wins over the position, so a minus sign at key code 61 gives OemMinus, not the Oem2
  // of that position.
  for (const KeyRow& k : kKeys)
    if (k.keysym == keysym0) return {k.code, k.extended};
  // Another layout's character key: the US punctuation key at that position.
  const bool printable =
      (keysym0 > 0x20 && keysym0 <= 0xFF) || (keysym0 & 0xFF000000) == 0x01000000;
  // For example, o with umlaut (0xF6) at key code 47 gives Oem1. Other symbols, such as dead keys,
  // fall through to code 0.
  if (printable) {
    for (const PositionRow& p : kPositions)
      if (p.keycode == keycode) return {p.code, false};
  }
  return {};
}

int KeysymsForVirtualKey(int code, unsigned long out[4]) {
  int n = 0;
  auto add = [&](unsigned long ks) {
    // The caller's array has room for four; further matches are dropped.
    if (n < 4) out[n++] = ks;
  };
  if (code >= vk::KeyA && code <= vk::KeyA + 25)
    add(XK_a + (code - vk::KeyA));
  else if (code >= vk::Key0 && code <= vk::Key0 + 9)
    add(XK_0 + (code - vk::Key0));
  else if (code >= vk::F1 && code <= vk::F1 + 11)
    add(XK_F1 + (code - vk::F1));
  else if (code == vk::Shift || code == vk::LShift) {
    add(XK_Shift_L);
    if (code == vk::Shift) add(XK_Shift_R);
  } else if (code == vk::RShift)
    add(XK_Shift_R);
  else if (code == vk::Control || code == vk::LControl) {
    add(XK_Control_L);
    if (code == vk::Control) add(XK_Control_R);
  } else if (code == vk::RControl)
    add(XK_Control_R);
  else if (code == vk::Menu || code == vk::LMenu) {
    add(XK_Alt_L);
    if (code == vk::Menu) add(XK_Alt_R);
  } else if (code == vk::RMenu) {
    add(XK_Alt_R);
    add(XK_ISO_Level3_Shift);
  } else {
    for (const KeypadRow& k : kKeypad)
      if (code == k.numCode) add(k.navKeysym);
    // Keypad rows win: vk::Decimal yields XK_KP_Delete alone, while vk::Return, absent there,
    // collects XK_Return and XK_KP_Enter from kKeys.
    if (n == 0)
      for (const KeyRow& k : kKeys)
        if (k.code == code) add(k.keysym);
  }
  return n;
}

int KeyTranslator::Translate(int key, bool extended, bool pressed) {
  // Each right-hand code is one above its left: an extended Control gives 0xA2 + 1 = 0xA3. Shift
  // comes out of kKeys without the flag, so both Shift keys become LShift.
  if (key == vk::Shift || key == vk::Control || key == vk::Menu)
    return (key == vk::Shift     ? vk::LShift
            : key == vk::Control ? vk::LControl
                                 : vk::LMenu) +
           (extended ? 1 : 0);
  if (!extended) {
    switch (key) {
      case vk::Clear:
        return vk::Numpad0 + 5;
      case vk::Prior:
        return vk::Numpad0 + 9;
      case vk::Next:
        return vk::Numpad0 + 3;
      case vk::End:
        return vk::Numpad0 + 1;
      case vk::Home:
        return vk::Numpad0 + 7;
      case vk::Left:
        return vk::Numpad0 + 4;
      case vk::Up:
        return vk::Numpad0 + 8;
      case vk::Right:
        return vk::Numpad0 + 6;
      case vk::Down:
        return vk::Numpad0 + 2;
      case vk::Insert:
        return vk::Numpad0;
      case vk::Delete:
        return vk::Decimal;
      default:
        break;
    }
  }
  // The range starts just above ScrollLock (0x91), and its upper end stays inside the 256 entries
  // of charCodes_.
  if (key >= 0x92 && key <= 0xF5) {
    if (charCodes_[key]) return charCodes_[key];
    if (pressed) {
      pendingCharKey_ = key;
      pendingCharReleased_ = false;
    } else if (pendingCharKey_) {
      // A release came before the character; Character passes this on so the caller can post the
      // release too.
      pendingCharReleased_ = true;
    }
    return 0;
  }
  return key;
}

int KeyTranslator::Character(int ch, bool* alsoRelease) {
  *alsoRelease = false;
  if (!pendingCharKey_) return 0;
  const int code = EV_CHAR_BASE + (ch & 0xFF);
  // Zero marks a key not yet learned, and this code is at least 0x100. Example: 0xBA is pressed,
  // ';' (0x3B) follows, and 0x13B is stored and returned for that key from then on.
  charCodes_[pendingCharKey_] = code;
  *alsoRelease = pendingCharReleased_;
  pendingCharKey_ = 0;
  pendingCharReleased_ = false;
  return code;
}

KeyTranslator& TheKeyTranslator() {
  static KeyTranslator translator;
  return translator;
}
