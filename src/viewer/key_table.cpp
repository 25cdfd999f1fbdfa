/*
 * Builds the image window's bindings as one list of rows, each joining its codes and actions to a
 * key column and the wording of a help page, and answers lookups from that list. The list is made
 * at the first KeyTable call and handed out only as const, so the pointers FindKey and
 * ViewKeyOfMode return lead into it and stay valid. Both take the first match in row order, while
 * KeyList prints the rows of one page in that same order. Moving a row can therefore change a help
 * page and, where two rows match, the binding found.
 */
#include "viewer/key_table.h"

#include <algorithm>

#include "viewer/viewmodes.h"

namespace {

using A = KeyAction;
using P = KeyPage;
using K = RowKind;

// Gives count consecutive codes the same action, so it suits only keys whose codes follow one
// another. Run(A::Step, vk::Key0, 10) binds vk::Key0 to vk::Key0 + 9; the action is the same for
// all ten, and only the code tells the digits apart.
std::vector<KeyCode> Run(A action, int first, int count) {
  std::vector<KeyCode> out;
  for (int i = 0; i < count; ++i) out.push_back({first + i, action});
  return out;
}

// The whole ViewKey is handed to select, which lets one function serve several keys: R, G and B
// share SelectPlaneView and differ in mode and labels. The labels are kept as bare pointers, so
// they must outlive the table, as string literals do.
KeyCode View(int key, ViewModeCode mode, const char* label, const char* bumpLabel,
             ViewKeyResult (*select)(int, const ViewKey&, Modifiers, ViewFrame&)) {
  // The inner braces fill ViewKey by position. The two labels have the same type, so swapping
  // those fields in the struct would still compile and exchange their texts.
  return {key, A::SelectView, {mode, label, bumpLabel, select}};
}

// A row binds its codes whatever its page or kind: the note about keypad "/" and "*" binds both
// keys, and the Unlisted row binds up and down. A row without codes, such as Ctrl-Q, is help text
// only.
std::vector<KeyRow> Build() {
  // Starts at 1 because keypad 0 has its own row, where it zooms out.
  std::vector<KeyCode> keypad = Run(A::Scroll, vk::Numpad0 + 1, 9);
  // Index 4 is vk::Numpad0 + 1 + 4, the middle key. It must change before the list is copied into
  // its row below.
  keypad[4].action = A::ResetView;  // keypad 5
  return {
      {P::Keyboard, K::Keys, "F", "single / double buffer", {{'F', A::ToggleDoubleBuffer}}},
      {P::Keyboard,
       K::Keys,
       "R G B A M",
       "red, green, blue, alpha (matte) channels, M the matte",
       {View('R', VIEW_RED, "R plane", "Red Bump", SelectPlaneView),
        View('G', VIEW_GREEN, "G plane", "Green Bump", SelectPlaneView),
        View('B', VIEW_BLUE, "B plane", "Blue Bump", SelectPlaneView),
        View('A', VIEW_MATTE, "Mask", "Mask Bump", SelectMatteView),
        View('M', VIEW_MATTE, "Mask", "Mask Bump", SelectMatteView)}},
      {P::Keyboard, K::Keys, "K", "Cineon conversion (Shift-K)", {{'K', A::Cineon}}},
      {P::Keyboard,
       K::Keys,
       "L",
       "luminance (Shift-L paint lines)",
       {View('L', VIEW_LUMINANCE, "Luminance", "Lum Bump", SelectLuminanceView)}},
      {P::Keyboard,
       K::Keys,
       "Z",
       "Z-buffer (Shift, Ctrl or Alt: logarithmic)",
       {View('Z', VIEW_Z, "Z buffer", "Z Bump", SelectZView)}},
      {P::Keyboard,
       K::Keys,
       "C",
       "all colour channels",
       {View('C', VIEW_COLOR, "", nullptr, SelectColorView)}},
      {P::Keyboard,
       K::Keys,
       "N",
       "bump rendering",
       {View('N', VIEW_BUMP, "", nullptr, SelectBumpView)}},
      {P::Keyboard,
       K::Keys,
       "I",
       "inverted bump rendering",
       {View('I', VIEW_INV_BUMP, "Inv ", nullptr, SelectBumpView)}},
      {P::Keyboard,
       K::Keys,
       "Q / E",
       "dithering off / on",
       {{'Q', A::DitherOff}, {'E', A::DitherOn}}},
      {P::Keyboard, K::Keys, "U", "reload the current frame from disk", {{'U', A::Reload}}},
      {P::Keyboard,
       K::Keys,
       "Y / O",
       "float pictures half a stop brighter (Shift-Y darker) / exposure 0",
       {{'Y', A::ExposureStep}, {'O', A::ExposureReset}}},
      {P::Keyboard,
       K::Keys,
       "V",
       "next layer of a multi-layer file (Shift-V previous)",
       {{'V', A::LayerStep}}},
      {P::Keyboard,
       K::Keys,
       "W",
       "write the image (Shift-W the whole animation)",
       {{'W', A::Write}}},
      {P::Keyboard, K::Keys, "F5", "tracking mode (Shift-F5)", {{vk::F1 + 4, A::Tracking}}},
      {P::Keyboard,
       K::Keys,
       "F6",
       "write tracking data (Shift-F6 pan curves)",
       {{vk::F1 + 5, A::TrackingData}}},
      {P::Keyboard, K::Keys, "F8", "luminance curve on / off", {{vk::F1 + 7, A::LuminanceCurve}}},
      {P::Keyboard, K::Keys, "F11", "overwrite mode on / off", {{vk::F1 + 10, A::Overwrite}}},
      {P::Keyboard, K::Keys, "F12", "show the tiles of the image", {{vk::F1 + 11, A::ShowTiles}}},
      {P::Keyboard,
       K::Keys,
       "Escape",
       "close the image window (Ctrl-W too)",
       {{vk::Escape, A::CloseWindow}}},
      {P::Keyboard, K::Keys, "Ctrl-Q", "quit pixmo", {}},
      {P::Keyboard,
       K::Keys,
       "PgUp/PgDn",
       "zoom in / out",
       {{vk::Prior, A::ZoomIn}, {vk::Next, A::ZoomOut}}},
      {P::Keyboard, K::Keys, "Home", "fit the picture to the window", {{vk::Home, A::FitToWindow}}},
      {P::Keyboard, K::Keys, "F9", "full screen on / off", {{vk::F1 + 8, A::FullScreen}}},
      {P::Keyboard,
       K::Keys,
       "H",
       "held: position and R G B A (Z) of the pixel under the\npointer in the message bar, "
       "printed on the standard output",
       {{'H', A::PixelReadout}}},
      {P::Keyboard, K::Keys, "keypad 1-9", "scroll (Shift, Alt larger steps; Ctrl-5 resets)",
       keypad},
      {P::Keyboard, K::Keys, "keypad 0", "zoom out", {{vk::Numpad0, A::ZoomOut}}},
      {P::Keyboard, K::Keys, "keypad .", "zoom in", {{vk::Decimal, A::ZoomIn}}},
      {P::Keyboard, K::Note, "", "", {}},
      {P::Keyboard,
       K::Note,
       "",
       "Keypad \"/\" and \"*\" darken and brighten the bump rendering\n"
       "(Shift, Alt larger steps; Ctrl sets the darkest or brightest).",
       {{vk::Divide, A::BumpColorDown}, {vk::Multiply, A::BumpColorUp}}},

      {P::Mouse,
       K::Keys,
       "left button",
       "changes the current image in animation mode;\nwith Ctrl, Shift or Alt pans the image",
       {{EV_LEFT_BUTTON, A::ScrubOrPan}}},
      {P::Mouse,
       K::Keys,
       "middle button",
       "prints the coordinates of the pixel under the cursor\nto the standard error",
       {{EV_MIDDLE_BUTTON, A::PickPixel}}},
      {P::Mouse,
       K::Keys,
       "right button",
       "paints the current image plane",
       {{EV_RIGHT_BUTTON, A::Paint}}},
      {P::Mouse, K::Keys, "wheel", "zooms in / out about the pointer", {{EV_WHEEL, A::WheelZoom}}},

      // The shifted characters (+ { : ? ...) find these through FindKey.
      {P::Lookups,
       K::Keys,
       "+-",
       "luminance",
       {{CharCode('-'), A::LuminanceDown}, {CharCode('='), A::LuminanceUp}}},
      {P::Lookups,
       K::Keys,
       "[]",
       "gamma",
       {{CharCode('['), A::GammaDown}, {CharCode(']'), A::GammaUp}}},
      {P::Lookups,
       K::Keys,
       ";'",
       "saturation",
       {{CharCode(';'), A::SaturationDown}, {CharCode('\''), A::SaturationUp}}},
      {P::Lookups,
       K::Keys,
       "/\\",
       "offset",
       {{CharCode('/'), A::OffsetDown}, {CharCode('\\'), A::OffsetUp}}},
      {P::Lookups, K::Remark, "", "steps of 1 %, Shift 10 %, Alt 50 %, Ctrl resets", {}},
      {P::Lookups, K::Keys, "X", "negative, Shift-X reverses the matte", {{'X', A::Negative}}},
      {P::Lookups, K::Keys, "D", "resets the lookups", {{'D', A::ResetLookups}}},
      {P::Lookups, K::Keys, "P", "prints the values", {{'P', A::Print}}},
      {P::Lookups,
       K::Keys,
       "F1..F4",
       "selects the plane (red, green, blue, all);\nwith Shift F1..F3 the cyan, magenta, yellow "
       "planes",
       {{vk::F1, A::PlaneRed},
        {vk::F1 + 1, A::PlaneGreen},
        {vk::F1 + 2, A::PlaneBlue},
        {vk::F1 + 3, A::PlaneAll}}},

      {P::Animation,
       K::Keys,
       "<>",
       "play backward / forward (Shift sets the in / out point,\nAlt plays once)",
       {{CharCode(','), A::PlayBackward}, {CharCode('.'), A::PlayForward}}},
      {P::Animation, K::Keys, "space", "pause", {{vk::Space, A::Pause}}},
      {P::Animation, K::Keys, "0..9", "step (0 = 10)", Run(A::Step, vk::Key0, 10)},
      {P::Animation,
       K::Keys,
       "arrows",
       "next and previous frame (Ctrl: last and first)",
       {{vk::Right, A::NextFrame}, {vk::Left, A::PreviousFrame}}},
      {P::Animation, K::Keys, "S", "swing", {{'S', A::Swing}}},
      {P::Animation, K::Keys, "T", "real time", {{'T', A::RealTime}}},
      {P::Animation,
       K::Keys,
       "keypad +-",
       "speed",
       {{vk::Add, A::RateUp}, {vk::Subtract, A::RateDown}}},
      {P::Animation, K::Note, "", "dragging with the left button scrubs through the frames", {}},
      {P::Animation,
       K::Note,
       "",
       "while the sound track plays, space, S, the arrows, scrubbing and the control\n"
       "bar's play buttons are locked: File > Toggle Sound turns the sound off",
       {}},

      {P::Unlisted,
       K::Keys,
       "up / down",
       "bump rendering stronger / weaker (Shift, Alt larger steps; Ctrl resets)",
       {{vk::Up, A::BumpGainUp}, {vk::Down, A::BumpGainDown}}},
  };
}

// Where the colons of a page stand: longer keys push their own colon further.
int KeysWidth(KeyPage page) {
  // Widths count characters: 10 is the length of "keypad 1-9" and 13 that of "middle button". On
  // the Lookups page "F1..F4" has six characters against a width of 4, so its colon stands two
  // columns further right.
  switch (page) {
    case P::Keyboard:
      return 10;
    case P::Mouse:
      return 13;
    case P::Lookups:
      return 4;
    case P::Animation:
      return 7;
    case P::Unlisted:
      return 10;
  }
  return 0;
}

// Puts first before the first line of text and rest before the following ones, ending each with a
// newline. Empty text still yields one line, which is how the empty note becomes a blank line.
void AppendLines(std::string& out, const std::string& first, const std::string& rest,
                 const std::string& text) {
  size_t at = 0;
  for (bool isFirst = true;; isFirst = false) {
    const size_t end = text.find('\n', at);
    // For the last piece end is npos, and end - at is then still at least as long as what remains;
    // substr stops at the end of the text, so this piece needs no case of its own.
    out += (isFirst ? first : rest) + text.substr(at, end - at) + "\n";
    if (end == std::string::npos) return;
    at = end + 1;
  }
}

// The character a punctuation key gives without Shift, for the character it gave with it.
int PlainCharacter(int code) {
  // Key codes, buttons and anything else outside the character range pass through unchanged.
  if (code <= EV_CHAR_BASE || code > EV_CHAR_BASE + 0xFF) return code;
  // Pairs of a shifted character and its plain one: '{' is followed by '[', so Shift with that key
  // finds the gamma binding. The length must stay even, since the loop steps by two and would
  // otherwise jump over the terminating zero.
  static const char kShifted[] = "+={[}]:;\"'?/|\\<,>._-";
  const char ch = static_cast<char>(code - EV_CHAR_BASE);
  for (const char* p = kShifted; *p; p += 2)
    if (*p == ch) return CharCode(p[1]);
  return code;
}

}  // namespace

