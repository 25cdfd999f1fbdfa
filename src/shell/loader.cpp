#include "shell/loader.h"
#include "shell/stored_bits.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/process.h"
#include "shell/frames.h"
#include "shell/identify.h"
#include "shell/json_output.h"
#include "shell/options.h"
#include "shell/sound_description.h"
#include "viewer/sequence_setup.h"
#include "viewer/viewmodes.h"
#include "viewer/viewstate.h"
#include "viewer/window/viewer_host.h"

LoaderState gLoader;
LoaderHooks gLoaderHooks;

namespace {
// The geometry works from the view state and the options as they are when a tile is placed.
void SettleFromViewState(ImageReader* reader) {
  const ViewState& v = viewState;
  reader->geometryInputs = GeometryInputs{v.zoom,
                                          v.shrink,
                                          v.marginX,
                                          v.marginY,
                                          gOptions.sequenceMode != 0,
                                          gOptions.fullResolution != 0,
                                          gOptions.demo != 0};
  settleGeometry(reader);
}
}  // namespace

ImageReader& LoaderReader() {
  static ImageReader reader = [] {
    ImageReader r;
    r.settle = SettleFromViewState;
    r.image.viewOrder = true;    // the viewer takes the picture as it is at the form's end
    r.image.limitPlaced = true;  // the viewer keeps pictures only as placed
    r.geometryHooks.setMargins = SetViewMargins;
    r.geometryHooks.setScroll = SetViewScroll;
    r.geometryHooks.freeDerivedPicture = ReleaseViewPictures;
    return r;
  }();
  return reader;
}

namespace {

// The stream of the parse in progress and what happened to it for the viewer.
struct ParseStream {
  FILE* stream = nullptr;
  std::string path;   // file OpenImageFile opened, for re-attaching
  bool dead = false;  // closed already: neither read nor close it again
  bool endAfterViewer = false;
};
ParseStream gParse;
std::string gConverterPath;  // path behind converterStream
std::string gForeignPath;    // the file of the last load when an input converter read it

// A load error also for the window, when standard error is not a terminal.
static void NoteLoadError(const std::string& label, const std::string& text) {
  if (isatty(STDERR_FILENO)) return;
  gLoader.unseenError = std::string(iffBaseName(label.c_str())) + ": " + text;
  if (gLoader.runErrors.size() < 50) gLoader.runErrors.push_back(gLoader.unseenError);
}

static void NoteLoadError(const std::string& label, int code) {
  char text[IFF_ERROR_TEXT_SIZE];
  NoteLoadError(label, iffErrorText(code, text));
}

constexpr int32_t kCIMG = iffId("CIMG");
constexpr int32_t kTBMP = iffId("TBMP");

std::vector<std::string> SplitWords(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\t') ++j;
    if (j > i) words.push_back(text.substr(i, j - i));
    i = j;
  }
  return words;
}

// Starts a helper program without a shell; a missing one gives an empty
// stream, so the parse reports the failure in the library's words.
FILE* StartHelper(std::vector<std::string> argv, const std::string& label) {
  std::string program = FindProgram(argv[0]);
  FILE* f = nullptr;
  if (!program.empty()) {
    argv[0] = program;
    f = SpawnReaderKeepingErrors(argv);
  }
  if (!f) {
    std::fprintf(stderr, "%s: cannot start %s\n", iffBaseName(label.c_str()), argv[0].c_str());
    f = EmptyStream();
  }
  return f;
}

// The converter a file's kind calls for, its program still to be found; empty for native files.
std::vector<std::string> ConverterArguments(ImageKind kind, const std::string& path) {
  if (ReadsNatively(kind)) return {};
  if (ForPictrans(kind)) return {"pictrans", "-s", "-B", path, "stdout"};
  return {"rendex", path};
}

// Absolute folder of a file name.
std::string FolderOf(const std::string& name) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(name, ec);
  return ec ? std::string() : p.parent_path().string();
}

bool DepthSkipped(const IffFile* level) {
  return static_cast<uint32_t>(level->depth) >= static_cast<uint32_t>(gOptions.depthLimit);
}

