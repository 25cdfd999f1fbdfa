/*
 * Checks the key table both as data and through its lookups. KeyTable() gives rows with key text,
 * effect text and the codes they bind. FindKey leads from a code to its entry, ViewKeyOfMode from
 * a view mode to the view part of such an entry, and KeyList turns a page's rows into help text.
 * The tests hold the rows to common rules, pin the exact set of bindings and compare the help
 * lists character by character, so a changed key or wording has to be changed here too.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "viewer/key_table.h"

namespace {

using A = KeyAction;

// A row of kind Keys has to show key text and a row of another kind must leave it empty. A row
// that binds codes needs an effect text as well.
TEST(KeyTable, EveryBoundRowHasHelpTextAndNoCodeIsBoundTwice) {
  std::map<int, std::string> boundBy;
  for (const KeyRow& row : KeyTable()) {
    const std::string name = std::string(row.keys) + " / " + row.effect;
    if (row.kind == RowKind::Keys) {
      EXPECT_STRNE(row.keys, "") << name;
    } else {
      EXPECT_STREQ(row.keys, "") << name;
    }
    // Rows that bind nothing, such as notes, may go without an effect text.
    if (row.codes.empty()) continue;
    EXPECT_STRNE(row.effect, "") << name;
    for (const KeyCode& k : row.codes) {
      // emplace leaves an existing entry alone and returns it, so at names the row that bound the
      // code first and the message can show both rows.
      const auto [at, fresh] = boundBy.emplace(k.code, name);
      EXPECT_TRUE(fresh) << "code " << k.code << " in \"" << name << "\" and \"" << at->second
                         << "\"";
    }
  }
}

// Every view mode is shown by a view key, and every view key names its mode and how it is
// chosen; other keys carry no view.
TEST(KeyTable, EachViewModeHasAViewKeyRow) {
  const struct {
    int mode;
    int key;
  } modes[] = {
      {VIEW_MATTE, 'A'},     {VIEW_BLUE, 'B'},     {VIEW_GREEN, 'G'},
      {VIEW_RED, 'R'},       {VIEW_COLOR, 'C'},    {VIEW_Z, 'Z'},
      {VIEW_LUMINANCE, 'L'}, {VIEW_INV_BUMP, 'I'}, {VIEW_BUMP, 'N'},
  };
  for (const auto& m : modes) {
    const ViewKey* view = ViewKeyOfMode(m.mode);
    ASSERT_NE(view, nullptr) << "mode " << m.mode;
    // Compares addresses, not contents: both lookups must lead to the same entry, so neither may
    // hand out a copy.
    EXPECT_EQ(view, &FindKey(m.key)->view) << "mode " << m.mode;
  }
  EXPECT_EQ(ViewKeyOfMode(-1), nullptr);
  // Counts on no mode following VIEW_BUMP; a mode added after it has to move this bound and join
  // the list above.
  EXPECT_EQ(ViewKeyOfMode(VIEW_BUMP + 1), nullptr);
  for (const KeyRow& row : KeyTable())
    for (const KeyCode& k : row.codes) {
      // This loop also covers M, which selects a view but is not in the list above. Entries
      // without a view carry a null select and a negative mode.
      const bool viewKey = k.action == A::SelectView;
      EXPECT_EQ(k.view.select != nullptr, viewKey) << "code " << k.code;
      EXPECT_EQ(k.view.mode >= 0, viewKey) << "code " << k.code;
    }
}

// The window's bindings: every key, character and button, with what it does.
TEST(KeyTable, BindsTheKeysOfTheWindowAndNothingElse) {
  struct Case {
    // One int holds buttons, keys and characters alike. Characters go through CharCode, which
    // keeps them apart from keys: 'A' is bound, while CharCode('a') finds nothing.
    int code;
    KeyAction action;
  };
  // Function keys count on from F1, so vk::F1 + 4 is F5 and vk::F1 + 10 is F11. Digits and keypad
  // digits are offsets from their zero key in the same way.
  const Case cases[] = {
      {EV_LEFT_BUTTON, A::ScrubOrPan},
      {EV_RIGHT_BUTTON, A::Paint},
      {EV_MIDDLE_BUTTON, A::PickPixel},
      {vk::Space, A::Pause},
      {vk::Key0, A::Step},
      {vk::Key0 + 1, A::Step},
      {vk::Key0 + 2, A::Step},
      {vk::Key0 + 3, A::Step},
      {vk::Key0 + 4, A::Step},
      {vk::Key0 + 5, A::Step},
      {vk::Key0 + 6, A::Step},
      {vk::Key0 + 7, A::Step},
      {vk::Key0 + 8, A::Step},
      {vk::Key0 + 9, A::Step},
      {vk::Right, A::NextFrame},
      {vk::Left, A::PreviousFrame},
      {vk::Up, A::BumpGainUp},
      {vk::Down, A::BumpGainDown},
      {'A', A::SelectView},
      {'M', A::SelectView},
      {'B', A::SelectView},
      {'G', A::SelectView},
      {'R', A::SelectView},
      {'C', A::SelectView},
      {'L', A::SelectView},
      {'Z', A::SelectView},
      {'N', A::SelectView},
      {'I', A::SelectView},
      {'D', A::ResetLookups},
      {'E', A::DitherOn},
      {'Q', A::DitherOff},
      {'F', A::ToggleDoubleBuffer},
      {'K', A::Cineon},
      {'P', A::Print},
      {'S', A::Swing},
      {'T', A::RealTime},
      {'U', A::Reload},
      {'W', A::Write},
      {'X', A::Negative},
      {'Y', A::ExposureStep},
      {'O', A::ExposureReset},
      {'V', A::LayerStep},
      {vk::F1, A::PlaneRed},
      {vk::F1 + 1, A::PlaneGreen},
      {vk::F1 + 2, A::PlaneBlue},
      {vk::F1 + 3, A::PlaneAll},
      {vk::F1 + 4, A::Tracking},
      {vk::F1 + 5, A::TrackingData},
      {vk::F1 + 7, A::LuminanceCurve},
      {vk::F1 + 10, A::Overwrite},
      {vk::F1 + 11, A::ShowTiles},
      {vk::Numpad0 + 1, A::Scroll},
      {vk::Numpad0 + 2, A::Scroll},
      {vk::Numpad0 + 3, A::Scroll},
      {vk::Numpad0 + 4, A::Scroll},
      {vk::Numpad0 + 6, A::Scroll},
      {vk::Numpad0 + 7, A::Scroll},
      {vk::Numpad0 + 8, A::Scroll},
      {vk::Numpad0 + 9, A::Scroll},
      {vk::Numpad0 + 5, A::ResetView},
      {vk::Numpad0, A::ZoomOut},
      {vk::Decimal, A::ZoomIn},
      {vk::Prior, A::ZoomIn},
      {vk::Next, A::ZoomOut},
      {vk::Home, A::FitToWindow},
      {vk::F1 + 8, A::FullScreen},
      {vk::Escape, A::CloseWindow},
      {'H', A::PixelReadout},
      {EV_WHEEL, A::WheelZoom},
      {vk::Add, A::RateUp},
      {vk::Subtract, A::RateDown},
      {vk::Multiply, A::BumpColorUp},
      {vk::Divide, A::BumpColorDown},
      {CharCode('-'), A::LuminanceDown},
      {CharCode('='), A::LuminanceUp},
      {CharCode('['), A::GammaDown},
      {CharCode(']'), A::GammaUp},
      {CharCode(';'), A::SaturationDown},
      {CharCode('\''), A::SaturationUp},
      {CharCode('/'), A::OffsetDown},
      {CharCode('\\'), A::OffsetUp},
      {CharCode(','), A::PlayBackward},
      {CharCode('.'), A::PlayForward},
  };
  for (const Case& c : cases) {
    const KeyCode* k = FindKey(c.code);
    ASSERT_NE(k, nullptr) << "code " << c.code;
    EXPECT_EQ(k->action, c.action) << "code " << c.code;
  }
  // The loop shows that each listed code is bound, and the first test that no code is bound twice.
  // With distinct codes in the list, equal counts then mean that the table binds nothing more. A
  // new binding therefore needs a line in cases.
  size_t codes = 0;
  for (const KeyRow& row : KeyTable()) codes += row.codes.size();
  EXPECT_EQ(codes, std::size(cases));
}

// The pairs are those of a US keyboard, where + is the shifted = and _ the shifted -. Both
// characters of a key must lead to the same action, so holding Shift does not lose the key.
TEST(KeyTable, ShiftedPunctuationFindsThePlainKeyAndOtherCodesFindNothing) {
  struct Case {
    int code;
    std::optional<KeyAction> action;  // none: unbound
  };
  const Case cases[] = {
      {CharCode('+'), A::LuminanceUp},
      {CharCode('_'), A::LuminanceDown},
      {CharCode('{'), A::GammaDown},
      {CharCode('}'), A::GammaUp},
      {CharCode(':'), A::SaturationDown},
      {CharCode('"'), A::SaturationUp},
      {CharCode('?'), A::OffsetDown},
      {CharCode('|'), A::OffsetUp},
      {CharCode('<'), A::PlayBackward},
      {CharCode('>'), A::PlayForward},
      {CharCode('`'), {}},
      {CharCode('a'), {}},
      {'J', {}},
      {vk::Shift, {}},
      {vk::F1 + 6, {}},
      {vk::Insert, {}},
      {EV_POINTER_X, {}},
      {EV_TIMER, {}},
      {EV_QUIT, {}},
      {EV_REDRAW, {}},
      {0, {}},
  };
  for (const Case& c : cases) {
    const KeyCode* k = FindKey(c.code);
    EXPECT_EQ(k != nullptr, c.action.has_value()) << "code " << c.code;
    // A mismatch has been reported above; this test keeps it from going on to a null pointer or an
    // empty optional.
    if (k && c.action) {
      EXPECT_EQ(k->action, *c.action) << "code " << c.code;
    }
  }
}

// The columns of the lists: the colon at the page's width unless the keys are longer, an
// effect's further lines under its first, remarks in the effects column.
TEST(KeyTable, ListsLineTheirColumnsUp) {
  // The keys are filled to 14 characters, so effects and their further lines start after 16.
  EXPECT_EQ(KeyList(KeyPage::Mouse),
            "left button   : changes the current image in animation mode;\n"
            "                with Ctrl, Shift or Alt pans the image\n"
            "middle button : prints the coordinates of the pixel under the cursor\n"
            "                to the standard error\n"
            "right button  : paints the current image plane\n"
            "wheel         : zooms in / out about the pointer\n");
  // Here the keys are filled to 5 characters and effects start after 7. "F1..F4" has 6, so its
  // colon moves right, and its second line is indented by 9 to match its own first line.
  EXPECT_EQ(KeyList(KeyPage::Lookups),
            "+-   : luminance\n"
            "[]   : gamma\n"
            ";'   : saturation\n"
            "/\\   : offset\n"
            "       steps of 1 %, Shift 10 %, Alt 50 %, Ctrl resets\n"
            "X    : negative, Shift-X reverses the matte\n"
            "D    : resets the lookups\n"
            "P    : prints the values\n"
            "F1..F4 : selects the plane (red, green, blue, all);\n"
            "         with Shift F1..F3 the cyan, magenta, yellow planes\n");
  // Notes start at the margin; an empty one is a blank line.
  const std::string keyboard = KeyList(KeyPage::Keyboard);
  const std::string ending =
      "keypad .   : zoom in\n\nKeypad \"/\" and \"*\" darken and brighten the bump rendering\n"
      "(Shift, Alt larger steps; Ctrl sets the darkest or brightest).\n";
  // Has to stop the test: with a shorter page the unsigned subtraction below would wrap and substr
  // would throw.
  ASSERT_GE(keyboard.size(), ending.size());
  EXPECT_EQ(keyboard.substr(keyboard.size() - ending.size()), ending);
  const std::string animation = KeyList(KeyPage::Animation);
  EXPECT_EQ(animation.rfind("keypad +- : speed\ndragging with the left button"),
            animation.find("keypad +-"));
  // Unlisted rows stay off every page.
  for (KeyPage page : {KeyPage::Keyboard, KeyPage::Mouse, KeyPage::Lookups, KeyPage::Animation})
    EXPECT_EQ(KeyList(page).find("up / down"), std::string::npos);
}

}  // namespace
