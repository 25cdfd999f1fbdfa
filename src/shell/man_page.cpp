/*
 * Builds the roff source of the pixmo manual page as one string. ManPage writes the sections onto
 * a single stream, so the order of its calls is the order of the page. Usage text, help pages and
 * long options arrive as plain text and pass through Roff, directly or by way of Verbatim and
 * Page. The two tables and the fixed sections are roff already and go out as they stand.
 */
#include "shell/man_page.h"

#include <sstream>

#include "shell/help.h"
#include "shell/options.h"

namespace {

// Text as roff shows it: backslashes and minus signs kept, no line read as a request.
std::string Roff(const std::string& text) {
  std::string out;
  bool lineStart = true;
  for (char c : text) {
    // The zero-width \& shields a leading dot or quote: ".nf" goes out as "\&.nf" and is printed
    // instead of obeyed.
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    // Escaping in one pass keeps the added backslashes from being escaped again: "\-c" becomes
    // "\e\-c".
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
    lineStart = c == '\n';
  }
  return out;
}

// Only newlines go, so the indentation of the first line survives: "\n  a\nb\n" becomes "  a\nb".
// Text that is empty or all newlines gives an empty string.
std::string TrimNewlines(std::string s) {
  size_t b = s.find_first_not_of('\n');
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of('\n');
  return s.substr(b, e - b + 1);
}

// A block shown line for line, as on the terminal.
void Verbatim(std::ostringstream& out, const std::string& text) {
  // The text is trimmed first, then given exactly one newline, because .fi is obeyed only at the
  // start of a line.
  out << ".nf\n" << Roff(TrimNewlines(text)) << "\n.fi\n";
}

// A help page: its head line becomes a subsection title, the rest is shown as it stands.
void Page(std::ostringstream& out, int index) {
  std::string page = TrimNewlines(HelpPageText(index));
  size_t end = page.find('\n');
  std::string head = page.substr(0, end);
  // The prefix is 7 characters long; a head line "pixmo, Keys:" ends up as the title "Keys".
  if (head.rfind("pixmo, ", 0) == 0) head.erase(0, 7);
  if (!head.empty() && head.back() == ':') head.pop_back();
  out << ".SS " << Roff(head) << "\n";
  // A page of one line needs its own case: npos + 1 wraps to 0, and substr would show the head
  // line again as the body.
  Verbatim(out, end == std::string::npos ? std::string() : page.substr(end + 1));
}

// Both strings are roff source, written by Entries without Roff. That lets them carry font changes
// such as \fB, but a new entry has to escape its own backslashes.
struct Entry {
  const char* name;
  const char* text;
};

// The defaults named for GRAPH and PROJ repeat the ones in FinishOptions and have to change
// together with them.
const Entry kEnvironment[] = {
    {"GRAPH",
     "Project root searched for images when \\fB\\-W\\fR is not given "
     "(default /usr/users/graph)."},
    {"PROJ", "Project name under the root when \\fB\\-P\\fR is not given (default \".\")."},
    {"PIXMOTEST", "Command whose output \\fB\\-t\\fR reads (default samplegen)."},
    {"FRAME", "Set to the frame number for the commands of \"pipe:\" names and of \\fB\\-t\\fR."},
    {"RLAGAMMA", "Set by \\fB\\-G\\fR for the converters."},
    {"PIXMO_LAYER, PIXMO_TRANSFORM, PIXMO_EXPOSURE",
     "Set by \\fB\\-\\-layer\\fR, \\fB\\-\\-transform\\fR, \\fB\\-\\-exposure\\fR "
     "and the layer and exposure keys and menu, for the converters."},
    {"OCIO", "The OpenColorIO config of \\fB\\-\\-transform ocio\\fR."},
    {"PIXMO_CONVERTER_TIMEOUT",
     "Seconds a converter started to read a frame ahead may write nothing before it counts as "
     "hung and is killed (default 30); the frame then shows no picture."},
    {"PAGER", "Pager of the help pages when the standard output is a terminal (default more)."},
    {"ZENORA_USE_DIRECTSOUND",
     "When set, sound goes to a PulseAudio server if one answers; "
     "otherwise to ALSA's default device."},
    {"PATH",
     "Searched for the converters when they are not beside pixmo "
     "(never the current directory)."},
    {"DISPLAY", "The X display of the windows; without one, \\fB\\-c\\fR still works."},
};

const Entry kFiles[] = {
    {"rendex, pictrans",
     "Input converters for images that are not native, looked up in the "
     "directory of pixmo, then on PATH."},
    {"morphix", "Output converter for writes in another format."},
    {"samplegen", "Test pictures; the default command of \\fB\\-t\\fR."},
    {"PREFIX/lib/pixmo/pixmo-window.so",
     "The window, menu and sound part of pixmo, loaded the "
     "first time a window or a sound device is needed."},
    {"PREFIX/lib/pixmo/pixmo-ocio.so",
     "The OpenColorIO part of the converters, loaded for the ocio transform only."},
    {"PREFIX/lib/pixmo/rendex-exr.so, rendex-tiff.so",
     "The OpenEXR and TIFF readers of rendex, loaded for files of theirs."},
    {"pixmo.out.N", "Default name of a written frame N (W, Shift\\-W), beside the image."},
    {"~/.fltk/", "The folder of the last file dialog (LastFolder)."},
};

void Entries(std::ostringstream& out, const Entry* begin, const Entry* end) {
  // .TP takes the next line as its tag, so the name stands alone on a line before the text.
  for (const Entry* e = begin; e != end; ++e)
    out << ".TP\n.B " << e->name << "\n" << e->text << "\n";
}

}  // namespace

