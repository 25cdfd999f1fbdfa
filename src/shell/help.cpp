/*
 * Holds the usage text and the help pages and delivers them to a stream, to a pager or as strings.
 * Pages builds the page array once, from two fixed texts and the key lists that KeyList supplies.
 * The array is kept in print format, with percent signs doubled; WriteHelpPages and HelpPageText
 * pass it through Printed, whereas HelpPage gives the stored form. The usage text has its own
 * path, from WriteUsage to a stream or, through Captured, to a string. PrintVersion,
 * PrintUnknownOption, PrintUsage and ShowHelpPages end the process and do not return.
 */
#include "shell/help.h"

#include <unistd.h>
#include <array>
#include <csignal>
#include <cstdlib>

#include "platform/process.h"
#include "viewer/key_table.h"

void WriteUsage(const char* program, FILE* out) {
  // The whole text is a format string with one conversion, the program name, so a literal percent
  // sign added to it has to be doubled. A null program prints as pixmo.
  std::fprintf(
      out,
      "File analyser, image visualizer and sound player\n"
      "usage: %s [options] [file ...]\n"
      "  -a analyse every chunk       -c no display, describe only\n"
      "  -d demo mode                 -e entropy histogram\n"
      "  -f skip missing first frames -g <gamma> initial gamma\n"
      "  -h help pages                -k <mem> keep frames in memory\n"
      "  -l <depth> group depth limit -m <zoom> magnifier (1..8)\n"
      "  -n <start> <end> <step> animation\n"
      "  -N <start> <end> <step> animation of forms inside one file\n"
      "  -p pad frame numbers         -r <rate> pal, ntsc, film or fps\n"
      "  -s <shrink> reduction        -t test mode\n"
      "  -v verbose                   -w wait for the image to be finished\n"
      "  -z no z-buffer               -B border off\n"
      "  -F full resolution           -G <gamma> gamma of RLA images\n"
      "  -K inverse Cineon correction -P <project> project name\n"
      "  -S sequence mode             -T <delay> delay in sequence mode\n"
      "  -W <dir> project root        -Z z-buffer in animations\n"
      "  --sound <file> sound track of the animation (WAVE, AIFF, AIFF-C)\n"
      "  --control-bar  start with the control bar shown\n"
      "  --verify       decode every frame, one line each and a summary, no window\n"
      "  --json         JSON Lines on standard output, with -c, -v or --verify\n"
      "  --layer <name> layer, part or view of multi-layer files (rendex --list)\n"
      "  --transform <srgb|raw|ocio> how float samples become 8 bits\n"
      "  --exposure <stops> float colour times 2^stops before the transform\n"
      "  --ocio-view <display/view> display and view of --transform ocio\n"
      "  --watch        frames written while the sequence plays join it\n"
      "  --watch-timeout <seconds> how long --verify -w --watch waits in all\n"
      "A name ending with a period is an animation whose range is found on disk.\n"
      "A name \"stdin\" reads the standard input; \"pipe:<command>\" reads a command's output.\n",
      program ? program : "pixmo");
}

void PrintVersion() {
  std::printf("pixmo %s\n", PIXMO_VERSION);
  std::fflush(stdout);
  std::exit(0);
}

// The argument is passed as data for %s, so percent signs the user typed print as they are. The
// caller picks the exit status.
void PrintUnknownOption(const char* argument, int status) {
  std::fprintf(stderr, "pixmo: unknown option %s (pixmo --help lists the options)\n", argument);
  std::exit(status);
}

// The text goes to standard error with status 1, so a script that reads standard output gets none
// of it and still sees the failure.
void PrintUsage(const char* program) {
  WriteUsage(program, stderr);
  std::exit(1);
}

