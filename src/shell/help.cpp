#include "shell/help.h"

#include <csignal>
#include <cstdlib>
#include <unistd.h>

#include "platform/process.h"

void WriteUsage(const char* program, FILE* out) {
    std::fprintf(out,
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
        "A name ending with a period is an animation whose range is found on disk.\n"
        "A name \"stdin\" reads the standard input; \"pipe:<command>\" reads a command's output.\n",
        program ? program : "pixmo");
}

void PrintVersion() {
    std::printf("pixmo %s\n", PIXMO_VERSION);
    std::fflush(stdout);
    std::exit(0);
}

void PrintUnknownOption(const char* argument, int status) {
    std::fprintf(stderr, "pixmo: unknown option %s (pixmo --help lists the options)\n", argument);
    std::exit(status);
}

void PrintUsage(const char* program) {
    WriteUsage(program, stderr);
    std::exit(1);
}

static const char* const kPages[kHelpPageCount] = {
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
    "\n"
    "A name ending with a period (image.) makes pixmo find the start, end\n"
    "and step of the animation by itself.\n\n",

    "pixmo, keyboard controls:\n\n"
    "F          : single / double buffer\n"
    "R G B A M  : red, green, blue, alpha (matte) channels, M the matte\n"
    "K          : Cineon conversion (Shift-K)\n"
    "L          : luminance (Shift-L paint lines)\n"
    "Z          : Z-buffer (again: logarithmic)\n"
    "C          : all colour channels\n"
    "N          : bump rendering\n"
    "I          : bump rendering of the image\n"
    "Q / E      : dithering off / on\n"
    "U          : reload the current frame from disk\n"
    "W          : write the image (Shift-W the whole animation)\n"
    "F5         : tracking mode (Shift-F5)\n"
    "F6         : write tracking data (Shift-F6 pan curves)\n"
    "F8         : luminance curve on / off\n"
    "F11        : overwrite mode on / off\n"
    "F12        : show the tiles of the image\n"
    "keypad 1-9 : scroll (Shift, Alt larger steps; Ctrl-5 resets)\n"
    "keypad 0   : zoom out\n"
    "keypad .   : zoom in\n"
    "\n"
    "Keypad \"/\" and \"*\" darken and brighten the bump rendering\n"
    "(Shift, Alt larger steps; Ctrl sets the darkest or brightest).\n\n",

    "\npixmo, mouse controls:\n\n"
    "left button   : changes the current image in animation mode;\n"
    "                with Ctrl, Shift or Alt pans the image\n"
    "middle button : prints the coordinates of the pixel under the cursor\n"
    "                to the standard output\n"
    "right button  : paints the current image plane\n\n",

    "\npixmo, lookup manipulations\n\n"
    "+-   : luminance\n"
    "[]   : gamma\n"
    ";'   : saturation\n"
    "/\\   : offset\n"
    "       steps of 1 %%, Shift 10 %%, Alt 50 %%, Ctrl resets\n"
    "X    : negative, Shift-X reverses the matte\n"
    "D    : resets the lookups\n"
    "P    : prints the values\n"
    "F1..F4 : selects the plane (red, green, blue, all);\n"
    "         with Shift F1..F3 the cyan, magenta, yellow planes\n\n",

    "pixmo, animation controls:\n\n"
    "<>      : play backward / forward (Shift sets the in / out point,\n"
    "          Alt plays once)\n"
    "space   : pause\n"
    "0..9    : step (0 = 10)\n"
    "arrows  : next and previous frame (Ctrl: last and first)\n"
    "S       : swing\n"
    "T       : real time\n"
    "keypad +- : speed\n"
    "dragging with the left button scrubs through the frames\n\n",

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
    "  pixmo -n <start> <end> <step> image.#.rla\n\n",
};

const char* HelpPage(int page) { return page >= 1 && page <= 6 ? kPages[page - 1] : ""; }

void WriteHelpPages(FILE* out) {
    for (const char* page : kPages) std::fprintf(out, page);
}

namespace {
template <class Write>
std::string Captured(Write write) {
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    if (!f) return {};
    write(f);
    std::fclose(f);
    std::string s(text, size);
    std::free(text);
    return s;
}
}  // namespace

std::string HelpPageText(int index) {
    if (index < 0 || index >= kHelpPageCount) return {};
    return Captured([index](FILE* f) { std::fprintf(f, kPages[index]); });
}

std::string UsageText(const char* program) {
    return Captured([program](FILE* f) { WriteUsage(program, f); });
}

void ShowHelpPages() {
    if (isatty(STDOUT_FILENO)) {
        const char* pager = std::getenv("PAGER");
        if (!pager || !*pager) pager = "more";
        std::signal(SIGPIPE, SIG_IGN);  // leaving the pager early is no failure
        if (FILE* p = OpenShellCommandInput(pager)) {
            WriteHelpPages(p);
            CloseCommandInput(p);
            std::exit(0);
        }
    }
    WriteHelpPages(stdout);
    std::fflush(stdout);
    std::exit(0);
}