FILE* OpenStdin() {
  int fd = dup(STDIN_FILENO);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "rb");
  if (!f) close(fd);
  return f;
}

// Opens one frame of the animation `name`; null when it is missing.
FILE* OpenFrame(const std::string& name) {
  const FrameSequence& fs = gFrameSequence;
  if (gOptions.singleFileAnimation) {
    SetWantedForm(fs.current);
    if (gLoader.openStream) {
      // A converter's output cannot be rewound: start it again.
      if (!IsCommandStream(gLoader.openStream) && std::fseek(gLoader.openStream, 0, SEEK_SET) == 0)
        return gLoader.openStream;
      CloseStream(gLoader.openStream);
      gLoader.openStream = nullptr;
    }
    gLoader.openStream = OpenImageFile(name);
    return gLoader.openStream;
  }
  gLoader.openStream = OpenImageFile(BuildFrameName(name, fs.current));
  return gLoader.openStream;
}

}  // namespace

int AnalyseChunk(IffFile* level) {
  AnalyserSettings& a = LoaderReader().settings;
  a.verbose = gOptions.verbose != 0;
  a.display = gOptions.display != 0;
  a.analyse = gOptions.analyse != 0;
  a.entropy = gOptions.entropy != 0;
  a.loadZ = gOptions.loadZ != 0;
  a.reloadQuiet = gLoader.reloadQuiet != 0;
  a.formCounter = gFrameSequence.formCounter;
  a.wantedForm = gFrameSequence.wantedForm;
  return chunkHandler(&LoaderReader(), level);
}

void InstallDecodeLookups(bool on) {
  ImageFile& image = LoaderReader().image;
  for (int slot = 0; slot < 4; ++slot)
    image.slotLookup[slot] = on ? lookupTables.table[slot] : nullptr;
}

void ForgetOpenStream() {
  if (gLoader.openStream) {
    if (gLoader.openStream == gLoader.converterStream) gLoader.converterStream = nullptr;
    CloseStream(gLoader.openStream);
    gLoader.openStream = nullptr;
  }
}

void TraceChunk(const IffFile* level, bool newline) {
  if (!gOptions.verbose) return;
  traceBlock(level, newline);
  if (DescriptionObserver* o = LoaderReader().settings.observer) o->block(*level);
}

constexpr size_t kWholeReadBuffer = size_t(256) << 10;

FILE* OpenImageFile(const std::string& name) {
  gLoader.converterStream = nullptr;
  FILE* f = nullptr;
  std::string path;
  size_t hit = 0;
  int failure = ENOENT;  // the most telling reason: a name that exists but cannot be read
  ImageKind kind = ImageKind::Unreadable;
  for (; hit < gSearchPrefixes.entry.size(); ++hit) {
    path = gSearchPrefixes.entry[hit] + name;
    // Opened first and its first bytes read in place: one lookup of the name per file, and a
    // folder known by the read it refuses.
    struct stat st;
    // A picture read whole takes a few reads of the file through a large buffer; a
    // description only reads headers and seeks over the rest.
    f = gOptions.display || gOptions.verify ? OpenFileBuffered(path.c_str(), kWholeReadBuffer)
                                            : std::fopen(path.c_str(), "rb");
    const int openErrno = errno;
    int readError = 0;
    if (f) kind = IdentifyImageStream(f, path, &readError);
    const bool folder =
        f ? readError == EISDIR : stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (folder) {
      if (f) CloseStream(f);
      f = nullptr;
      if (failure == ENOENT) failure = EISDIR;  // opens, but is no image
      continue;
    }
    if (f) break;
    if (failure == ENOENT) failure = openErrno;
  }
  if (!f) {
    errno = failure;
    return nullptr;
  }
  if (hit != 0) std::swap(gSearchPrefixes.entry[0], gSearchPrefixes.entry[hit]);

  // Described, not loaded: a WAVE file is no image (only the foreign kinds need the look).
  if (kind == ImageKind::Foreign && !gOptions.display && !gStart.isAnimation && StartsAsWave(f)) {
    // A WAVE file whose header cannot be read is still no image: its reason, not a converter's.
    if (!DescribeWaveFile(path.c_str(), &gLoader.soundIncomplete))
      gLoader.soundBroken = BrokenWaveReason(path.c_str());
    CloseStream(f);
    gLoader.soundDescribed = true;
    errno = 0;
    return nullptr;
  }
  // For the window, a sound file is no picture: said so, not in an image reader's words.
  if (gOptions.display && !gStart.isAnimation &&
      (kind == ImageKind::Foreign || kind == ImageKind::OtherIffGroup)) {
    unsigned char head[12];
    const ssize_t n = pread(fileno(f), head, sizeof head, 0);
    if (const char* sound = SoundFormatOf(head, n > 0 ? size_t(n) : 0)) {
      CloseStream(f);
      gLoader.soundRefused = sound;
      errno = 0;
      return nullptr;
    }
  }
  std::vector<std::string> converter = ConverterArguments(kind, path);
  if (!converter.empty()) {
    CloseStream(f);
    f = StartHelper(std::move(converter), path);
    gLoader.streamIsPipe = 1;
    gForeignPath = path;
  }
  gLoader.converterStream = f;
  gConverterPath = path;
  return f;
}

