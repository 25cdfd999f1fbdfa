// The rules of the menus, dialogs and control bar that need no window.
#include <gtest/gtest.h>

#include <FL/Fl_Menu_Item.H>
#include <FL/filename.H>
#include <FL/fl_draw.H>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "display/window.h"
#include "imagefile/output_types.h"
#include "ui/control_bar.h"
#include "ui/file_dialogs.h"
#include "ui/help_windows.h"
#include "ui/icons.h"
#include "ui/menu.h"

namespace {

// The menus as the user reads them: "&" before the mnemonic, the shortcut shown after a tab;
// null for a separator.
struct WantedItem {
  const char* menu;
  const char* text;
  // Command number the item sends; 0 in the separator rows.
  int command;
};
// Order matters: both menu tests compare row by row, so a new, moved or removed menu item needs
// the same change here. Rows of one menu stand together under its title.
constexpr WantedItem kWantedMenus[] = {
    {"&File", "&Open Image...", 40001},
    {"&File", "Open &Animation...", 40002},
    {"&File", "&Revert", 40012},
    {"&File", nullptr, 0},
    {"&File", "Import So&und...", 40023},
    {"&File", "&Toggle Sound", 40024},
    {"&File", nullptr, 0},
    {"&File", "&Save Image...", 40010},
    {"&File", "Sa&ve Animation...", 40011},
    {"&File", nullptr, 0},
    {"&File", "E&xit\t", 40008},
    {"&View", "&Red Channel\tR", 40003},
    {"&View", "&Blue Channel\tB", 40004},
    {"&View", "&Green Channel\tG", 40005},
    {"&View", "&Alpha Channel\tA", 40006},
    {"&View", "All &Channels\tC", 40007},
    {"&View", nullptr, 0},
    {"&View", "&Luminance\tL", 40009},
    {"&View", nullptr, 0},
    {"&View", "Control &Bar...", 40022},
    {"&View", "&Watch Folder", 40041},
    {"&View", "La&yer...", 40042},
    {"&Help", "Manipulations...", 40018},
    {"&Help", "Opening/Saving Images...", 40017},
    {"&Help", "Animation Controls...", 40016},
    {"&Help", "Command Line...", 40015},
    {"&Help", "Mouse Controls...", 40019},
    {"&Help", "Keyboard...", 40014},
    {"&Help", nullptr, 0},
    {"&Help", "&About...", 40013},
};

std::string Shown(const char* text) { return text ? text : "(separator)"; }

TEST(Menus, EntriesHaveTheirTextsMnemonicsShortcutsAndCommandsInOrder) {
  int count = 0;
  const MenuEntry* entries = MenuEntries(&count);
  // Stops the test on a different count, as the loop below indexes both tables with the same i.
  ASSERT_EQ(count, static_cast<int>(std::size(kWantedMenus)));
  for (int i = 0; i < count; ++i) {
    const WantedItem& want = kWantedMenus[i];
    EXPECT_STREQ(entries[i].menu, want.menu) << i;
    EXPECT_EQ(Shown(entries[i].text), Shown(want.text)) << i;
    // A separator's command is not compared here; only its missing text counts.
    if (want.text) {
      EXPECT_EQ(entries[i].command, want.command) << want.text;
    }
  }
}

// What the menu bar draws: the title, each label with its mnemonic, the shortcut label FLTK
// makes from the item's key, a divider under the item before a separator, the command it runs.
TEST(Menus, TheMenuBarShowsTheEntriesAsWritten) {
  std::vector<WantedItem> seen;
  std::vector<std::string> texts;  // storage for the rebuilt "label\tshortcut" texts
  // seen keeps c_str() pointers into these strings. If the vector grew past its reserved room, the
  // strings would move, and the short ones, stored inside the string object, would leave those
  // pointers dangling.
  texts.reserve(std::size(kWantedMenus));
  const Fl_Menu_Item* item = MenuBarItems();
  // FLTK lays menus out as one flat array: a title, its items, an item with a null label that ends
  // the submenu, then the next title. The inner loop stops on that end mark and the outer ++item
  // steps over it; a second null label in a row ends the bar.
  for (; item->label(); ++item) {
    ASSERT_TRUE(item->submenu()) << item->label();
    const char* menu = item->label();
    for (++item; item->label(); ++item) {
      const char* tab = std::strchr(item->label(), '\t');
      EXPECT_EQ(tab, nullptr) << item->label() << ": the bar draws the shortcut itself";
      // The tab is added even when there is no shortcut, so an item without one reads "label\t".
      // The expected text below is brought to the same form.
      texts.push_back(std::string(item->label()) + "\t" +
                      (item->shortcut() ? fl_shortcut_label(item->shortcut()) : ""));
      seen.push_back({menu, texts.back().c_str(), static_cast<int>(item->argument())});
      // FLTK has no separator item, only a flag on the item above the line. Turning the flag into
      // a row of its own makes the list match the wanted table index by index.
      if (item->flags & FL_MENU_DIVIDER) seen.push_back({menu, nullptr, 0});
    }
  }
  ASSERT_EQ(seen.size(), std::size(kWantedMenus));
  for (size_t i = 0; i < seen.size(); ++i) {
    const WantedItem& want = kWantedMenus[i];
    EXPECT_STREQ(seen[i].menu, want.menu) << i;
    // "E&xit\t" shows no shortcut, as an item without a tab does.
    const std::string wanted = !want.text                     ? Shown(nullptr)
                               : std::strchr(want.text, '\t') ? want.text
                                                              : std::string(want.text) + "\t";
    EXPECT_EQ(Shown(seen[i].text), wanted) << i;
    EXPECT_EQ(seen[i].command, want.command) << Shown(want.text);
  }
}

TEST(SaveDialog, TypesGiveTheOutputTypeAndTheNativeOneIsFirstChosen) {
  int count = 0;
  const FileType* types = SaveTypes(&count);
  ASSERT_EQ(count, 14);
  // kFirstSaveType counts from 1, as the minus one shows, while the table counts from 0.
  EXPECT_STREQ(types[kFirstSaveType - 1].label, "Zenora Image");
  EXPECT_STREQ(types[kFirstSaveType - 1].type, "iff");
  EXPECT_STREQ(types[3].label, "Targa");
  EXPECT_STREQ(types[3].type, "tga");
  EXPECT_STREQ(types[13].label, "All Files");
  EXPECT_STREQ(types[13].type, "");  // native, without the output converter
}

// Every type offered is one the output converter writes; PNG, OpenEXR and DPX are among them.
TEST(SaveDialog, OffersOnlyWhatTheConverterWrites) {
  int count = 0;
  const FileType* types = SaveTypes(&count);
  std::set<std::string> offered;
  for (int i = 0; i < count; ++i) {
    // The entry with an empty type is All Files, which names no converter type to look up.
    if (!*types[i].type) continue;
    EXPECT_NE(FindOutputType(types[i].type), nullptr) << types[i].label;
    offered.insert(types[i].type);
  }
  for (const char* wanted : {"png", "exr", "dpx", "rgb", "iff"}) EXPECT_TRUE(offered.count(wanted));
  // These must stay out of the list even where such files can be read.
  for (const char* gone : {"kro", "cvn", "cin", "pic"}) EXPECT_FALSE(offered.count(gone));
}

TEST(SaveDialog, TypedExtensionPicksItsType) {
  struct Case {
    const char* path;
    const char* chosen;
    const char* type;
  };
  // Each row gives the typed path, the type of the list entry chosen and the type expected. A
  // known extension beats the list whatever its case, so final.PNG with "iff" chosen gives "png";
  // anything after a period that is no known type, like 0012, leaves the list's choice standing.
  const Case cases[] = {
      {"/tmp/final.png", "iff", "png"},  // the native entry left chosen
      {"/tmp/final.PNG", "iff", "png"},
      {"/tmp/final.tga", "", "tga"},  // All Files
      {"/tmp/final.exr", "jpg", "exr"},
      {"/tmp/final.cin", "iff", "cin"},     // readable only: the write refuses it
      {"/tmp/final", "tga", "tga"},         // no extension: the list's type
      {"/tmp/shot.0012", "iff", "iff"},     // a frame number is no type
      {"/tmp/my.png.d/out", "iff", "iff"},  // a period in a folder
      {"/tmp/final.iff", "png", "iff"},
  };
  for (const Case& c : cases) EXPECT_EQ(SaveTypeForName(c.path, c.chosen), c.type) << c.path;
}

TEST(SaveDialog, DefaultExtensionIsAddedOnlyToANameWithoutOne) {
  struct Case {
    const char* path;
    const char* extension;
    const char* result;
  };
  // Only the last part of the path is searched for a period: /tmp/my.shots/out still gets .iff,
  // while /tmp/out.tif keeps its own ending although "tga" is chosen. An empty name stays empty
  // instead of turning into a bare ".iff".
  const Case cases[] = {
      {"/tmp/out", "tga", "/tmp/out.tga"},
      {"/tmp/out.tif", "tga", "/tmp/out.tif"},  // the typed extension wins
      {"/tmp/out", "", "/tmp/out"},             // All Files: as typed
      {"/tmp/my.shots/out", "iff",
       "/tmp/my.shots/out.iff"},  // a period in a folder is no extension
      {"out#", "iff", "out#.iff"},
      {"", "iff", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WithDefaultExtension(c.path, c.extension), c.result) << c.path;
}

TEST(OpenDialog, FilterListsImagesFirstInTheChoosersForm) {
  int count = 0;
  const FileType* types = OpenTypes(&count);
  ASSERT_EQ(count, 2);
  const std::string filter = ChooserFilter(types, count);
  // Position 0 proves two things at once: the images entry comes first, and its patterns are
  // written as one {a,b,c} group, the form FLTK matches as alternatives.
  EXPECT_EQ(filter.find("Images ({*.bmp,*.dib,*.iff,"), 0u) << filter;
  EXPECT_NE(filter.find("\tAll Files (*)"), std::string::npos) << filter;
}

// The chooser's filter entries, "Label (pattern)" separated by tabs, as (label, pattern).
std::vector<std::pair<std::string, std::string>> FilterEntries(const std::string& filter) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t at = 0;
  // The <= lets an empty filter still give one empty entry. For "A (x)\tB (y)", 11 characters
  // long, the tab is at 5 and the second entry starts at 6; its end is 11, so at becomes 12 and
  // the loop stops.
  while (at <= filter.size()) {
    size_t end = filter.find('\t', at);
    if (end == std::string::npos) end = filter.size();
    const std::string entry = filter.substr(at, end - at);
    const size_t open = entry.find(" (");
    // Takes what lies between " (" and the closing parenthesis. In "Audio (*.wav)" the " (" is at
    // 5 and the length is 13, so the pattern is the 5 characters from position 7. Without " (" the
    // whole entry is the label and the pattern is empty.
    out.emplace_back(entry.substr(0, open), open == std::string::npos
                                                ? ""
                                                : entry.substr(open + 2, entry.size() - open - 3));
    at = end + 1;
  }
  return out;
}

TEST(ImportSoundDialog, OffersEverySoundFileReadFirstThenWaveAlone) {
  int count = 0;
  const FileType* types = SoundTypes(&count);
  const auto entries = FilterEntries(ChooserFilter(types, count));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, "Sound Files");
  EXPECT_EQ(entries[1].first, "Audio");
  // sound says whether the first filter entry should match the name, wave whether the second
  // should.
  const struct {
    const char* name;
    bool sound, wave;
  } files[] = {{"take3.wav", true, true},       {"take3.aif", true, false},
               {"take3.aiff", true, false},     {"take3.aifc", true, false},
               {"shot.0010.tif", false, false}, {"notes.txt", false, false}};
  for (const auto& f : files) {
    // Uses FLTK's own matcher on the finished pattern, so a mistake in the braces or commas shows
    // up as well as a missing extension.
    EXPECT_EQ(fl_filename_match(f.name, entries[0].second.c_str()) != 0, f.sound) << f.name;
    EXPECT_EQ(fl_filename_match(f.name, entries[1].second.c_str()) != 0, f.wave) << f.name;
  }
}

