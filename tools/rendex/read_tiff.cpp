// TIFF through libtiff. Grey or RGB images of 8, 16 or 32-bit float samples, with or without
// alpha, are read a line at a time whatever their layout (strips or tiles, one plane or a plane
// per sample) and reduced by our own loop, so colour under unassociated alpha stays as stored;
// every other layout (palettes, CMYK, YCbCr, fewer bits, ...) goes through libtiff's own RGBA
// conversion.
#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

// True when every strip (or tile) lies inside the file: a file cut short is held whole instead
// of streamed, so that its failure leaves no half stream, and its failure is its end.
bool blocksInside(TIFF* tif) {
  struct stat st;
  if (fstat(TIFFFileno(tif), &st) != 0) return false;
  const bool tiled = TIFFIsTiled(tif);
  uint64_t* offsets = nullptr;
  uint64_t* counts = nullptr;
  if (!TIFFGetField(tif, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) ||
      !TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) ||
      !offsets || !counts)
    return false;
  const uint32_t n = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  for (uint32_t i = 0; i < n; ++i)
    if (offsets[i] > uint64_t(st.st_size) || counts[i] > uint64_t(st.st_size) - offsets[i])
      return false;
  return true;
}

// True when the file ends before its first directory does (writers often put it last).
bool directoryCut(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  uint8_t h[16] = {};
  const size_t n = fread(h, 1, sizeof h, f);
  struct stat st;
  const bool sized = fstat(fileno(f), &st) == 0;
  const bool big = h[0] == 'M' ? h[3] == 43 : h[2] == 43;
  auto number = [&](const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint64_t(p[h[0] == 'M' ? bytes - 1 - i : i]) << (8 * i);
    return v;
  };
  const uint64_t size = sized ? uint64_t(st.st_size) : 0;
  bool cut = n < (big ? 16u : 8u);
  if (!cut && sized) {
    const uint64_t at = big ? number(h + 8, 8) : number(h + 4, 4);
    uint8_t c[8] = {};
    const int countBytes = big ? 8 : 2;
    cut = at + countBytes > size;
    if (!cut && fseeko(f, off_t(at), SEEK_SET) == 0 &&
        fread(c, 1, size_t(countBytes), f) == size_t(countBytes))
      cut = at + countBytes + number(c, countBytes) * (big ? 20 : 12) > size;
  }
  fclose(f);
  return cut;
}