std::vector<std::string> ConverterCommand(const std::string& path) {
  std::vector<std::string> argv = ConverterArguments(IdentifyImageFile(path), path);
  if (!argv.empty()) argv[0] = FindProgram(argv[0]);
  return argv;
}

int LoadImage(const char* name) {
  LoaderState& L = gLoader;
  const FrameSequence& fs = gFrameSequence;
  L.streamIsPipe = 0;
  L.soundDescribed = false;
  L.soundRefused = nullptr;
  L.soundIncomplete = false;
  L.soundBroken.clear();
  L.shownThisLoad = false;
  L.imageIncomplete = false;
  gForeignPath.clear();
  LoaderReader().headerSeen = false;

  FILE* stream = nullptr;
  std::string label;
  if (name && std::strlen(name) > kMaxNameLength) {
    if (!L.reloadQuiet)
      std::fprintf(stderr, "%.40s...: name longer than %zu characters\n", name, kMaxNameLength);
    if (!L.reloadQuiet)
      NoteLoadError(std::string(name, 40) + "...",
                    "name longer than " + std::to_string(kMaxNameLength) + " characters");
    return IFF_NOT_IFF;
  }
  int savedErrno = 0;
  if (gStart.isAnimation && name && !std::strstr(name, "pipe:")) {
    stream = OpenFrame(name);
    savedErrno = errno;
    if (!stream && !L.frameLoaded) {
      if (gOptions.singleFileAnimation || !gOptions.skipMissingFirst) {
        std::fprintf(stderr, "animation %s not found\n", name);
        NoteLoadError(name, "animation not found");
        return IFF_NOT_IFF;
      }
      while (!stream && fs.current + int64_t(fs.step) <= fs.end) {
        SetCurrentFrame(fs.current + fs.step);
        stream = L.openStream = OpenImageFile(BuildFrameName(name, fs.current));
      }
    }
    L.currentImageName = name;
    label = name;
  } else if (gOptions.testMode) {
    const char* command = std::getenv("PIXMOTEST");
    std::vector<std::string> argv = SplitWords(command && *command ? command : "samplegen");
    label = name ? name : "Pipe";
    stream = argv.empty() ? EmptyStream() : StartHelper(argv, label);
    L.streamIsPipe = 1;
  } else if (!name) {
    stream = OpenStdin();
    savedErrno = errno;
    label = "stdin";
  } else if (!std::strncmp(name, "pipe:", 5)) {
    setenv("FRAME", std::to_string(fs.current).c_str(), 1);
    stream = OpenShellCommandOutput(name + 5);
    savedErrno = errno;
    L.currentImageName = name;
    label = "Piped Cmd";
    L.streamIsPipe = 1;
  } else {
    stream = OpenImageFile(name);
    savedErrno = errno;
    L.currentImageName = name;
    label = name;
    // The current folder stays: later relative names keep their meaning.
    if (gLoaderHooks.saveLastFolder)
      gLoaderHooks.saveLastFolder(FolderOf(stream ? gConverterPath : name));
  }

  if (!stream && L.soundRefused) {
    const std::string why = std::string("a sound file (") + L.soundRefused + "), not an image";
    if (!L.reloadQuiet) {
      std::fprintf(stderr, "%s : %s\n", iffBaseName(label.c_str()), why.c_str());
      NoteLoadError(label, why);
    }
    return IFF_NOT_IFF;
  }
  if (!stream && L.soundDescribed) {
    if (!L.soundBroken.empty()) {
      L.converterReason = L.soundBroken;
      if (!L.reloadQuiet) {
        std::fprintf(stderr, "%s : %s\n", iffBaseName(label.c_str()), L.soundBroken.c_str());
        NoteLoadError(label, L.soundBroken);
      }
      return IFF_BAD_FILE;
    }
    if (!L.soundIncomplete) return 0;
    // Told as a cut AIFF file is.
    if (!L.reloadQuiet) {
      iffReportError(label.c_str(), IFF_INCOMPLETE);
      NoteLoadError(label, IFF_INCOMPLETE);
    }
    return IFF_INCOMPLETE;
  }
  if (!stream) {
    L.openErrno = savedErrno ? savedErrno : ENOENT;
    if (!L.reloadQuiet && !(gStart.isAnimation && L.frameLoaded)) {
      std::fprintf(stderr, "%s: %s\n", iffBaseName(label.c_str()),
                   std::strerror(savedErrno ? savedErrno : ENOENT));
      NoteLoadError(label, std::strerror(savedErrno ? savedErrno : ENOENT));
    }
    return IFF_NOT_IFF;
  }

  L.frameLoaded = 1;
  L.root = IffFile{};
  L.root.stream = stream;
  L.parseName = label;
  L.root.name = L.parseName.c_str();
  L.root.wait = gOptions.waitForImage;
  L.root.onForm = L.root.onProp = OnImageForm;
  L.root.onCat = L.root.onList = OnImageGroup;
  StartFormCount();
  gParse = ParseStream{};
  gParse.stream = stream;
  gParse.path = stream == L.converterStream ? gConverterPath : std::string();

  int r = iffParseFile(&L.root);
  // A form that ends the parse on purpose (single-file animations) is success.
  if (r == IFF_DONE || r == IFF_END) r = 0;

  bool kept = gOptions.singleFileAnimation && stream == L.openStream;
  const bool fromConverter = !gParse.dead && stream == L.converterStream && IsCommandStream(stream);
  if (!gParse.dead && !kept) CloseStream(stream);
  // A converter explains its failure on its standard error: that reason is the file's error.
  const std::string converterSaid = fromConverter && !kept ? LastCommandErrors() : std::string();
  if (!kept && stream == L.openStream) L.openStream = nullptr;
  if (stream == L.converterStream) L.converterStream = nullptr;
  gParse = ParseStream{};
  L.converterReason =
      r != 0 && !converterSaid.empty() ? converterSaid.substr(0, converterSaid.find('\n')) : "";

  if (!L.reloadQuiet) {
    if (gOptions.verbose) std::fputc('\n', stdout);
    std::fflush(stdout);
    if (r != 0 && !converterSaid.empty()) {
      std::string reason = converterSaid.substr(0, converterSaid.find('\n'));
      std::fprintf(stderr, "%s : %s\n", iffBaseName(label.c_str()), reason.c_str());
      if (!L.shownThisLoad) NoteLoadError(label, reason);
    } else if (r != 0) {
      iffReportError(label.c_str(), r);
      if (!L.shownThisLoad) NoteLoadError(label, r);
    } else if (!converterSaid.empty()) {
      std::fputs(converterSaid.c_str(), stderr);
    }
  }
  return r;
}

