// TIFF through libtiff. Strip-organised grey or RGB images of 8, 16 or 32-bit float samples
// are read line by line and reduced by our own loop; every other layout (tiles, palettes,
// separate planes, CMYK, YCbCr, ...) goes through libtiff's own RGBA conversion.
#include <sys/stat.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <vector>

#include "readers.h"

namespace pixmo::tools {

bool identifyTiff(const char*, const uint8_t* h, size_t n) {
  return n >= 4 && ((h[0] == 'I' && h[1] == 'I' && h[2] == 42 && h[3] == 0) ||
                    (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && h[3] == 42) ||
                    (h[0] == 'I' && h[1] == 'I' && h[2] == 43 && h[3] == 0) ||
                    (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && h[3] == 43));
}

namespace {
thread_local std::string* tiffError = nullptr;
void onTiffError(const char*, const char* fmt, va_list ap) {
  char text[512];
  vsnprintf(text, sizeof text, fmt, ap);
  if (tiffError && tiffError->empty()) *tiffError = text;
}

// Lines in order, each handed on once packed; `straighten`: colour multiplied by alpha in the
// file is divided again line by line.
// True when every strip lies inside the file: a file cut short is held whole instead of
// streamed, so that its failure leaves no half stream.
bool stripsInside(TIFF* tif) {
  struct stat st;
  if (fstat(TIFFFileno(tif), &st) != 0) return false;
  uint64_t* offsets = nullptr;
  uint64_t* counts = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) ||
      !TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) || !offsets || !counts)
    return false;
  for (uint32_t i = 0, n = TIFFNumberOfStrips(tif); i < n; ++i)
    if (offsets[i] > uint64_t(st.st_size) || counts[i] > uint64_t(st.st_size) - offsets[i])
      return false;
  return true;
}

bool readScanlines(TIFF* tif, ReadContext& context, Raster& out, int bits, int format, int channels,
                   bool straighten, std::string& error) {
  std::vector<uint8_t> line(TIFFScanlineSize(tif));
  for (uint32_t y = 0; y < out.height; ++y) {
    if (TIFFReadScanline(tif, line.data(), y, 0) < 0) {
      if (error.empty()) error = "cannot read line " + std::to_string(y);
      return false;
    }
    if (bits == 8)
      packRow(line.data(), channels, out.width, out.row(y));
    else if (bits == 16)
      packRow(reinterpret_cast<const uint16_t*>(line.data()), channels, out.width, out.row(y));
    else if (format == SAMPLEFORMAT_IEEEFP &&
             !context.floatRow(reinterpret_cast<const float*>(line.data()), channels, out.width,
                               out.row(y), error))
      return false;
    if (straighten) straightenRow(out.row(y), out.width);
    if (!out.rowDone(y, error)) return false;
  }
  return true;
}
}  // namespace

ReadResult readTiff(const char* path, ReadContext& context, Raster& out, std::string& error) {
  tiffError = &error;
  TIFFSetErrorHandler(onTiffError);
  TIFFSetWarningHandler(nullptr);
  std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path, "r"), TIFFClose);
  if (!tif) {
    if (error.empty()) error = "cannot open";
    return ReadResult::Failed;
  }
  uint32_t w = 0, h = 0;
  uint16_t bits = 1, spp = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG, photo = 0;
  uint16_t extraCount = 0;
  uint16_t* extra = nullptr;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photo))
    photo = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;

  context.notes = {"source: TIFF, " + std::string(format == SAMPLEFORMAT_IEEEFP ? "float, " : "") +
                   std::to_string(bits) + " bits"};
  bool grey = photo == PHOTOMETRIC_MINISBLACK;
  int colourSamples = grey ? 1 : 3;
  out.grey = grey;
  out.hasAlpha = extraCount > 0 && spp > colourSamples;

  bool plain = !TIFFIsTiled(tif.get()) && planar == PLANARCONFIG_CONTIG &&
               (photo == PHOTOMETRIC_MINISBLACK || photo == PHOTOMETRIC_RGB) &&
               spp >= colourSamples &&
               ((format == SAMPLEFORMAT_UINT && (bits == 8 || bits == 16)) ||
                (format == SAMPLEFORMAT_IEEEFP && bits == 32));
  if (plain) {
    // Lines with samples beyond colour and alpha take the general path.
    int used = colourSamples + (out.hasAlpha ? 1 : 0);
    if (used == int(spp)) {
      if (!(stripsInside(tif.get()) ? out.stream(w, h, error) : out.allocate(w, h, error)))
        return ReadResult::Failed;
      const bool associated = out.hasAlpha && extra && extra[0] == EXTRASAMPLE_ASSOCALPHA;
      if (!readScanlines(tif.get(), context, out, bits, format, spp, associated, error))
        return ReadResult::Failed;
      return ReadResult::Ok;
    }
  }

  out.grey = false;  // the RGBA conversion always gives colour
  if (!out.allocate(w, h, error)) return ReadResult::Failed;
  std::vector<uint32_t, LazyZero<uint32_t>> pixels(size_t(w) * h);
  if (!TIFFReadRGBAImageOriented(tif.get(), w, h, pixels.data(), ORIENTATION_TOPLEFT, 0)) {
    if (error.empty()) error = "cannot convert this TIFF layout";
    return ReadResult::Unsupported;
  }
  for (size_t i = 0; i < pixels.size(); ++i) {
    uint32_t p = pixels[i];
    uint8_t* d = out.rgba.data() + i * 4;
    d[0] = TIFFGetR(p);
    d[1] = TIFFGetG(p);
    d[2] = TIFFGetB(p);
    d[3] = out.hasAlpha ? TIFFGetA(p) : 255;
  }
  // The RGBA conversion hands colour out multiplied by alpha, whatever the file held.
  if (out.hasAlpha) straightenColour(out);
  return ReadResult::Ok;
}

}  // namespace pixmo::tools
