#pragma once
// Keys: X key symbols to virtual-key codes, and the translation of key
// messages into event codes (modifier sides, keypad codes with Num Lock on or
// off, punctuation keys learned through the character they produce).
#include <cstdint>
#include <mutex>

struct VirtualKey {
  int code = 0;           // 0: a key the viewer does not know
  bool extended = false;  // right-hand Ctrl/Alt, the separate cursor block
};

// keysym0/keysym1: the key's symbols at shift levels 0 and 1; keycode: the X
// key code (used for punctuation on layouts other than US); numLock: the
// Num Lock state of the event.
VirtualKey VirtualKeyFromX(unsigned long keysym0, unsigned long keysym1, unsigned keycode,
                           bool numLock);

// X key symbols that produce a virtual-key code (for "is this key down" queries).
int KeysymsForVirtualKey(int code, unsigned long out[4]);

class KeyTranslator {
 public:
  // Event code for a key message, 0 = post nothing now.
  int Translate(int key, bool extended, bool pressed);
  // The character that followed a pending punctuation key. Returns the event
  // code to post (0: none); *alsoRelease when the key is already up.
  int Character(int ch, bool* alsoRelease);
  bool Pending() const { return pendingCharKey_ != 0; }

 private:
  int charCodes_[256] = {};
  int pendingCharKey_ = 0;
  bool pendingCharReleased_ = false;
};

// The process-wide translator the window uses.
KeyTranslator& TheKeyTranslator();