// Lines of samples as a contiguous strip holds them (a pixel's samples together), from strips
// or tiles of one plane or of a plane a sample; tiles are read a row of tiles at a time.
class LineSource {
 public:
  LineSource(TIFF* tif, uint32_t w, uint32_t h, int spp, int bytes)
      : tif_(tif), w_(w), h_(h), spp_(spp), bytes_(bytes) {}
  bool start(std::string& error) {
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif_, TIFFTAG_PLANARCONFIG, &planar);
    separate_ = planar == PLANARCONFIG_SEPARATE && spp_ > 1;
    tiled_ = TIFFIsTiled(tif_);
    const uint64_t pixel = uint64_t(spp_) * bytes_;
    line_.resize(size_t(w_ * pixel));
    if (!tiled_) {
      const tmsize_t scan = TIFFScanlineSize(tif_);
      const uint64_t want = separate_ ? uint64_t(w_) * bytes_ : w_ * pixel;
      if (scan <= 0 || uint64_t(scan) < want) {
        error = "lines shorter than their samples";
        return false;
      }
      if (!separate_) {
        line_.resize(size_t(scan));
        return true;
      }
      // A plane's strips are decoded whole: compressed ones cannot be read a line at a time
      // across planes.
      uint32_t rows = 0;
      TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &rows);
      rowsPerStrip_ = std::min(std::max<uint32_t>(rows, 1), h_);
      const tmsize_t strip = TIFFStripSize(tif_);
      if (strip <= 0 || uint64_t(strip) < uint64_t(rowsPerStrip_) * w_ * bytes_ ||
          uint64_t(strip) * spp_ > (uint64_t(1) << 30)) {
        error = "strips of " + std::to_string(rowsPerStrip_) + " lines are out of range";
        return false;
      }
      plane_.resize(size_t(strip) * spp_);
      return true;
    }
    TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &tw_);
    TIFFGetField(tif_, TIFFTAG_TILELENGTH, &th_);
    const uint64_t tileBytes = uint64_t(tw_) * th_ * (separate_ ? bytes_ : pixel);
    const tmsize_t size = TIFFTileSize(tif_);
    if (tw_ == 0 || th_ == 0 || size <= 0 || uint64_t(size) < tileBytes ||
        uint64_t(th_) * w_ * pixel > (uint64_t(1) << 30)) {
      error = "tiles of " + std::to_string(tw_) + "x" + std::to_string(th_) +
              " pixels are out of range";
      return false;
    }
    tile_.resize(size_t(size));
    band_.resize(size_t(uint64_t(th_) * w_ * pixel));
    return true;
  }
  // Line y, y increasing; null with `error` set when it cannot be read.
  uint8_t* line(uint32_t y, std::string& error) {
    if (tiled_) return tileLine(y, error);
    if (!separate_) {
      if (TIFFReadScanline(tif_, line_.data(), y, 0) < 0) return failed(y, error);
      return line_.data();
    }
    const size_t stripBytes = plane_.size() / size_t(spp_);
    const uint32_t top = y - y % rowsPerStrip_;
    if (top != bandTop_) {
      for (int s = 0; s < spp_; ++s)
        if (TIFFReadEncodedStrip(tif_, TIFFComputeStrip(tif_, top, uint16_t(s)),
                                 &plane_[size_t(s) * stripBytes], tmsize_t(stripBytes)) < 0)
          return failed(y, error);
      bandTop_ = top;
    }
    const size_t at = size_t(y - top) * w_ * bytes_;
    for (int s = 0; s < spp_; ++s) {
      const uint8_t* src = &plane_[size_t(s) * stripBytes + at];
      for (uint32_t x = 0; x < w_; ++x)
        std::memcpy(&line_[(size_t(x) * spp_ + s) * bytes_], src + size_t(x) * bytes_,
                    size_t(bytes_));
    }
    return line_.data();
  }

 private:
  uint8_t* failed(uint32_t y, std::string& error) {
    if (error.empty()) error = "cannot read line " + std::to_string(y);
    return nullptr;
  }
  uint8_t* tileLine(uint32_t y, std::string& error) {
    const size_t pixel = size_t(spp_) * bytes_;
    const uint32_t top = y - y % th_;
    if (top != bandTop_) {
      const uint32_t rows = std::min(th_, h_ - top);
      for (uint32_t x0 = 0; x0 < w_; x0 += tw_) {
        const uint32_t cols = std::min(tw_, w_ - x0);
        for (int s = 0; s < (separate_ ? spp_ : 1); ++s) {
          if (TIFFReadTile(tif_, tile_.data(), x0, top, 0, uint16_t(s)) < 0) {
            if (error.empty())
              error = "cannot read the tile at " + std::to_string(x0) + "," + std::to_string(top);
            return nullptr;
          }
          for (uint32_t r = 0; r < rows; ++r) {
            uint8_t* dst = &band_[(size_t(r) * w_ + x0) * pixel];
            if (!separate_) {
              std::memcpy(dst, &tile_[size_t(r) * tw_ * pixel], cols * pixel);
              continue;
            }
            const uint8_t* src = &tile_[size_t(r) * tw_ * bytes_];
            for (uint32_t x = 0; x < cols; ++x)
              std::memcpy(dst + x * pixel + size_t(s) * bytes_, src + size_t(x) * bytes_,
                          size_t(bytes_));
          }
        }
      }
      bandTop_ = top;
    }
    return &band_[size_t(y - top) * w_ * pixel];
  }
  TIFF* tif_;
  uint32_t w_, h_, tw_ = 0, th_ = 0, rowsPerStrip_ = 1, bandTop_ = UINT32_MAX;
  int spp_, bytes_;
  bool separate_ = false, tiled_ = false;
  std::vector<uint8_t> line_, plane_, tile_, band_;
};