const std::vector<KeyRow>& KeyTable() {
  static const std::vector<KeyRow> table = Build();
  return table;
}

// The binding found does not tell whether the plain or the shifted character arrived: '<' and ','
// both give PlayBackward, so a caller that treats Shift differently must look at the modifiers.
const KeyCode* FindKey(int code) {
  const int plain = PlainCharacter(code);
  for (const KeyRow& row : KeyTable())
    for (const KeyCode& k : row.codes)
      if (k.code == plain) return &k;
  return nullptr;
}

// VIEW_MATTE is bound to both A and M; the entry of A is returned because it comes first. The test
// of the action keeps a mode of -1 from matching the keys that show no view.
const ViewKey* ViewKeyOfMode(int mode) {
  for (const KeyRow& row : KeyTable())
    for (const KeyCode& k : row.codes)
      if (k.action == A::SelectView && k.view.mode == mode) return &k.view;
  return nullptr;
}

std::string KeyList(KeyPage page) {
  const int width = KeysWidth(page);
  // The 3 is the length of " : ", so remarks start in the column where the effects do.
  const std::string effects(static_cast<size_t>(width) + 3, ' ');
  std::string out;
  for (const KeyRow& row : KeyTable()) {
    if (row.page != page) continue;
    switch (row.kind) {
      case K::Keys: {
        std::string head = row.keys;
        // The maximum keeps resize from cutting keys longer than the column; shorter ones are
        // padded with spaces.
        head.resize(std::max(head.size(), static_cast<size_t>(width)), ' ');
        head += " : ";
        // The indent is measured from this row's finished head, not from the page width, so
        // further lines stay under the effect even where the colon was pushed: nine spaces for
        // "F1..F4" rather than seven.
        AppendLines(out, head, std::string(head.size(), ' '), row.effect);
        break;
      }
      case K::Remark:
        AppendLines(out, effects, effects, row.effect);
        break;
      case K::Note:
        AppendLines(out, "", "", row.effect);
        break;
    }
  }
  return out;
}
