/*
 * Builds the menu bar from one table, carries out its commands and opens files dropped on the
 * program. A picked item sends its command number to RunMenuCommand; MenuCommand divides the
 * numbers it gets between the menu and the control bar, and RunCommand posts an event, runs a
 * dialog or shows help. Dialogs and drops both end in OpenChosen, which hands the choice to the
 * hooks set by SetMenuHooks, then asks a running viewer to quit or has the choice opened directly.
 */
#include "ui/menu.h"
// Before the window headers: X defines None.
#include "viewer/frame_look.h"
#include "viewer/image_output.h"
#include "viewer/window/viewer_host.h"
#include "viewer/window/viewer_loop.h"

#include <FL/Fl.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iterator>
#include <memory>
#include <vector>

#include "display/event_queue.h"
#include "display/widgets.h"
#include "display/window.h"
#include "ui/control_bar.h"
#include "ui/file_dialogs.h"
#include "ui/help_windows.h"
#include "ui/last_folder.h"
#include "ui/sound_commands.h"

namespace {

// Rows of one menu must stay together, because MenuItems starts a new submenu when the menu name
// changes. A null text draws a divider under the item before it, so it has to follow an item. The
// letter after a tab becomes the shortcut; Exit has nothing after its tab and gets none.
constexpr MenuEntry kEntries[] = {
    {"&File", "&Open Image...", kCmdOpenImage},
    {"&File", "Open &Animation...", kCmdOpenAnimation},
    {"&File", "&Revert", kCmdRevert},
    {"&File", nullptr, 0},
    {"&File", "Import So&und...", kCmdImportSound},
    {"&File", "&Toggle Sound", kCmdToggleSound},
    {"&File", nullptr, 0},
    {"&File", "&Save Image...", kCmdSaveImage},
    {"&File", "Sa&ve Animation...", kCmdSaveAnimation},
    {"&File", nullptr, 0},
    {"&File", "E&xit\t", kCmdExit},
    {"&View", "&Red Channel\tR", kCmdRedChannel},
    {"&View", "&Blue Channel\tB", kCmdBlueChannel},
    {"&View", "&Green Channel\tG", kCmdGreenChannel},
    {"&View", "&Alpha Channel\tA", kCmdAlphaChannel},
    {"&View", "All &Channels\tC", kCmdAllChannels},
    {"&View", nullptr, 0},
    {"&View", "&Luminance\tL", kCmdLuminance},
    {"&View", nullptr, 0},
    {"&View", "Control &Bar...", kCmdControlBar},
    {"&View", "&Watch Folder", kCmdWatchFolder},
    {"&View", "La&yer...", kCmdLayer},
    {"&Help", "Manipulations...", kCmdManipulationsHelp},
    {"&Help", "Opening/Saving Images...", kCmdOpenSaveHelp},
    {"&Help", "Animation Controls...", kCmdAnimationHelp},
    {"&Help", "Command Line...", kCmdCommandLineHelp},
    {"&Help", "Mouse Controls...", kCmdMouseHelp},
    {"&Help", "Keyboard...", kCmdKeyboardHelp},
    {"&Help", nullptr, 0},
    {"&Help", "&About...", kCmdAbout},
};

MenuHooks g_hooks;

void Picked(Fl_Widget*, void* command) {
  // The number travels in the pointer value itself, not in memory it points to, so there is
  // nothing to free.
  RunMenuCommand(static_cast<unsigned>(reinterpret_cast<intptr_t>(command)), 0);
}

// Items with a shortcut measure a little wider than their text: FLTK leaves only a few pixels
// between the longest label and the shortcut column, which then touches it.
constexpr Fl_Labeltype kSpacedLabel = FL_FREE_LABELTYPE;
constexpr int kShortcutGap = 14;

void DrawSpacedLabel(const Fl_Label* l, int x, int y, int w, int h, Fl_Align align) {
  fl_font(l->font, l->size);
  fl_color(static_cast<Fl_Color>(l->color));
  fl_draw(l->value, x, y, w, h, align, l->image);
}

void MeasureSpacedLabel(const Fl_Label* l, int& w, int& h) {
  fl_font(l->font, l->size);
  fl_measure(l->value, w, h);
  // The gap enters the measured size but not the drawing: a text 100 pixels wide is reported as
  // 114.
  w += kShortcutGap;
}

const std::vector<Fl_Menu_Item>& MenuItems() {
  // The items keep bare pointers into these strings. A deque leaves its elements in place when it
  // grows at the end; a vector would move them, and the pointers to short strings would dangle.
  static std::deque<std::string> labels;  // stable storage for the item texts
  static std::vector<Fl_Menu_Item> items;
  if (!items.empty()) return items;
  Fl::set_labeltype(kSpacedLabel, DrawSpacedLabel, MeasureSpacedLabel);
  const char* menu = nullptr;
  for (const MenuEntry& e : kEntries) {
    if (!menu || std::strcmp(menu, e.menu) != 0) {
      if (menu) items.push_back(Fl_Menu_Item{});
      menu = e.menu;
      Fl_Menu_Item head{};
      head.text = e.menu;
      head.flags = FL_SUBMENU;
      items.push_back(head);
    }
    if (!e.text) {
      items.back().flags |= FL_MENU_DIVIDER;
      continue;
    }
    const char* tab = std::strchr(e.text, '\t');
    labels.emplace_back(e.text, tab ? static_cast<size_t>(tab - e.text) : std::strlen(e.text));
    Fl_Menu_Item item{};
    item.text = labels.back().c_str();
    if (tab && tab[1]) {
      // "&Red Channel\tR" gives the label "&Red Channel" and the shortcut 'r'. Lower case matters,
      // since FLTK takes an upper-case letter to need Shift.
      item.shortcut_ = std::tolower(static_cast<unsigned char>(tab[1]));
      item.labeltype_ = kSpacedLabel;
    }
    item.callback_ = Picked;
    item.user_data_ = reinterpret_cast<void*>(static_cast<intptr_t>(e.command));
    if (e.command == kCmdWatchFolder) item.flags |= FL_MENU_TOGGLE;  // checked while chosen
    items.push_back(item);
  }
  items.push_back(Fl_Menu_Item{});  // end of the last menu
  items.push_back(Fl_Menu_Item{});  // end of the bar
  return items;
}

void Repaint() {
  GlWindow& w = ThisGlWindow();
  if (w.view) w.view->redraw();
}

void OpenChosen(const OpenChoice& choice);

void Open(bool animation) {
  OpenChoice choice;
  if (!ChooseImageToOpen(animation, &choice)) {
    Repaint();
    return;
  }
  OpenChosen(choice);
}

// Opens a choice as the open commands do once their dialog is closed.
void OpenChosen(const OpenChoice& choice) {
  // Handed over first, because both ways of opening below work from the pending choice.
  if (g_hooks.setPendingOpen) g_hooks.setPendingOpen(choice);
  UpdateBarRate();
  StopSoundTrack();
  if (gSession.viewerRunning)
    PostEvent(EV_QUIT, 1);  // the viewer returns and the shell opens the pending name
  else if (g_hooks.openPending)
    g_hooks.openPending();
}

void Save(bool animation) {
  SaveDialogResult result;
  if (!ChooseSaveName(animation, &result)) return;
  SaveChoice choice;
  choice.set = true;
  choice.name = result.path;
  choice.type = result.type;
  choice.animation = animation;
  // Stored before the event is posted, so that the handler of 'W' finds the name, type and
  // animation flag in place.
  SetSaveChoice(choice);
  PostEvent('W', 1);
  UpdateBarRate();
}

void Help(int page) {
  if (!g_hooks.helpPage) return;
  ShowHelpWindow(HelpText(g_hooks.helpPage(page)));
}

void ImportSound() {
  if (!AnimationShown()) return;
  std::string path;
  if (ChooseSoundFile(&path)) ImportSoundTrack(path.c_str());
}

// The shown file's layers as a list at the pointer, the one shown marked; the one picked is
// shown on every frame from then on.
void ChooseLayer() {
  const std::vector<std::string> layers = HostLayersOfShownFile();
  if (layers.empty()) {
    ShowMessage("No layers...");
    return;
  }
  FrameLook look = CurrentFrameLook();
  // The items point at the strings in layers, which must stay unchanged until the popup has
  // returned.
  std::vector<Fl_Menu_Item> items;
  for (size_t i = 0; i < layers.size(); ++i) {
    Fl_Menu_Item item{};
    item.text = layers[i].c_str();
    // An empty look.layer stands for the first layer: with layers "a" and "b" and none chosen, "a"
    // gets the mark.
    item.flags = FL_MENU_RADIO |
                 (layers[i] == look.layer || (look.layer.empty() && i == 0) ? FL_MENU_VALUE : 0);
    item.user_data_ = reinterpret_cast<void*>(static_cast<intptr_t>(i));
    items.push_back(item);
  }
  items.push_back(Fl_Menu_Item{});
  const Fl_Menu_Item* picked = items.front().popup(Fl::event_x(), Fl::event_y(), "Layer");
  if (!picked) return;
  look.layer = layers[static_cast<size_t>(reinterpret_cast<intptr_t>(picked->user_data_))];
  RequestFrameLook(look);
}

void RunCommand(int id);

}  // namespace