TEST(OpenDialog, AnimationFieldsAreClamped) {
  struct Case {
    bool setEnd;
    const char* end;
    const char* zoom;
    const char* shrink;
    int32_t wantEnd, wantZoom, wantShrink;
  };
  // Zoom is held between 1 and 8, so "12" gives 8 and "0" gives 1. Shrink is at least 1, so "0"
  // and "-4" both give 1. Empty fields fall back to the lowest value: 0 for the end frame, 1 for
  // the other two.
  const Case cases[] = {
      {true, "20", "12", "0", 20, 8, 1},
      {false, "20", "3", "2", 0, 3, 2},  // the end frame counts only when ticked
      {true, "", "0", "-4", 0, 1, 1},
      {true, "7", "", "", 7, 1, 1},
  };
  for (const Case& c : cases) {
    AnimationFields fields;
    fields.setEndFrame = c.setEnd;
    fields.endFrame = c.end;
    fields.zoom = c.zoom;
    fields.shrink = c.shrink;
    fields.zBuffer = true;
    // A new choice for every row, so a value left from the row before cannot make a check pass.
    OpenChoice choice;
    ApplyAnimationFields(fields, &choice);
    EXPECT_EQ(choice.endFrame, c.wantEnd) << c.end;
    EXPECT_EQ(choice.zoom, c.wantZoom) << c.zoom;
    EXPECT_EQ(choice.shrink, c.wantShrink) << c.shrink;
    EXPECT_TRUE(choice.zBuffer);
  }
}