// Stored in print format but not run through Format, so a percent sign written here must be
// doubled by hand. WriteUsage has its own list of options: one added or renamed has to be changed
// in both.
static const char* const kCommandLinePage =
    "\npixmo, command line options:\n\n"
    "d         : demo mode\n"
    "g <gamma> : initial gamma\n"
    "h         : quick help\n"
    "p         : pad frame numbers\n"
    "v         : verbose\n"
    "w         : wait for the image to be finished\n"
    "z         : no z-buffer\n"
    "B         : border off\n"
    "D         : stereo mode\n"
    "F         : full resolution\n"
    "G <gamma> : forces gamma value of RLA images\n"
    "K         : inverse Kodak Cineon correction\n"
    "S         : sequence mode\n"
    "Z         : forces z-buffer loading in animation mode\n"
    "C <x> <y> <width> <height> : crop. (other operating system only)\n"
    "R <x> <y> : resolution in X and Y for HQ resizing (other operating system only)\n"
    "T <timer> : for use with -S, ajusts the delay between images\n"
    "m <mag>   : magnifier, mag is an integer value\n"
    "s <shrink>: reduces the image, shrink is an integer\n"
    "k <mem>   : keeps images in memory, using <mem> x available mem\n"
    "r <rate>  : play rate: pal (the default), ntsc, film\n"
    "            or an integer value in frames per second\n"
    "n <...>   : animation's start, end and step (integers only, sorry)\n"
    "--sound <file> : plays the sound file (WAVE, AIFF, AIFF-C) with the\n"
    "            animation, following its rate (24 fps is the normal speed)\n"
    "--control-bar  : starts with the control bar shown\n"
    "--verify       : decodes every frame of the named sequences or files, no\n"
    "            window: one line per frame (ok, missing, unreadable, truncated,\n"
    "            damaged, different) and a summary; status 0 only when all are ok\n"
    "            example: pixmo --verify shot.####.iff\n"
    "--json         : with -c, -v or --verify, one JSON object per file\n"
    "            example: pixmo --json -c a.iff b.aiff\n"
    "--layer <name> : shows that layer, part or view of multi-layer files\n"
    "            (OpenEXR) on every frame; rendex --list FILE names them\n"
    "            example: pixmo --layer diffuse shot.####.exr\n"
    "--transform <srgb|raw|ocio> : how float samples (OpenEXR, HDR, float\n"
    "            TIFF) become 8 bits: srgb curve (the default), raw linear\n"
    "            values, or the OpenColorIO config named by $OCIO\n"
    "            example: pixmo --transform raw depth.exr\n"
    "--exposure <stops> : float colour times 2^stops before the transform\n"
    "            example: pixmo --exposure 1.5 dark.exr\n"
    "--ocio-view <display/view> : the display and view of --transform ocio\n"
    "            example: pixmo --transform ocio --ocio-view sRGB/Film plate.exr\n"
    "--watch        : watches the folder of the sequence: frames written while\n"
    "            it plays join its range, a frame rewritten is read again; with\n"
    "            --verify -w, waits for the frames not yet written\n"
    "            example: pixmo --watch -n 1 240 1 shot.####.exr\n"
    "--watch-timeout <seconds> : how long --verify -w --watch waits in all\n"
    "            (600 by default)\n"
    "c         : no window: checks each file and names only what is wrong;\n"
    "            with -v, describes it (groups, chunks, size, channels, depth,\n"
    "            compression, tiles, matte, Z) on the standard output\n"
    "            example: pixmo -v -c picture.iff\n"
    "--version      : prints the version of pixmo and ends\n"
    "\n"
    "A name ending with a period (image.) makes pixmo find the start, end\n"
    "and step of the animation by itself.\n\n"
    "Escape (or Ctrl-W, or the window's close button) closes the image window\n"
    "and goes on to the next file; Ctrl-Q (or File > Exit) quits pixmo.\n\n";

// Fixed text under the same doubling rule. Nothing here asks the converters what they read, so the
// lists have to be kept in step with them by hand.
static const char* const kFormatsPage =
    "pixmo, image formats compatibility:\n\n"
    "Images that are not in the native IFF format are read through the\n"
    "external converter rendex, which converts:\n"
    "  OpenEXR          .exr\n"
    "  TIFF             .tif .tiff\n"
    "  PNG              .png\n"
    "  JPEG             .jpg .jpeg\n"
    "  BMP              .bmp\n"
    "  Targa            .tga\n"
    "  GIF              .gif\n"
    "  Photoshop        .psd\n"
    "  Radiance HDR     .hdr\n"
    "  PNM              .pbm .pgm .ppm .pnm\n"
    "  Softimage PIC    .pic\n"
    "and hands every other file to pictrans, which reads what OpenImageIO\n"
    "reads, for example:\n"
    "  SGI              .sgi .rgb .bw\n"
    "  RLA              .rla\n"
    "  Cineon           .cin\n"
    "  DPX              .dpx\n"
    "Use these extensions: some formats carry no tag of their own.\n"
    "\n"
    "When the frame number stands before the extension, give the sequence as\n"
    "  pixmo -n <start> <end> <step> image.#.rla\n\n";