const MenuEntry* MenuEntries(int* count) {
  *count = static_cast<int>(std::size(kEntries));
  return kEntries;
}

// The array is static and ends with its own null items, so the pointer stays valid and needs no
// count.
const Fl_Menu_Item* MenuBarItems() { return MenuItems().data(); }

void SetMenuHooks(const MenuHooks& hooks) { g_hooks = hooks; }

namespace {
// The check mark of View > Watch Folder as --watch or the menu chose.
void ShowWatchChoice(Fl_Menu_Bar* bar) {
  const int size = bar->size();
  for (int i = 0; i < size; ++i) {
    // The bar owns this array, having copied it in FillMenuBar, so the cast does not alter the
    // items MenuItems built. Null texts are the end markers.
    Fl_Menu_Item* item = const_cast<Fl_Menu_Item*>(bar->menu() + i);
    if (item->text && item->user_data_ == reinterpret_cast<void*>(intptr_t(kCmdWatchFolder))) {
      if (WatchWanted())
        item->set();
      else
        item->clear();
    }
  }
}
}  // namespace

void FillMenuBar() {
  Fl_Menu_Bar* bar = MenuBarOf(ThisGlWindow());
  if (!bar) return;
  // The item array is copied but the label texts are not; they stay in the static strings of
  // MenuItems.
  bar->copy(MenuBarItems());
  SetBeforeMenuOpens(ShowWatchChoice);
}