TEST(HelpWindows, DoubledPercentSignsShowSingle) {
  EXPECT_EQ(HelpText("steps of 1 %%, Shift 10 %%\n"), "steps of 1 %, Shift 10 %\n");
  // Pairs are replaced once, from left to right: four signs make two. Replacing again in the
  // result would leave one.
  EXPECT_EQ(HelpText("100%%%%"), "100%%");
  EXPECT_EQ(HelpText("a % b"), "a % b");
}

TEST(ControlBar, PlayButtonsShowThePlayState) {
  struct Case {
    int32_t direction;
    bool paused;
    int backward, forward;
  };
  // Direction 1 is forward, 2 backward and 0 stopped. Only the button of the direction that is
  // running shows the pause icon; once paused or stopped, both show their play icons.
  const Case cases[] = {
      {1, false, kIconPlayBackward, kIconPause},
      {1, true, kIconPlayBackward, kIconPlayForward},
      {2, false, kIconPause, kIconPlayForward},
      {2, true, kIconPlayBackward, kIconPlayForward},
      {0, false, kIconPlayBackward, kIconPlayForward},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BarIconFor(kBarPlayBackward, c.direction, c.paused), c.backward)
        << c.direction << c.paused;
    EXPECT_EQ(BarIconFor(kBarPlayForward, c.direction, c.paused), c.forward)
        << c.direction << c.paused;
  }
  // The remaining buttons keep their icon whatever the play state, so each is tried with a
  // different one.
  EXPECT_EQ(BarIconFor(kBarToIn, 1, false), kIconToIn);
  EXPECT_EQ(BarIconFor(kBarNext, 2, true), kIconNext);
  EXPECT_EQ(BarIconFor(kBarToOut, 0, false), kIconToOut);
}

