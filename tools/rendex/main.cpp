// rendex: the everyday input converter. Reads a common image file with a small reader of its
// own and writes it as a native image stream on the standard output; a file none of its
// readers takes is handed to pictrans, which writes the same stream.
//   rendex [--layer NAME] [--transform srgb|raw|ocio] [--exposure STOPS]
//          [--ocio-view DISPLAY/VIEW] PATH
//   rendex --list PATH        one line per layer of an OpenEXR file: its name, its channels
// The look options default to PIXMO_LAYER, PIXMO_TRANSFORM, PIXMO_EXPOSURE and PIXMO_OCIO_VIEW.
// PIXMO_CONVERTER_THREADS=N bounds the threads a decoder may use (pixmo's read-ahead sets it).
// Status: 0 done, 1 failed, 2 usage, 3 the file ends before its pixels do.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/guard.h"
#include "common/input_check.h"
#include "common/native_out.h"
#include "common/program_info.h"
#include "platform/process.h"
#include "readers.h"

using namespace pixmo::tools;

namespace {

constexpr int kTruncated = 3;

int handOver(const char* path, const Look& look) {
  std::string program = FindProgram("pictrans");
  if (program.empty()) {
    fprintf(stderr, "rendex: %s: unknown image format, and pictrans was not found\n", path);
    return 1;
  }
  fflush(stdout);
  std::vector<std::string> args = {"pictrans", "-s", "-B"};
  if (!look.layer.empty()) args.insert(args.end(), {"--layer", look.layer});
  args.insert(args.end(), {"--transform", transformName(look.transform)});
  char stops[32];
  snprintf(stops, sizeof stops, "%g", look.exposure);
  args.insert(args.end(), {"--exposure", stops});
  if (!look.ocioView.empty()) args.insert(args.end(), {"--ocio-view", look.ocioView});
  args.insert(args.end(), {"--", path, "stdout"});
  ExecProgram(program, args);
  fprintf(stderr, "rendex: cannot start %s: %s\n", program.c_str(), strerror(errno));
  return 1;
}

int list(const char* path) {
  uint8_t head[4] = {};
  if (FILE* f = fopen(path, "rb")) {
    const size_t n = fread(head, 1, sizeof head, f);
    fclose(f);
    if (!identifyExr(path, head, n)) return 0;  // one picture, no layers to name
  } else {
    fprintf(stderr, "rendex: %s: %s\n", path, strerror(errno));
    return 1;
  }
  std::string lines, error;
  if (!listExrLayers(path, lines, error)) {
    fprintf(stderr, "rendex: %s: %s\n", path, error.c_str());
    return 1;
  }
  fputs(lines.c_str(), stdout);
  return 0;
}

int convert(const char* path, const Look& look) {
  std::string error;
  if (!looksLikeImageFile(path, error)) {
    fprintf(stderr, "rendex: %s: %s\n", path, error.c_str());
    return 1;
  }
  uint8_t head[16] = {};
  size_t length = 0;
  if (FILE* f = fopen(path, "rb")) {
    length = fread(head, 1, sizeof head, f);
    fclose(f);
  } else {
    fprintf(stderr, "rendex: %s: %s\n", path, strerror(errno));
    return 1;
  }

  for (const Reader* reader = kReaders; reader->name; ++reader) {
    if (!reader->identify(path, head, length)) continue;
    Raster raster;
    ReadContext context;
    context.look = look;
    // Readers whose rows come in order hand them straight on to the stream: the picture is
    // never held whole. The others hold it and it is written once read.
    NativeRowWriter rows{NativeOptions{}, &context.notes};
    raster.sink = &rows;
    error.clear();
    ReadResult r = reader->read(path, context, raster, error);
    if (r == ReadResult::Unsupported) return handOver(path, look);
    if (r == ReadResult::Truncated) {
      fprintf(stderr, "rendex: %s: file ends early: %s\n", path, error.c_str());
      return kTruncated;
    }
    if (r == ReadResult::Failed) {
      fprintf(stderr, "rendex: %s: %s\n", path, error.c_str());
      return 1;
    }
    if (raster.sink) {
      if (!rows.finish(error)) {
        fprintf(stderr, "rendex: stdout: %s\n", error.c_str());
        return 1;
      }
      return 0;
    }
    NativeOptions options;
    if (context.notes.empty()) context.notes.push_back(std::string("source: ") + reader->name);
    options.annotations = context.notes;
    if (!writeNative(nullptr, raster, error, options)) {
      fprintf(stderr, "rendex: stdout: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  return handOver(path, look);
}

void usageTo(FILE* to) {
  fprintf(to,
          "usage: rendex [--layer NAME] [--transform srgb|raw|ocio] [--exposure STOPS] "
          "[--ocio-view DISPLAY/VIEW] image > image.iff\n"
          "       rendex --list image\n"
          "Writes a picture file (OpenEXR, TIFF, PNG, JPEG, BMP, TGA, GIF, PSD, HDR, PNM,\n"
          "Softimage PIC) as a native image stream on the standard output; other files go\n"
          "to pictrans. --list names the layers of a multi-layer file.\n");
}

int usage() {
  usageTo(stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (HelpOrVersion(argc, argv, "rendex", usageTo)) return 0;
  Look look;
  std::string error;
  if (!look.fromEnvironment(error)) {
    fprintf(stderr, "rendex: %s\n", error.c_str());
    return 2;
  }
  const char* path = nullptr;
  bool listing = false;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--list")) {
      listing = true;
      continue;
    }
    if (!strcmp(argv[i], "--") && i + 2 == argc) {
      path = argv[++i];
      break;
    }
    const int taken = look.option(argv[i], i + 1 < argc ? argv[i + 1] : nullptr, error);
    if (taken < 0) {
      fprintf(stderr, "rendex: %s\n", error.c_str());
      return 2;
    }
    if (taken > 0) {
      ++i;
      continue;
    }
    if (path) return usage();
    path = argv[i];
  }
  if (!path) return usage();
  capAddressSpace();
  if (listing) return guarded("rendex", path, [&] { return list(path); });
  return guarded("rendex", path, [&] { return convert(path, look); });
}