int ReloadFrame(int32_t frame) {
  int32_t savedQuiet = gLoader.reloadQuiet;
  gLoader.reloadQuiet = 1;
  SetCurrentFrame(frame);
  // One file per frame holds its image in the first form.
  SetWantedForm(gOptions.singleFileAnimation ? frame : 1);
  int r = LoadImage(gLoader.currentImageName.c_str());
  gLoader.reloadQuiet = savedQuiet;
  return r;
}

int OnImageGroup(IffFile* level) {
  if (!gLoader.reloadQuiet) TraceChunk(level, true);
  if (DepthSkipped(level)) return IFF_IGNORED;
  return iffParseGroupDefault(level);
}

// Hands a decoded image to the viewer; the source is let go meanwhile.
static void ShowDecodedImage() {
  LoaderState& L = gLoader;
  if (gOptions.sequenceMode && L.imageShownOnce) L.sequenceAdvance = 1;
  L.imageShownOnce = 1;
  L.imagesViewed += 1;

  FILE* source = L.converterStream;
  bool detached = false;
  long offset = 0;
  if (source && !(gOptions.singleFileAnimation && source == L.openStream)) {
    bool command = IsCommandStream(source);
    offset = command ? 0 : std::ftell(source);
    bool reattach = !command && source == gParse.stream && !gParse.path.empty() && offset >= 0;
    if (!DetachStream(source)) {
      if (source == gParse.stream) gParse.dead = true;
    } else {
      detached = reattach;
    }
    if (source == gParse.stream && !reattach) gParse.endAfterViewer = true;
    L.converterStream = nullptr;
  }

  if (gLoaderHooks.runViewer) gLoaderHooks.runViewer();
  // Shown in that window's message bar.
  L.unseenError.clear();
  L.shownThisLoad = true;

  if (detached && !ReattachStream(source, gParse.path, offset)) {
    gParse.dead = true;
    gParse.endAfterViewer = true;
  }
  if (!gOptions.sequenceMode)
    imgFreePicture(&LoaderReader().picture);
  else
    LoaderReader().headerSeen = false;
}