void MenuCommand(int window, unsigned command, long parameter) {
  // The low 16 bits are the id: 0x10005 gives 5.
  const int id = static_cast<int>(command & 0xFFFF);
  // This relies on the numeric order of the command ids. A new menu command outside the range has
  // to be named here as well, or it goes to ControlBarCommand instead of RunCommand.
  if ((id >= kCmdOpenImage && id <= kCmdToggleSound) || id == kCmdWatchFolder || id == kCmdLayer) {
    RunCommand(id);
    // After a menu or a dialog the keys are the picture's again.
    GlWindow& w = ThisGlWindow();
    if (w.view) Fl::focus(w.view);
    return;
  }
  (void)window;
  (void)parameter;
  // The control bar's buttons and rate field come the same way.
  ControlBarCommand(id);
}

namespace {
void RunCommand(int id) {
  // The channel and luminance commands post the letters the table shows as their shortcuts. The
  // numbers given to Help are page numbers for the helpPage hook. An unknown id does nothing.
  switch (id) {
    case kCmdOpenImage:
      return Open(false);
    case kCmdOpenAnimation:
      return Open(true);
    case kCmdRedChannel:
      return PostEvent('R', 1);
    case kCmdBlueChannel:
      return PostEvent('B', 1);
    case kCmdGreenChannel:
      return PostEvent('G', 1);
    case kCmdAlphaChannel:
      return PostEvent('A', 1);
    case kCmdAllChannels:
      return PostEvent('C', 1);
    case kCmdLuminance:
      return PostEvent('L', 1);
    case kCmdRevert:
      return PostEvent('U', 1);
    case kCmdExit:
      return DestroyWindow();
    case kCmdSaveImage:
      return Save(false);
    case kCmdSaveAnimation:
      return Save(true);
    case kCmdAbout:
      return ShowAbout();
    case kCmdKeyboardHelp:
      return Help(2);
    case kCmdCommandLineHelp:
      return Help(1);
    case kCmdAnimationHelp:
      return Help(5);
    case kCmdOpenSaveHelp:
      return ShowOpenSaveHelpWindow();
    case kCmdManipulationsHelp:
      return Help(4);
    case kCmdMouseHelp:
      return Help(3);
    case kCmdControlBar:
      return ToggleControlBar();
    case kCmdImportSound:
      return ImportSound();
    case kCmdToggleSound:
      return ToggleSound();
    case kCmdWatchFolder:
      return ToggleWatch();
    case kCmdLayer:
      return ChooseLayer();
    default:
      return;
  }
}
}  // namespace