TEST(ControlBar, ButtonsHoldTheirIconsSideBySideInsideTheStrip) {
  std::vector<BarRect> rects;
  for (int id : kBarButtons) {
    const BarRect r = BarControlRect(id);
    EXPECT_GE(r.w, kIconSize + kIconInset) << id;
    EXPECT_GE(r.h, kIconSize + kIconInset) << id;
    EXPECT_LE(r.y + r.h, kControlBarHeight) << id;
    // Two rectangles are apart when one ends at or before the start of the other, so touching
    // edges are allowed. Comparing with the earlier ones only still covers every pair, since the
    // test reads the same both ways.
    for (const BarRect& o : rects) EXPECT_TRUE(r.x >= o.x + o.w || o.x >= r.x + r.w) << id;
    rects.push_back(r);
  }
  const BarRect rate = BarControlRect(kBarRate);
  EXPECT_GT(rate.w, 0);
  EXPECT_LE(rate.y + rate.h, kControlBarHeight);
}

TEST(ControlBar, ElevenDistinctIconsOfTwoColoursOrMore) {
  const int ids[] = {kIconToIn,  kIconPrevious, kIconPlayBackward, kIconPlayForward,
                     kIconPause, kIconSwing,    kIconMatte,        kIconColour,
                     kIconDepth, kIconToOut,    kIconNext};
  std::set<std::vector<uint32_t>> seen;
  for (int id : ids) {
    const uint32_t* px = IconPixels(id);
    ASSERT_NE(px, nullptr) << id;
    // IconPixels gives a bare pointer to kIconSize rows of kIconSize pixels; the copy lets whole
    // icons be compared by value.
    std::vector<uint32_t> pixels(px, px + kIconSize * kIconSize);
    EXPECT_GE(std::set<uint32_t>(pixels.begin(), pixels.end()).size(), 2u) << id;
    // insert reports false when an identical picture is already in the set.
    EXPECT_TRUE(seen.insert(pixels).second) << id << " looks like another icon";
  }
  // An id that has no icon gives null, not some default picture.
  EXPECT_EQ(IconPixels(137), nullptr);
}

}  // namespace