int OnImageForm(IffFile* level) {
  LoaderState& L = gLoader;
  const bool quiet = L.reloadQuiet != 0;
  if (!quiet) TraceChunk(level, true);
  if (level->groupType == kTBMP && !gOptions.display && !gOptions.analyse) return IFF_IGNORED;
  const bool image = level->groupType == kCIMG;
  if (image) {
    const int32_t form = CountForm();
    if (!quiet && !gOptions.singleFileAnimation)
      SetWantedForm(form);
    else if (gFrameSequence.wantedForm != form)
      return IFF_IGNORED;
  }
  if (DepthSkipped(level)) return IFF_IGNORED;

  IffFile child;
  int r = iffEnterGroup(level, &child);
  if (r < 0) return r;
  const bool wait = gOptions.waitForImage != 0;
  do {
    r = iffParseBlock(&child);
    if (r > 0) {
      if (gLoaderHooks.chunkHandler) {
        r = gLoaderHooks.chunkHandler(&child);
        while (wait && r == IFF_INCOMPLETE) r = gLoaderHooks.chunkHandler(&child);
      } else {
        if (!quiet) TraceChunk(&child, true);
        r = 0;
      }
    }
  } while (r >= 0 || (wait && r == IFF_INCOMPLETE));
  iffLeaveGroup(&child);

  // At the end of the image form, not of the tile form inside it: the viewer uses the
  // image's name before it is forgotten. Re-read frames keep the tile buffers for the next.
  if (image) {
    ImageReader& reader = LoaderReader();
    // Anything but the form's own end (a file cut short, a damaged chunk) leaves the picture
    // partly decoded: the viewer's title says so.
    gLoader.imageIncomplete = r != IFF_END && r != IFF_DONE;
    if (gLoader.imageIncomplete && !quiet) NoteLoadError(gLoader.parseName, r);
    const bool ready = imgEndForm(&reader, quiet);
    if (!quiet && ready && gOptions.display) ShowDecodedImage();
    if (std::unique_ptr<EntropyHistogram> histogram = std::move(reader.histogram)) {
      if (gLoaderHooks.showEntropyHistogram)
        gLoaderHooks.showEntropyHistogram(std::move(histogram));
    }
    reader.nameText.clear();
    reader.nameSeen = false;
  }

  if (r == IFF_END || r == 0) r = gOptions.singleFileAnimation ? IFF_END : 0;
  // The source was let go for the viewer and cannot be read on.
  if ((r == 0 || r == IFF_END) && gParse.endAfterViewer) r = IFF_DONE;
  return r;
}