// Colour multiplied by alpha divided again while it still has 16 bits: at 8 bits a faint
// pixel would lose most of its colour.
void straighten16(uint16_t* p, int channels, uint32_t width) {
  const int alpha = channels - 1;
  for (uint32_t x = 0; x < width; ++x, p += channels) {
    const uint32_t a = p[alpha];
    if (a == 0 || a == 65535) continue;
    for (int c = 0; c < alpha; ++c) {
      const uint32_t v = (uint32_t(p[c]) * 65535u + a / 2) / a;
      p[c] = uint16_t(v > 65535 ? 65535 : v);
    }
  }
}

bool readLines(LineSource& lines, ReadContext& context, Raster& out, int bits, int format,
               int channels, bool associated, std::string& error) {
  if (!lines.start(error)) return false;
  for (uint32_t y = 0; y < out.height; ++y) {
    uint8_t* line = lines.line(y, error);
    if (!line) return false;
    if (bits == 8) {
      packRow(line, channels, out.width, out.row(y));
      if (associated) straightenRow(out.row(y), out.width);
    } else if (bits == 16) {
      auto* samples = reinterpret_cast<uint16_t*>(line);
      if (associated) straighten16(samples, channels, out.width);
      packRow(samples, channels, out.width, out.row(y));
    } else if (format == SAMPLEFORMAT_IEEEFP &&
               !context.floatRow(reinterpret_cast<const float*>(line), channels, out.width,
                                 out.row(y), error, associated)) {
      return false;
    }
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
    return directoryCut(path) ? ReadResult::Truncated : ReadResult::Failed;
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

  std::string source = "source: TIFF, " +
                       std::string(format == SAMPLEFORMAT_IEEEFP ? "float, " : "") +
                       std::to_string(bits) + " bits";
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
  if (const TIFFCodec* codec = TIFFFindCODEC(compression))
    source += std::string(", ") + codec->name;
  if (TIFFIsTiled(tif.get())) source += ", tiled";
  if (planar == PLANARCONFIG_SEPARATE && spp > 1) source += ", separate planes";
  // Only the first page is shown: the others are named so they are not taken for missing.
  const tdir_t pages = TIFFNumberOfDirectories(tif.get());
  if (pages > 1) source += ", " + std::to_string(pages) + " pages (the first shown)";
  context.notes = {source};
  bool grey = photo == PHOTOMETRIC_MINISBLACK;
  int colourSamples = grey ? 1 : 3;
  out.grey = grey;
  out.hasAlpha = extraCount > 0 && spp > colourSamples;

  bool plain = (photo == PHOTOMETRIC_MINISBLACK || photo == PHOTOMETRIC_RGB) &&
               spp >= colourSamples &&
               ((format == SAMPLEFORMAT_UINT && (bits == 8 || bits == 16)) ||
                (format == SAMPLEFORMAT_IEEEFP && bits == 32));
  if (plain) {
    // Lines with samples beyond colour and alpha take the general path.
    int used = colourSamples + (out.hasAlpha ? 1 : 0);
    if (used == int(spp)) {
      const bool inside = blocksInside(tif.get());
      if (!(inside ? out.stream(w, h, error) : out.allocate(w, h, error)))
        return ReadResult::Failed;
      const bool associated = out.hasAlpha && extra && extra[0] == EXTRASAMPLE_ASSOCALPHA;
      LineSource lines(tif.get(), w, h, spp, bits / 8);
      if (!readLines(lines, context, out, bits, format, spp, associated, error))
        return inside ? ReadResult::Failed : ReadResult::Truncated;
      return ReadResult::Ok;
    }
  }

  out.grey = false;  // the RGBA conversion always gives colour
  if (!out.allocate(w, h, error)) return ReadResult::Failed;
  std::vector<uint32_t, LazyZero<uint32_t>> pixels(size_t(w) * h);
  if (!TIFFReadRGBAImageOriented(tif.get(), w, h, pixels.data(), ORIENTATION_TOPLEFT, 0)) {
    if (error.empty()) error = "cannot convert this TIFF layout";
    return blocksInside(tif.get()) ? ReadResult::Unsupported : ReadResult::Truncated;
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