namespace {

TEST(Drop, UriListsGiveTheirFilesPaths) {
  struct Case {
    const char* text;
    std::vector<std::string> paths;
  };
  // %20 becomes a space and %25 a percent sign. Lines may end in CRLF or a bare LF; comments,
  // blank lines and addresses of other schemes give no path, while a plain absolute path is taken
  // as it is.
  const Case cases[] = {
      {"file:///tmp/a.iff\r\n", {"/tmp/a.iff"}},
      {"file:///tmp/my%20pic.png\r\nfile:///tmp/b%25.exr\r\n", {"/tmp/my pic.png", "/tmp/b%.exr"}},
      {"file://host/srv/shot.0001.exr", {"/srv/shot.0001.exr"}},  // the host is not the path
      {"# a comment\r\nhttp://example.net/a.png\r\n\r\n/plain/path.tif\n", {"/plain/path.tif"}},
      {"file:///tmp/odd%2", {"/tmp/odd%2"}},  // a cut escape stays as it is
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(DroppedPaths(c.text), c.paths) << c.text;
}

TEST(Drop, AFileOpensAsAnImageAndAFolderAsTheAnimationOfItsFirstFile) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/pixmo-drop-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  fs::create_directories(dir / "shot");
  fs::create_directories(dir / "empty");
  // The files stay empty, as only names and places matter here. f.0002 is made before f.0001, so
  // the folder must be sorted and not taken in order of creation; .hidden sorts before both and
  // would be picked if it were not skipped.
  for (const char* name : {"a.iff", "shot/f.0002", "shot/f.0001", "shot/.hidden"})
    std::fclose(std::fopen((dir / name).c_str(), "w"));
  // Shared by the calls below on purpose: the folder must turn animation on after the single image
  // left it off.
  OpenChoice choice;
  std::string why;
  ASSERT_TRUE(DropChoice((dir / "a.iff").string(), &choice, &why));
  EXPECT_EQ(choice.path, (dir / "a.iff").string());
  EXPECT_FALSE(choice.animation);
  ASSERT_TRUE(DropChoice((dir / "shot").string(), &choice, &why));
  EXPECT_EQ(choice.path, (dir / "shot/f.0001").string());
  EXPECT_TRUE(choice.animation);
  // A refused drop must also say why, as the reason is checked by part of its text.
  EXPECT_FALSE(DropChoice((dir / "empty").string(), &choice, &why));
  EXPECT_NE(why.find("no files to open"), std::string::npos) << why;
  EXPECT_FALSE(DropChoice((dir / "gone.png").string(), &choice, &why));
  EXPECT_NE(why.find("not found"), std::string::npos) << why;
  fs::remove_all(dir);
}

}  // namespace