namespace {

ViewerSettings CurrentViewerSettings() {
  ViewerSettings s;
  s.isAnimation = gStart.isAnimation != 0;
  s.borderOff = gOptions.borderOff != 0;
  s.demo = gOptions.demo != 0;
  s.sequenceMode = gOptions.sequenceMode != 0;
  s.sequenceDelay = gOptions.sequenceDelay;
  s.gamma = gOptions.gamma;
  s.padFrameNumbers = gOptions.padFrameNumbers != 0;
  s.sequenceAdvance = gLoader.sequenceAdvance != 0;
  s.imageName = gLoader.currentImageName;
  s.outputFolder = gSearchPrefixes.entry[0];
  s.streamIsPipe = gLoader.streamIsPipe != 0;
  s.loadZ = gOptions.loadZ != 0;
  s.singleFileAnimation = gOptions.singleFileAnimation != 0;
  s.watch = gOptions.watch != 0;
  s.rangeGiven = gLoader.rangeGiven;
  s.incomplete = gLoader.imageIncomplete;
  s.loadError = gLoader.unseenError;
  s.foreignFile = !gForeignPath.empty();
  if (s.foreignFile) {
    // Read once per file shown.
    static std::string known;
    static int bits = 0;
    if (known != gForeignPath) {
      known = gForeignPath;
      bits = StoredSampleBits(known);
    }
    s.storedBits = bits;
  } else {
    s.storedBits = 8 * (LoaderReader().image.info.depth + 1);
  }
  return s;
}

// The search prefix that found the last frame, and the frame's name (one file holds every
// frame of a single-file animation).
std::string FrameFilePath(int32_t frame) {
  const std::string& name = gLoader.currentImageName;
  return gSearchPrefixes.entry[0] +
         (gOptions.singleFileAnimation ? name : BuildFrameName(name, frame));
}

// The numbers of the shown sequence's frames on disk now, in order: the name's own pattern, or
// NAME.N for a name without one.
std::vector<int32_t> FramesOnDisk() {
  const std::string& name = gLoader.currentImageName;
  if (gOptions.singleFileAnimation || name.empty()) return {};
  SequenceListing listing;
  if (!ListSequence(IsFramePattern(name) ? name : name + ".", listing)) return {};
  return listing.numbers;
}

// rendex names the layers of the shown foreign file, one a line, the name first; asked once
// per file.
std::vector<std::string> LayersOfShownFile() {
  static std::string known;
  static std::vector<std::string> layers;
  if (gForeignPath.empty()) return {};
  if (known == gForeignPath) return layers;
  known = gForeignPath;
  layers.clear();
  const std::string program = FindProgram("rendex");
  if (program.empty()) return layers;
  FILE* f = SpawnReaderKeepingErrors({program, "--list", known});
  if (!f) return layers;
  char line[4096];
  while (std::fgets(line, sizeof line, f)) {
    std::string name = line;
    name = name.substr(0, name.find_first_of(" \n"));
    if (!name.empty()) layers.push_back(name);
  }
  CloseStream(f);
  return layers;
}

int ReloadStillImage() {
  const int32_t savedQuiet = gLoader.reloadQuiet;
  gLoader.reloadQuiet = 1;
  const int r = LoadImage(gLoader.currentImageName.c_str());
  gLoader.reloadQuiet = savedQuiet;
  return r;
}

}  // namespace

ViewerHost LoaderViewerHost() {
  ViewerHost h;
  h.reader = &LoaderReader();
  h.settings = CurrentViewerSettings;
  h.framePath = FrameFilePath;
  h.framesOnDisk = FramesOnDisk;
  h.reloadFrame = ReloadFrame;
  h.reloadImage = ReloadStillImage;
  h.decodeWithLookups = InstallDecodeLookups;
  h.frameCommand = ConverterCommand;
  h.layersOfShownFile = LayersOfShownFile;
  return h;
}