namespace {
// The pages are print formats: a percent sign of the key table is doubled.
std::string Format(const std::string& text) {
  // Printed undoes this: 50% becomes 50%% here and 50% again there. Without it, two percent signs
  // in a row in a key list would come out as one.
  std::string out;
  for (char c : text) out += c == '%' ? std::string("%%") : std::string(1, c);
  return out;
}

// A page as printed: its only conversions are doubled percent signs.
std::string Printed(const std::string& page) {
  std::string out;
  for (size_t i = 0; i < page.size(); ++i) {
    out += page[i];
    // Skips the second sign of a pair, so %%%% gives %%; a lone percent sign stays, also at the
    // end of the text.
    if (page[i] == '%' && i + 1 < page.size() && page[i + 1] == '%') ++i;
  }
  return out;
}

// The key lists come from the table the window dispatches through.
std::string KeyPageFormat(const char* title, KeyPage page) {
  // Only the key list goes through Format; a percent sign in a title has to be doubled by the
  // caller.
  return title + Format(KeyList(page)) + "\n";
}

const std::array<std::string, kHelpPageCount>& Pages() {
  // Built on the first call and kept until the program ends, so the pointers HelpPage hands out
  // stay valid. The order sets the page numbers, and kHelpPageCount has to match the number of
  // entries: a larger count would leave empty pages at the end.
  static const std::array<std::string, kHelpPageCount> pages = {
      kCommandLinePage,
      KeyPageFormat("pixmo, keyboard controls:\n\n", KeyPage::Keyboard),
      KeyPageFormat("\npixmo, mouse controls:\n\n", KeyPage::Mouse),
      KeyPageFormat("\npixmo, lookup manipulations\n\n", KeyPage::Lookups),
      KeyPageFormat("pixmo, animation controls:\n\n", KeyPage::Animation),
      kFormatsPage,
  };
  return pages;
}
}  // namespace

const char* HelpPage(int page) {
  // Counts from 1, unlike HelpPageText: page 2 is index 1, the keyboard page. The text still has
  // its percent signs doubled, and a number out of range gives an empty text, not null.
  return page >= 1 && page <= kHelpPageCount ? Pages()[page - 1].c_str() : "";
}

void WriteHelpPages(FILE* out) {
  // fputs takes the text literally, so the doubling has to be undone first.
  for (const std::string& page : Pages()) std::fputs(Printed(page).c_str(), out);
}

namespace {
// Runs write on a stream in memory and returns what it wrote, so one function can serve both
// streams and strings. Empty when that stream cannot be opened.
template <class Write>
std::string Captured(Write write) {
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  if (!f) return {};
  write(f);
  // text and size are only settled by a flush or a close, so they are read after this. The buffer
  // outlives the stream and has to be freed here, once copied.
  std::fclose(f);
  std::string s(text, size);
  std::free(text);
  return s;
}
}  // namespace

std::string HelpPageText(int index) {
  // The array does not check its index itself; valid ones run from 0 to kHelpPageCount - 1.
  if (index < 0 || index >= kHelpPageCount) return {};
  return Printed(Pages()[index]);
}

std::string UsageText(const char* program) {
  // program may be null here as well, since WriteUsage puts in the default name.
  return Captured([program](FILE* f) { WriteUsage(program, f); });
}

void ShowHelpPages() {
  // With standard output sent to a file or a pipe, no pager is started and the pages are written
  // straight out.
  if (isatty(STDOUT_FILENO)) {
    const char* pager = std::getenv("PAGER");
    // An empty PAGER counts as unset. The value is run as a shell command line, so it may carry
    // options, as in less -R.
    if (!pager || !*pager) pager = "more";
    std::signal(SIGPIPE, SIG_IGN);  // leaving the pager early is no failure
    // Null means the shell could not be started; the pages are then printed without a pager below.
    if (FILE* p = OpenShellCommandInput(pager)) {
      WriteHelpPages(p);
      // Closing gives the pager its end of input and waits for it, so the process does not end
      // while the user is still reading. The pager's status is ignored.
      CloseCommandInput(p);
      std::exit(0);
    }
  }
  WriteHelpPages(stdout);
  std::fflush(stdout);
  std::exit(0);
}