std::string ManPage() {
  std::ostringstream out;
  std::string usage = UsageText("pixmo");
  std::string banner = usage.substr(0, usage.find('\n'));
  // The option list starts after the line holding "usage:". If that word were absent, both
  // searches would give npos, and list + 1 would wrap to 0 and show the whole text.
  size_t list = usage.find('\n', usage.find("usage:"));

  out << ".TH PIXMO 1 \"\" \"pixmo " PIXMO_VERSION "\" \"User Commands\"\n"
      << ".SH NAME\npixmo \\- " << Roff(banner) << "\n"
      << ".SH SYNOPSIS\n.B pixmo\n[\\fIoptions\\fR] [\\fIfile\\fR ...]\n"
      << ".SH DESCRIPTION\n"
      << "pixmo describes image and sound files, shows a picture in an OpenGL window, plays "
         "numbered frames as a flipbook with a sound track, and writes pictures in its own "
         "chunked native format. Files in other formats go through external converters.\n"
      << ".PP\nWith \\fB\\-c\\fR nothing is shown: \\fB\\-v \\-c\\fR traces every group and chunk "
         "and ends with a count of files and errors. Started at a console without arguments, "
         "pixmo shows its empty window.\n"
      << ".SH OPTIONS\n";
  Verbatim(out, usage.substr(list + 1));
  // The table has no count; its last row, with a null name, ends the loop.
  for (const LongOption* o = kLongOptions; o->name; ++o) {
    out << ".TP\n.B \\-\\-" << Roff(o->name);
    if (o->valueName) out << " \\fI" << Roff(o->valueName) << "\\fR";
    out << "\n" << Roff(o->description) << "\n";
  }
  // Page positions decide the sections: page 0 closes OPTIONS, the last page is the image formats,
  // and those between are keys and mouse. With 5 pages, the loop below writes 1, 2 and 3.
  Page(out, 0);
  out << ".SH KEYS AND MOUSE\n";
  for (int i = 1; i < kHelpPageCount - 1; ++i) Page(out, i);
  out << ".SH IMAGE FORMATS\n";
  Page(out, kHelpPageCount - 1);
  out << ".SH ENVIRONMENT\n";
  Entries(out, std::begin(kEnvironment), std::end(kEnvironment));
  out << ".SH FILES\n";
  Entries(out, std::begin(kFiles), std::end(kFiles));
  // The --verify codes also stand in that option's description in kLongOptions, so the two have to
  // agree.
  out << ".SH EXIT STATUS\n0, also when files could not be read (each is reported and counted); "
         "1 for a usage error or when no window can be made.\n"
         ".PP\nWith \\fB\\-\\-verify\\fR: 0 when every frame is ok, 1 when any is not, 2 for a "
         "usage error.\n";
  return out.str();
}
