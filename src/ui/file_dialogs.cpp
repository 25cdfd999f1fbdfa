/*
 * Shows the file choosers for opening, saving and importing, and turns what the user typed into a
 * path, a type and animation settings. The three Choose functions follow one course: build the
 * filter from a type table, start in the stored folder, show the chooser until its answer is
 * usable or cancelled, then store the folder of the answer. A bad name brings a message and the
 * same chooser again, with the fields below the list as they were left. The rules for names and
 * numbers sit in functions that touch no widget.
 */
#include "ui/file_dialogs.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Int_Input.H>
#include <FL/fl_ask.H>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "imagefile/output_types.h"
#include "ui/help_windows.h"
#include "ui/last_folder.h"

namespace fs = std::filesystem;

namespace {

// What the output converter writes, and nothing it cannot: a type offered here is a file
// written.
constexpr FileType kSaveTypes[] = {
    {"Windows Bitmap", "*.bmp;*.dib", "bmp"},
    {"Zenora Image", "*.iff", "iff"},
    {"SGI Image", "*.rgb;*.sgi", "rgb"},
    {"Targa", "*.tga", "tga"},
    {"TIFF", "*.tif;*.tiff", "tif"},
    {"GIF", "*.gif", "gif"},
    {"RLA", "*.rla", "rla"},
    {"PPM", "*.ppm", "ppm"},
    {"JPEG", "*.jpg;*.jpeg", "jpg"},
    {"PNG", "*.png", "png"},
    {"OpenEXR", "*.exr", "exr"},
    {"DPX", "*.dpx", "dpx"},
    {"Radiance HDR", "*.hdr", "hdr"},
    {"All Files", "*.*", ""},
};

// Picture types pixmo reads but cannot write: a name typed with one of them must not become a
// file of another type under that name.
constexpr const char* kReadOnlyExtensions[] = {"cin",  "kro", "cvn", "pic", "hdr", "psd",
                                               "webp", "jp2", "ico", "pbm", "pgm"};

constexpr FileType kOpenTypes[] = {
    // The long-standing entries first, then everything else the converters read.
    {"Images",
     "*.bmp;*.dib;*.iff;*.kro;*.rgb;*.cvn;*.tga;*.tif;*.png;*.gif;*.rla;*.ppm;*.cin;*.jpg;*.jpeg;"
     "*.pic;*.0;*.1;*.exr;*.dpx;*.tiff;*.tx;*.hdr;*.psd;*.sgi;*.bw;*.rgba;*.pnm;*.pgm;*.pbm;"
     "*.pfm;*.jpe;*.jp2;*.j2k;*.webp;*.ico;*.dds;*.fits;*.sxr",
     ""},
    {"All Files", "*.*", ""},
};

// AIFF and AIFF-C are read as well as WAVE: a list of WAVE alone would hide them.
constexpr FileType kSoundTypes[] = {{"Sound Files", "*.wav;*.aif;*.aiff;*.aifc", ""},
                                    {"Audio", "*.wav", ""}};

// "*.*" means every file here, as it does for the user: names without a period too.
std::string ChooserPattern(const std::string& patterns) {
  if (patterns == "*.*") return "*";
  if (patterns.find(';') == std::string::npos) return patterns;
  // FLTK matches alternatives written as a brace list, so "*.tga;*.tif" becomes "{*.tga,*.tif}".
  std::string out = "{";
  for (char c : patterns) out += c == ';' ? ',' : c;
  return out + "}";
}

// Null and text that does not start with a number read as 0. Where long is wider than int,
// 3000000000 is held at INT_MAX instead of being changed by the cast.
int ReadNumber(const char* text) {
  const long v = text ? std::strtol(text, nullptr, 10) : 0;
  return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

std::string StartFolder() {
  if (std::optional<std::string> last = GetLastFolder()) {
    // A stored folder that has since been removed, or cannot be examined, falls through to "."
    // without an exception. The back() call below needs a non-empty string, and GetLastFolder
    // returns no value for an empty one.
    std::error_code ec;
    // With its slash the chooser shows the folder's files and a typed name goes inside it.
    if (fs::is_directory(*last, ec)) return last->back() == '/' ? *last : *last + "/";
  }
  return ".";
}

void HelpPressed(Fl_Widget*, void*) { ShowFileDialogHelp(); }

// The fields of the open-animation dialog below the chooser.
struct AnimationExtra {
  Fl_Group* group;
  Fl_Check_Button* setEnd;
  Fl_Int_Input* endFrame;
  Fl_Int_Input* zoom;
  Fl_Int_Input* shrink;
  Fl_Check_Button* zBuffer;
};

void SetEndToggled(Fl_Widget* w, void* data) {
  auto* end = static_cast<Fl_Int_Input*>(data);
  if (static_cast<Fl_Check_Button*>(w)->value())
    end->activate();
  else
    end->deactivate();
}

AnimationExtra MakeAnimationExtra() {
  AnimationExtra e;
  // A new Fl_Group becomes the current group, so the widgets made before end() are its children
  // and are deleted with it.
  e.group = new Fl_Group(0, 0, 480, 60);
  e.setEnd = new Fl_Check_Button(10, 5, 120, 25, "Set End Frame");
  e.endFrame = new Fl_Int_Input(135, 5, 70, 25);
  // Starts inactive to match the unticked box; from then on SetEndToggled keeps the two in step.
  e.endFrame->deactivate();
  e.setEnd->callback(SetEndToggled, e.endFrame);
  e.zoom = new Fl_Int_Input(310, 5, 50, 25, "Zoom Factor");
  e.zoom->value("1");
  e.shrink = new Fl_Int_Input(310, 33, 50, 25, "Shrink Factor");
  e.shrink->value("1");
  e.zBuffer = new Fl_Check_Button(10, 33, 120, 25, "Z Buffer");
  auto* help = new Fl_Button(400, 5, 72, 25, "Help");
  help->callback(HelpPressed);
  e.group->end();
  return e;
}

Fl_Group* MakeHelpStrip() {
  auto* group = new Fl_Group(0, 0, 480, 30);
  auto* help = new Fl_Button(400, 3, 72, 25, "Help");
  help->callback(HelpPressed);
  group->end();
  return group;
}

// The chooser does not delete the widget added below its list: the dialog that added it takes
// it back and deletes it when the dialog ends.
class OwnedExtra {
 public:
  OwnedExtra(Fl_File_Chooser& chooser, Fl_Widget* extra) : chooser_(chooser) {
    chooser_.add_extra(extra);
  }
  // add_extra(nullptr) detaches the widget and returns it, and the delete frees its children too.
  // The chooser must still exist here, so this object has to be declared after it.
  ~OwnedExtra() { delete chooser_.add_extra(nullptr); }
  OwnedExtra(const OwnedExtra&) = delete;
  OwnedExtra& operator=(const OwnedExtra&) = delete;

 private:
  Fl_File_Chooser& chooser_;
};

// Runs the chooser until it is closed; `watch` is called while it is open.
template <typename Watch>
const char* RunChooser(Fl_File_Chooser& chooser, Watch watch) {
  chooser.show();
  while (chooser.shown()) {
    Fl::wait();
    // Called once more after the event that closes the chooser, because shown() is tested
    // afterwards.
    watch();
  }
  return chooser.value();
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

}  // namespace

const FileType* SaveTypes(int* count) {
  *count = static_cast<int>(std::size(kSaveTypes));
  return kSaveTypes;
}

const FileType* OpenTypes(int* count) {
  *count = static_cast<int>(std::size(kOpenTypes));
  return kOpenTypes;
}

const FileType* SoundTypes(int* count) {
  *count = static_cast<int>(std::size(kSoundTypes));
  return kSoundTypes;
}

std::string ChooserFilter(const FileType* types, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    // The tab goes between entries, not after the last, so that row i of the table is filter i of
    // the chooser. The Targa row becomes "Targa (*.tga)".
    if (i) out += '\t';
    out += types[i].label;
    out += " (" + ChooserPattern(types[i].patterns) + ")";
  }
  return out;
}

std::string WithDefaultExtension(const std::string& path, const std::string& extension) {
  if (extension.empty() || path.empty()) return path;
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A period in a folder name does not count: "/shots.old/take" with "iff" becomes
  // "/shots.old/take.iff", while "take.1" stays as typed. A path ending in a slash has no file
  // name and comes back unchanged.
  if (name.empty() || name.find('.') != std::string::npos) return path;
  return path + "." + extension;
}

std::string SaveTypeForName(const std::string& path, const std::string& chosen) {
  const std::string ext = NameExtension(path);
  if (ext.empty()) return chosen;
  if (const OutputType* t = FindOutputType(ext)) return t->type;
  for (const char* readOnly : kReadOnlyExtensions)
    if (ext == readOnly) return ext;  // refused with a message when written
  // Anything else (a frame number, a word of the user's) keeps the chosen type.
  return chosen;
}

void ApplyAnimationFields(const AnimationFields& fields, OpenChoice* choice) {
  choice->endFrame = fields.setEndFrame ? ReadNumber(fields.endFrame) : 0;
  // An empty field reads as 0 and is raised to 1; "12" is lowered to 8.
  const int zoom = ReadNumber(fields.zoom);
  choice->zoom = zoom < 1 ? 1 : zoom > 8 ? 8 : zoom;
  const int shrink = ReadNumber(fields.shrink);
  choice->shrink = shrink < 1 ? 1 : shrink;
  choice->zBuffer = fields.zBuffer;
}

std::string FolderOf(const std::string& path) {
  std::error_code ec;
  // Made absolute first, so that a bare "shot.iff" gives the full current directory, which still
  // means the same folder when a later run starts elsewhere. The "." below is left for a path
  // whose folder comes out empty, such as a bare name that could not be made absolute.
  fs::path p = fs::absolute(path, ec);
  if (ec) p = path;
  p = p.parent_path();
  return p.empty() ? "." : p.string();
}

bool ChooseImageToOpen(bool animation, OpenChoice* choice) {
  *choice = OpenChoice{};
  choice->animation = animation;
  int count = 0;
  const FileType* types = OpenTypes(&count);
  Fl_File_Chooser chooser(StartFolder().c_str(), ChooserFilter(types, count).c_str(),
                          Fl_File_Chooser::SINGLE, animation ? "Open Animation" : "Open Image");
  chooser.preview(0);
  chooser.filter_value(0);
  AnimationExtra extra{};
  if (animation) extra = MakeAnimationExtra();
  // The extra widgets live until the function returns, so their values can still be read after the
  // chooser has closed.
  const OwnedExtra owned(chooser, animation ? extra.group : MakeHelpStrip());
  for (;;) {
    const char* picked = RunChooser(chooser, [] {});
    // A null or empty value is taken as a cancel. The last folder is then left alone, but *choice
    // has already been reset.
    if (!picked || !*picked) return false;
    if (Exists(picked)) {
      choice->path = picked;
      break;
    }
    fl_message_title("Open");
    fl_alert("%s\nFile not found.\nCheck the file name and try again.", picked);
  }
  if (animation) {
    // The text members point into the input widgets' own buffers, so they must be used before
    // those widgets are destroyed.
    AnimationFields fields;
    fields.setEndFrame = extra.setEnd->value() != 0;
    fields.endFrame = extra.endFrame->value();
    fields.zoom = extra.zoom->value();
    fields.shrink = extra.shrink->value();
    fields.zBuffer = extra.zBuffer->value() != 0;
    ApplyAnimationFields(fields, choice);
  }
  SaveLastFolder(FolderOf(choice->path));
  return true;
}

bool ChooseSaveName(bool animation, SaveDialogResult* result) {
  int count = 0;
  const FileType* types = SaveTypes(&count);
  Fl_File_Chooser chooser(StartFolder().c_str(), ChooserFilter(types, count).c_str(),
                          Fl_File_Chooser::CREATE, animation ? "Save Animation" : "Save Image");
  chooser.preview(0);
  const OwnedExtra owned(chooser, MakeHelpStrip());
  // kFirstSaveType counts from 1 and filter_value() from 0: 2 selects index 1, the "iff" row.
  chooser.filter_value(kFirstSaveType - 1);
  // The default extension follows the type the user picks.
  std::string extension = types[kFirstSaveType - 1].type;
  auto watch = [&] {
    // An index outside the table leaves the previous extension in place. Picking "All Files" makes
    // it empty, and then nothing is added to the typed name.
    const int index = chooser.filter_value();
    if (index >= 0 && index < count) extension = types[index].type;
  };
  for (;;) {
    const char* picked = RunChooser(chooser, watch);
    if (!picked || !*picked) return false;
    std::error_code ec;
    const std::string path = WithDefaultExtension(picked, extension);
    // The file itself may be new, but its folder must exist and the name must not be a folder's.
    // The completed name is tested: "take" with "iff" is checked as "take.iff".
    if (fs::is_directory(FolderOf(path), ec) && !fs::is_directory(path, ec)) {
      result->path = path;
      result->type = SaveTypeForName(path, extension);
      break;
    }
    fl_message_title("Save As");
    fl_alert("%s\nPath does not exist.\nCheck the path and try again.", picked);
  }
  SaveLastFolder(FolderOf(result->path));
  return true;
}

bool ChooseSoundFile(std::string* path) {
  int count = 0;
  const FileType* types = SoundTypes(&count);
  Fl_File_Chooser chooser(StartFolder().c_str(), ChooserFilter(types, count).c_str(),
                          Fl_File_Chooser::SINGLE, "Import Sound");
  chooser.preview(0);
  chooser.filter_value(0);
  const OwnedExtra owned(chooser, MakeHelpStrip());
  for (;;) {
    const char* picked = RunChooser(chooser, [] {});
    // On a cancel *path keeps what the caller had in it.
    if (!picked || !*picked) return false;
    if (Exists(picked)) {
      *path = picked;
      break;
    }
    fl_message_title("Open");
    fl_alert("%s\nFile not found.\nCheck the file name and try again.", picked);
  }
  SaveLastFolder(FolderOf(*path));
  return true;
}