std::vector<std::string> DroppedPaths(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    // A CR LF pair leaves an empty line between its two characters, which is skipped below, so
    // both line endings work.
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;  // text/uri-list comments
    if (line.rfind("file://", 0) == 0) {
      // file://host/path: the path starts at the first slash after the host.
      const size_t slash = line.find('/', 7);
      if (slash == std::string::npos) continue;
      std::string path;
      for (size_t i = slash; i < line.size(); ++i) {
        auto hex = [](char c) {
          return c >= '0' && c <= '9'   ? c - '0'
                 : c >= 'a' && c <= 'f' ? c - 'a' + 10
                 : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                        : -1;
        };
        // "%20" gives 2 * 16 + 0 = 32, a space. A percent sign without two hex digits after it is
        // kept as it stands, so "100%" at the end of a name survives.
        if (line[i] == '%' && i + 2 < line.size() && hex(line[i + 1]) >= 0 &&
            hex(line[i + 2]) >= 0) {
          path += static_cast<char>(hex(line[i + 1]) * 16 + hex(line[i + 2]));
          i += 2;
        } else {
          path += line[i];
        }
      }
      out.push_back(path);
    } else if (line[0] == '/') {
      // A plain absolute path is taken without percent decoding; a relative one is ignored.
      out.push_back(line);
    }
  }
  return out;
}

bool DropChoice(const std::string& path, OpenChoice* choice, std::string* why) {
  namespace fs = std::filesystem;
  *choice = OpenChoice{};
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    std::vector<std::string> files;
    for (const fs::directory_entry& e : fs::directory_iterator(path, ec))
      if (e.is_regular_file(ec) && e.path().filename().string()[0] != '.')
        files.push_back(e.path().string());
    if (files.empty()) {
      *why = path + ": no files to open";
      return false;
    }
    // Directory iteration has no defined order, so sorting makes the starting file the same each
    // time. Frame numbers padded to one width sort in frame order.
    std::sort(files.begin(), files.end());
    choice->path = files.front();
    choice->animation = true;
    return true;
  }
  if (!fs::is_regular_file(path, ec)) {
    *why = path + ": not found";
    return false;
  }
  choice->path = path;
  return true;
}

void OpenDropped(const char* text) {
  const std::vector<std::string> paths = DroppedPaths(text ? text : "");
  if (paths.empty()) return;
  OpenChoice choice;
  std::string why;
  // One choice is opened per drop: paths after the first are ignored.
  if (!DropChoice(paths.front(), &choice, &why)) {
    std::fprintf(stderr, "pixmo: %s\n", why.c_str());
    return;
  }
  // No dialog has stored the folder here. For a dropped folder choice.path is a file inside it, so
  // the dropped folder itself is stored.
  SaveLastFolder(FolderOf(choice.path));
  if (gSession.viewerRunning) return OpenChosen(choice);
  // On the empty window the picture would be shown from inside the drop, whose source then
  // never hears that it is finished: it is opened once the drop has returned.
  Fl::add_timeout(
      0.0,
      [](void* data) {
        // Takes over the heap copy made below, since the local choice is gone when the timeout
        // fires, and frees it after the opening.
        std::unique_ptr<OpenChoice> chosen(static_cast<OpenChoice*>(data));
        OpenChosen(*chosen);
      },
      new OpenChoice(choice));
}
