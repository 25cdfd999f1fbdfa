/*
 * Follows a key from its X keysyms and keycode to the event code that gets posted. VirtualKeyFromX
 * first yields a virtual key, then a KeyTranslator turns its presses and releases into codes, with
 * 0 meaning there is nothing to post. Punctuation keys need a third step: their first press stays
 * pending until Character supplies the typed character. The translator therefore carries state
 * between calls, and the order of press, character and release matters. The last test covers the
 * opposite direction, from a code back to keysyms.
 */
#include "display/keys.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "display/events.h"

namespace {

// Key symbol (with the keypad's digit level) -> event code after translation.
struct KeyCase {
  const char* name;
  unsigned long ks0, ks1;
  unsigned keycode;
  bool numLock;
  // 0 stands for a key that produces no event.
  int code;
};

// Both Shift keys share 0xA0, while Ctrl and Alt keep separate codes for left and right. A keypad
// digit gives the same code whatever Num Lock says: XK_KP_Up with XK_KP_8 is 0x68 both times,
// whereas the separate up arrow is 0x26.
const KeyCase kCases[] = {
    {"a", XK_a, XK_A, 38, false, 0x41},
    {"z", XK_z, XK_Z, 52, false, 0x5A},
    {"0", XK_0, XK_parenright, 19, false, 0x30},
    {"9", XK_9, XK_parenleft, 18, false, 0x39},
    {"F1", XK_F1, 0, 67, false, 0x70},
    {"F12", XK_F12, 0, 96, false, 0x7B},
    {"space", XK_space, 0, 65, false, 0x20},
    {"escape", XK_Escape, 0, 9, false, 0x1B},
    {"left arrow", XK_Left, 0, 113, false, 0x25},
    {"up arrow", XK_Up, 0, 111, false, 0x26},
    {"right arrow", XK_Right, 0, 114, false, 0x27},
    {"down arrow", XK_Down, 0, 116, false, 0x28},
    {"home", XK_Home, 0, 110, false, 0x24},
    {"page down", XK_Next, 0, 117, false, 0x22},
    {"delete", XK_Delete, 0, 119, false, 0x2E},
    {"left shift", XK_Shift_L, 0, 50, false, 0xA0},
    {"right shift", XK_Shift_R, 0, 62, false, 0xA0},
    {"left ctrl", XK_Control_L, 0, 37, false, 0xA2},
    {"right ctrl", XK_Control_R, 0, 105, false, 0xA3},
    {"left alt", XK_Alt_L, XK_Meta_L, 64, false, 0xA4},
    {"right alt", XK_Alt_R, XK_Meta_R, 108, false, 0xA5},
    {"keypad 8, Num Lock off", XK_KP_Up, XK_KP_8, 80, false, 0x68},
    {"keypad 8, Num Lock on", XK_KP_Up, XK_KP_8, 80, true, 0x68},
    {"keypad 0, Num Lock off", XK_KP_Insert, XK_KP_0, 90, false, 0x60},
    {"keypad 0, Num Lock on", XK_KP_Insert, XK_KP_0, 90, true, 0x60},
    {"keypad 5, Num Lock off", XK_KP_Begin, XK_KP_5, 84, false, 0x65},
    {"keypad 1, Num Lock off", XK_KP_End, XK_KP_1, 87, false, 0x61},
    {"keypad 3, Num Lock on", XK_KP_Next, XK_KP_3, 89, true, 0x63},
    {"keypad 7, Num Lock off", XK_KP_Home, XK_KP_7, 79, false, 0x67},
    {"keypad 9, Num Lock on", XK_KP_Prior, XK_KP_9, 81, true, 0x69},
    {"keypad 2, Num Lock off", XK_KP_Down, XK_KP_2, 88, false, 0x62},
    {"keypad 4, Num Lock on", XK_KP_Left, XK_KP_4, 83, true, 0x64},
    {"keypad 6, Num Lock off", XK_KP_Right, XK_KP_6, 85, false, 0x66},
    {"keypad point, Num Lock off", XK_KP_Delete, XK_KP_Decimal, 91, false, 0x6E},
    {"keypad point, Num Lock on", XK_KP_Delete, XK_KP_Decimal, 91, true, 0x6E},
    {"keypad *", XK_KP_Multiply, 0, 63, false, 0x6A},
    {"keypad +", XK_KP_Add, 0, 86, false, 0x6B},
    {"keypad -", XK_KP_Subtract, 0, 82, true, 0x6D},
    {"keypad /", XK_KP_Divide, 0, 106, false, 0x6F},
    {"unknown key", XK_Hyper_L, 0, 200, false, 0},
};

TEST(Keys, EveryKeyTranslatesToItsCode) {
  for (const KeyCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new translator for each case keeps learned or pending keys from leaking into the next one.
    KeyTranslator tr;
    const VirtualKey k = VirtualKeyFromX(c.ks0, c.ks1, c.keycode, c.numLock);
    // A key without a virtual code never reaches the translator.
    const int code = k.code ? tr.Translate(k.code, k.extended, true) : 0;
    EXPECT_EQ(code, c.code);
    if (code) {
      EXPECT_EQ(tr.Translate(k.code, k.extended, false), c.code);
    }
  }
}

// Punctuation: the first press waits for its character, which becomes the
// key's event code for the rest of the run.
struct PunctCase {
  unsigned long ks;
  unsigned keycode;
  int ch;
};
const PunctCase kPunct[] = {
    {XK_semicolon, 47, ';'},    {XK_apostrophe, 48, '\''}, {XK_bracketleft, 34, '['},
    {XK_bracketright, 35, ']'}, {XK_slash, 61, '/'},       {XK_backslash, 51, '\\'},
    {XK_minus, 20, '-'},        {XK_equal, 21, '='},       {XK_comma, 59, ','},
    {XK_period, 60, '.'},
};

TEST(Keys, PunctuationLearnsItsCharacter) {
  // One translator serves the whole table, so learning one key must not disturb the next.
  KeyTranslator tr;
  for (const PunctCase& p : kPunct) {
    SCOPED_TRACE(p.ch);
    const VirtualKey k = VirtualKeyFromX(p.ks, 0, p.keycode, false);
    ASSERT_GE(k.code, 0x92);
    ASSERT_LE(k.code, 0xF5);
    // The press returns 0 because the key's character is not known yet; the caller has to pass it
    // to Character before anything can be posted.
    EXPECT_EQ(tr.Translate(k.code, k.extended, true), 0);
    EXPECT_TRUE(tr.Pending());
    // Set to true beforehand, so the check below proves that Character clears it while the key is
    // still held.
    bool release = true;
    // The code is 0x100 plus the character: ';' is 0x3B, which gives 0x13B.
    EXPECT_EQ(tr.Character(p.ch, &release), 0x100 + p.ch);
    EXPECT_FALSE(release);
    EXPECT_EQ(tr.Translate(k.code, k.extended, false), 0x100 + p.ch);
    // Later presses post at once, whatever character a modifier would give.
    EXPECT_EQ(tr.Translate(k.code, k.extended, true), 0x100 + p.ch);
    EXPECT_FALSE(tr.Pending());
  }
}

TEST(Keys, ReleaseBeforeTheCharacterPostsBoth) {
  KeyTranslator tr;
  EXPECT_EQ(tr.Translate(0xBA, false, true), 0);
  // The release cannot be posted either, since the code is still unknown. Character later returns
  // the code and sets its flag, telling the caller that the release is due as well.
  EXPECT_EQ(tr.Translate(0xBA, false, false), 0);
  bool release = false;
  EXPECT_EQ(tr.Character(';', &release), 0x13B);
  EXPECT_TRUE(release);
  EXPECT_EQ(tr.Character('x', &release), 0);  // nothing pending any more
}

TEST(Keys, OtherLayoutsUseThePunctuationKeyAtThatPosition) {
  // A German layout: odiaeresis sits where the US semicolon is.
  EXPECT_EQ(VirtualKeyFromX(XK_odiaeresis, XK_Odiaeresis, 47, false).code, 0xBA);
  // Keycode 20 is the minus key in the table above, so the position decides here and not the
  // symbol.
  EXPECT_EQ(VirtualKeyFromX(XK_ssharp, XK_question, 20, false).code, 0xBD);
}

TEST(Keys, QueriesFindTheKeysOfACode) {
  unsigned long syms[4];
  // The result is the number of keysyms written to the array, so it is asserted before the first
  // entry is read.
  ASSERT_EQ(KeysymsForVirtualKey(0x41, syms), 1);
  EXPECT_EQ(syms[0], static_cast<unsigned long>(XK_a));
  ASSERT_EQ(KeysymsForVirtualKey(0x68, syms), 1);
  EXPECT_EQ(syms[0], static_cast<unsigned long>(XK_KP_Up));
  EXPECT_EQ(KeysymsForVirtualKey(0x10, syms), 2);
  EXPECT_EQ(KeysymsForVirtualKey(0xA3, syms), 1);
  EXPECT_EQ(syms[0], static_cast<unsigned long>(XK_Control_R));
}

}  // namespace
