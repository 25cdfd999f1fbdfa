// OpenEXR through its own library. A file holds one or more parts (each scan lines or tiles;
// deep parts hold several samples a pixel and are not shown), each part a set of named
// channels of half, float or unsigned-int samples over its data window, which may lie
// anywhere against the display window (the picture the file means). Channels group into layers
// by the prefix before their last dot ("diffuse.R"); in a multi-view file the channels without
// a prefix belong to the first view and the others are prefixed with their view's name.
//
// Every layer is viewable: R, G, B give colour; Y alone grey; Y with RY, BY (sub-sampled
// chroma) colour through the file's chromaticities (OpenEXR's RGBA interface); a layer of
// other channels shows its first three as colour (one as grey). A and Z (or "depth") of the
// layer, else of its part's top level, are the matte and the depth plane. Colour is multiplied
// by the matte in OpenEXR and straight in the native picture, so it is divided here before the
// look (look/look.h) turns it into 8 bits.
//
// The picture is the display window: data is placed at its offset, what the data does not
// cover is black with matte 0, data outside it is cut away. Headers are read and checked by us
// before the library opens the file for pixels, because opening sizes tables from the header.
#include <sched.h>

#include <ImathBox.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputPart.h>
#include <ImfMultiPartInputFile.h>
#include <ImfMultiView.h>
#include <ImfPartType.h>
#include <ImfRgbaFile.h>
#include <ImfStandardAttributes.h>
#include <ImfStdIO.h>
#include <ImfThreading.h>
#include <ImfTileDescription.h>
#include <ImfTiledInputPart.h>
#include <ImfVersion.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "exr_zip.h"
#include "imagefile/image.h"
#include "readers.h"

namespace pixmo::tools {

namespace {

// Parts and offset-table entries beyond these are refused: the library allocates 8 bytes per
// entry while opening, before any pixel is read.
constexpr size_t kMaxParts = 1024;
constexpr uint64_t kMaxChunks = uint64_t(1) << 23;
constexpr int64_t kMaxDataSide = int64_t(1) << 20;

struct Layer {
  std::string name;  // as --layer takes it
  int part = 0;
  std::string prefix;                 // "" for the part's top level, else "diffuse." and the like
  std::vector<std::string> channels;  // without the prefix
  bool has(const char* c) const {
    return std::find(channels.begin(), channels.end(), c) != channels.end();
  }
};

struct ExrFile {
  std::vector<Imf::Header> headers;
  std::vector<Layer> layers;
  bool multiPart = false;
  uint64_t tableStart = 0;  // where the parts' tables of block offsets begin
};

std::string text(int64_t v) { return std::to_string(v); }
std::string windowText(const Imath::Box2i& b) {
  return text(b.min.x) + "," + text(b.min.y) + "-" + text(b.max.x) + "," + text(b.max.y);
}

int usableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return 1;
}

bool isDeep(const Imf::Header& h) {
  return h.hasType() && (h.type() == Imf::DEEPSCANLINE || h.type() == Imf::DEEPTILE);
}

// Offset-table entries the library will allocate for a part, from its header alone.
uint64_t chunksOf(const Imf::Header& h) {
  const Imath::Box2i& dw = h.dataWindow();
  const uint64_t w = uint64_t(int64_t(dw.max.x) - dw.min.x + 1);
  const uint64_t lines = uint64_t(int64_t(dw.max.y) - dw.min.y + 1);
  if (!h.hasTileDescription()) return lines;
  const Imf::TileDescription& t = h.tileDescription();
  const uint64_t tx = (w + t.xSize - 1) / t.xSize, ty = (lines + t.ySize - 1) / t.ySize;
  // Mip levels add a third at most, rip levels three times as much.
  const uint64_t factor = t.mode == Imf::RIPMAP_LEVELS ? 4 : t.mode == Imf::MIPMAP_LEVELS ? 2 : 1;
  return tx * ty * factor;
}

// Reads and checks every header; false with a message when one is beyond the limits.
bool readHeaders(const char* path, ExrFile& file, std::string& error) {
  Imf::StdIFStream stream(path);
  char head[8];
  stream.read(head, 8);
  if (!Imf::isImfMagic(head)) {
    error = "not an OpenEXR file";
    return false;
  }
  int version = 0;
  std::memcpy(&version, head + 4, 4);  // little-endian on disk, as on this machine
  if (!Imf::supportsFlags(Imf::getFlags(version))) {
    error = "OpenEXR version flags " + text(Imf::getFlags(version)) + " are not known";
    return false;
  }
  const bool multiPart = Imf::isMultiPart(version);
  uint64_t chunks = 0;
  for (;;) {
    Imf::Header header;
    header.readFrom(stream, version);
    if (multiPart && header.readsNothing()) break;
    const Imath::Box2i& dw = header.dataWindow();
    const Imath::Box2i& dsp = header.displayWindow();
    const int64_t w = int64_t(dw.max.x) - dw.min.x + 1, h = int64_t(dw.max.y) - dw.min.y + 1;
    const int64_t dwid = int64_t(dsp.max.x) - dsp.min.x + 1;
    const int64_t dhgt = int64_t(dsp.max.y) - dsp.min.y + 1;
    if (w <= 0 || h <= 0 || w > kMaxDataSide || h > kMaxDataSide ||
        !pictureFits(uint64_t(w), uint64_t(h), error)) {
      error = "data window " + windowText(dw) + " of " + text(w) + "x" + text(h) +
              " pixels is out of range" + (error.empty() ? "" : ": " + error);
      return false;
    }
    if (dwid <= 0 || dhgt <= 0 || dwid > kMaxSide || dhgt > kMaxSide ||
        !pictureFits(uint64_t(dwid), uint64_t(dhgt), error)) {
      error = "display window " + windowText(dsp) + " of " + text(dwid) + "x" + text(dhgt) +
              " pixels is out of range" + (error.empty() ? "" : ": " + error);
      return false;
    }
    if (header.hasTileDescription()) {
      const Imf::TileDescription& t = header.tileDescription();
      if (t.xSize == 0 || t.ySize == 0 || !pictureFits(t.xSize, t.ySize, error)) {
        error = "tiles of " + text(t.xSize) + "x" + text(t.ySize) + " pixels are out of range";
        return false;
      }
    }
    chunks += chunksOf(header);
    if (chunks > kMaxChunks) {
      error = "more than " + text(int64_t(kMaxChunks)) + " blocks of pixels claimed";
      return false;
    }
    file.headers.push_back(header);
    if (!multiPart) break;
    if (file.headers.size() > kMaxParts) {
      error = "more than " + text(kMaxParts) + " parts";
      return false;
    }
  }
  if (file.headers.empty()) {
    error = "no parts";
    return false;
  }
  file.multiPart = multiPart;
  file.tableStart = stream.tellg();
  return true;
}

bool isDepthName(const std::string& c) { return c == "Z" || c == "depth"; }

void findLayers(ExrFile& file) {
  const size_t parts = file.headers.size();
  for (size_t p = 0; p < parts; ++p) {
    const Imf::Header& h = file.headers[p];
    if (isDeep(h)) continue;
    std::map<std::string, Layer> byPrefix;  // name order, the top level ("") first
    for (auto c = h.channels().begin(); c != h.channels().end(); ++c) {
      const std::string full = c.name();
      const size_t dot = full.rfind('.');
      const std::string prefix = dot == std::string::npos ? "" : full.substr(0, dot + 1);
      Layer& l = byPrefix[prefix];
      l.part = int(p);
      l.prefix = prefix;
      l.channels.push_back(full.substr(prefix.size()));
    }
    const std::string partName = parts > 1 && h.hasName() ? h.name() : "";
    std::string topName = partName;
    if (topName.empty() && Imf::hasMultiView(h) && !Imf::multiView(h).empty())
      topName = Imf::multiView(h).front();
    if (topName.empty()) topName = parts > 1 ? "part" + text(int64_t(p)) : "default";
    for (auto& [prefix, layer] : byPrefix) {
      const std::string own = prefix.empty() ? "" : prefix.substr(0, prefix.size() - 1);
      layer.name = prefix.empty() ? topName : partName.empty() ? own : partName + "." + own;
      file.layers.push_back(layer);
    }
  }
}

bool hasColour(const Layer& l) { return l.has("R") || l.has("G") || l.has("B") || l.has("Y"); }

// The layer --layer names, else the first with colour, else the first part's top level when
// it has a matte or depth; null with a message when there is none.
const Layer* chooseLayer(const ExrFile& file, const std::string& wanted, std::string& error) {
  if (!wanted.empty()) {
    for (const Layer& l : file.layers)
      if (l.name == wanted) return &l;
    for (const Imf::Header& h : file.headers)
      if (isDeep(h) && h.hasName() && h.name() == wanted) {
        error = "part " + wanted + " holds deep samples (several a pixel), which are not shown";
        return nullptr;
      }
    std::string names;
    for (const Layer& l : file.layers) names += (names.empty() ? "" : ", ") + l.name;
    error = "no layer " + wanted + " (layers: " + (names.empty() ? "none" : names) + ")";
    return nullptr;
  }
  for (const Layer& l : file.layers)
    if (hasColour(l)) return &l;
  for (const Layer& l : file.layers)
    if (l.prefix.empty() && (l.has("A") || l.has("Z"))) return &l;
  error = file.layers.empty() ? "only deep parts (several samples a pixel), which are not shown"
                              : "no colour, alpha or depth channel (R, G, B, Y, A or Z) at the "
                                "top level or in any layer";
  return nullptr;
}

// Rows read at once: enough blocks for every decoding thread, a few mebibytes at most.
int bandRows(int64_t width, int threads) {
  const int64_t byMemory = std::max<int64_t>(1, (int64_t(8) << 20) / (width * 16));
  return int(std::clamp<int64_t>(int64_t(32) * std::max(threads, 2), 1, byMemory));
}

// Rational pixel aspect for the native header's two 16-bit halves.
void aspectHalves(float ratio, uint16_t& num, uint16_t& den) {
  num = den = 1;
  if (!(ratio > 0.0f) || !std::isfinite(ratio)) return;
  double best = 1e9;
  for (uint32_t d = 1; d <= 1000; ++d) {
    const double n = std::round(ratio * d);
    if (n < 1 || n > 65535) continue;
    const double miss = std::fabs(n / d - ratio);
    if (miss < best - 1e-12) best = miss, num = uint16_t(n), den = uint16_t(d);
    if (miss < 1e-6) break;
  }
}

const char* compressionName(Imf::Compression c) {
  switch (c) {
    case Imf::NO_COMPRESSION:
      return "none";
    case Imf::RLE_COMPRESSION:
      return "rle";
    case Imf::ZIPS_COMPRESSION:
      return "zips";
    case Imf::ZIP_COMPRESSION:
      return "zip";
    case Imf::PIZ_COMPRESSION:
      return "piz";
    case Imf::PXR24_COMPRESSION:
      return "pxr24";
    case Imf::B44_COMPRESSION:
      return "b44";
    case Imf::B44A_COMPRESSION:
      return "b44a";
    case Imf::DWAA_COMPRESSION:
      return "dwaa";
    case Imf::DWAB_COMPRESSION:
      return "dwab";
    default:
      return "unknown";
  }
}

const char* typeName(Imf::PixelType t) {
  return t == Imf::HALF ? "half" : t == Imf::FLOAT ? "float" : "uint";
}

std::string layerLine(const Layer& l) {
  std::string line = l.name;
  for (const std::string& c : l.channels) line += " " + l.prefix + c;
  return line;
}

std::vector<std::string> describe(const ExrFile& file, const Layer& shown) {
  const Imf::Header& h = file.headers[size_t(shown.part)];
  std::string types;
  for (auto c = h.channels().begin(); c != h.channels().end(); ++c)
    if (types.find(typeName(c.channel().type)) == std::string::npos)
      types += (types.empty() ? "" : "/") + std::string(typeName(c.channel().type));
  std::string d = "source: OpenEXR, " + types + ", " + compressionName(h.compression()) +
                  (h.hasTileDescription() ? ", tiled" : "") + ", data window " +
                  windowText(h.dataWindow()) + ", display window " + windowText(h.displayWindow());
  char aspect[32];
  snprintf(aspect, sizeof aspect, "%g", double(h.pixelAspectRatio()));
  d += std::string(", pixel aspect ") + aspect;
  if (file.headers.size() > 1) d += ", " + text(int64_t(file.headers.size())) + " parts";
  // A text chunk holds 254 characters: a long list of layers goes on in further chunks.
  std::vector<std::string> notes = {d, "layer " + shown.name + " of:"};
  for (const Layer& l : file.layers) {
    if (notes.back().size() + 1 + l.name.size() > 254) notes.push_back("layers, continued:");
    notes.back() += " " + l.name;
  }
  return notes;
}

// What the converted picture takes from one layer.
struct Plan {
  std::string colour[3];  // full channel names; empty slots stay 0
  std::string alpha, depth;
  bool grey = false, chroma = false;
};

Plan planFor(const ExrFile& file, const Layer& l) {
  Plan p;
  const Imf::ChannelList& all = file.headers[size_t(l.part)].channels();
  const std::string& x = l.prefix;
  if (l.has("R") || l.has("G") || l.has("B")) {
    const char* rgb[3] = {"R", "G", "B"};
    for (int c = 0; c < 3; ++c)
      if (l.has(rgb[c])) p.colour[c] = x + rgb[c];
  } else if (l.has("Y")) {
    p.grey = !l.has("RY") && !l.has("BY");
    p.chroma = !p.grey;
    p.colour[0] = x + "Y";
  } else {
    int slot = 0;
    for (const std::string& c : l.channels)
      if (c != "A" && !isDepthName(c) && slot < 3) p.colour[slot++] = x + c;
    p.grey = slot == 1;
  }
  if (l.has("A"))
    p.alpha = x + "A";
  else if (all.findChannel("A"))
    p.alpha = "A";
  for (const char* z : {"Z", "depth"}) {
    if (p.depth.empty() && l.has(z)) p.depth = x + z;
    if (p.depth.empty() && all.findChannel(z)) p.depth = z;
  }
  return p;
}

// The display-window picture, data windows placed in it.
struct Placement {
  Imath::Box2i data, display, shared;  // `shared`: data within the display window
  bool empty = false;
};

Placement place(const Imf::Header& h) {
  Placement p;
  p.data = h.dataWindow();
  p.display = h.displayWindow();
  p.shared.min.x = std::max(p.data.min.x, p.display.min.x);
  p.shared.min.y = std::max(p.data.min.y, p.display.min.y);
  p.shared.max.x = std::min(p.data.max.x, p.display.max.x);
  p.shared.max.y = std::min(p.data.max.y, p.display.max.y);
  p.empty = p.shared.min.x > p.shared.max.x || p.shared.min.y > p.shared.max.y;
  return p;
}

bool looksTruncated(const char* what) {
  return strstr(what, "nexpected end of file") || strstr(what, "Early end of file") ||
         strstr(what, "before the end") || strstr(what, "Cannot read") ||
         strstr(what, "not yet been written") || strstr(what, "missing");
}

// Reads bands of rows into interleaved four-slot samples of type S and passes each row of the
// shared window through the look; the depth of the same rows is read with them (one decoding of
// each block) into the display-sized depth plane.
template <typename S>
void readBands(Imf::InputPart* part, Imf::RgbaInputFile* rgba, const Plan& plan,
               const Placement& where, int threads, const ByteCurve& curve, Raster& out) {
  const Imath::Box2i& dw = where.data;
  const int64_t w = int64_t(dw.max.x) - dw.min.x + 1;
  const int rows = bandRows(w, threads);
  std::vector<S> band(size_t(w) * size_t(rows) * 4);
  std::vector<float> scratch(size_t(w) * 3);
  const Imf::PixelType type = sizeof(S) == 2 ? Imf::HALF : Imf::FLOAT;
  const size_t xs = 4 * sizeof(S), ys = xs * size_t(w);
  const bool multiplied = !plan.alpha.empty();
  const uint32_t sharedWidth = uint32_t(where.shared.max.x - where.shared.min.x + 1);
  const size_t skip = size_t(where.shared.min.x - dw.min.x);
  const bool depth = !rgba && !plan.depth.empty();
  std::vector<float> depthBand(depth ? size_t(w) * size_t(rows) : 0);
  for (int64_t top = where.shared.min.y; top <= where.shared.max.y; top += rows) {
    const int64_t last = std::min<int64_t>(top + rows - 1, where.shared.max.y);
    // Slices are addressed by absolute pixel coordinates, this band's first row at the start.
    char* base = reinterpret_cast<char*>(band.data()) -
                 (int64_t(dw.min.x) * int64_t(xs) + top * int64_t(ys));
    if (rgba) {
      rgba->setFrameBuffer(reinterpret_cast<Imf::Rgba*>(base), 1, size_t(w));
      rgba->readPixels(int(top), int(last));
    } else {
      Imf::FrameBuffer fb;
      for (int c = 0; c < 3; ++c)
        if (!plan.colour[c].empty())
          fb.insert(plan.colour[c], Imf::Slice(type, base + c * sizeof(S), xs, ys, 1, 1, 0.0));
      // Empty colour slots and a missing matte get their fill through a slice of a name the
      // file does not have.
      for (int c = 0; c < 3; ++c)
        if (plan.colour[c].empty())
          fb.insert(" fill" + std::to_string(c),
                    Imf::Slice(type, base + c * sizeof(S), xs, ys, 1, 1, 0.0));
      fb.insert(plan.alpha.empty() ? std::string(" matte") : plan.alpha,
                Imf::Slice(type, base + 3 * sizeof(S), xs, ys, 1, 1, 1.0));
      if (depth)
        fb.insert(plan.depth, Imf::Slice(Imf::FLOAT,
                                         reinterpret_cast<char*>(depthBand.data()) -
                                             (int64_t(dw.min.x) + top * w) * int64_t(sizeof(float)),
                                         sizeof(float), sizeof(float) * size_t(w), 1, 1, 0.0));
      if (!readZipLines(*part, part->header(), fb, int(top), int(last))) {
        part->setFrameBuffer(fb);
        part->readPixels(int(top), int(last));
      }
    }
    for (int64_t y = top; y <= last; ++y) {
      const S* row = band.data() + size_t(y - top) * size_t(w) * 4 + skip * 4;
      uint8_t* dst = out.row(uint32_t(y - where.display.min.y)) +
                     size_t(where.shared.min.x - where.display.min.x) * 4;
      lookRow(row, sharedWidth, plan.grey, multiplied, curve, scratch.data(), dst);
      std::string failed;
      if (!out.rowDone(uint32_t(y - where.display.min.y), failed))
        throw std::runtime_error("stdout: " + failed);
      if (depth)
        std::memcpy(out.depth.data() + size_t(y - where.display.min.y) * out.width +
                        size_t(where.shared.min.x - where.display.min.x),
                    depthBand.data() + size_t(y - top) * size_t(w) + skip,
                    sharedWidth * sizeof(float));
    }
  }
}

// Depth beside luminance/chroma colour, which the RGBA reader reads on its own: one band of rows
// at a time into the display-sized plane.
void readDepth(Imf::InputPart& part, const std::string& name, const Placement& where, Raster& out) {
  const Imath::Box2i& dw = where.data;
  const int64_t w = int64_t(dw.max.x) - dw.min.x + 1;
  const int rows = bandRows(w, 1) * 4;
  std::vector<float> band(size_t(w) * size_t(rows));
  const uint32_t sharedWidth = uint32_t(where.shared.max.x - where.shared.min.x + 1);
  for (int64_t top = where.shared.min.y; top <= where.shared.max.y; top += rows) {
    const int64_t last = std::min<int64_t>(top + rows - 1, where.shared.max.y);
    char* base = reinterpret_cast<char*>(band.data()) -
                 (int64_t(dw.min.x) + top * w) * int64_t(sizeof(float));
    Imf::FrameBuffer fb;
    fb.insert(name,
              Imf::Slice(Imf::FLOAT, base, sizeof(float), sizeof(float) * size_t(w), 1, 1, 0.0));
    part.setFrameBuffer(fb);
    part.readPixels(int(top), int(last));
    for (int64_t y = top; y <= last; ++y)
      std::memcpy(out.depth.data() + size_t(y - where.display.min.y) * out.width +
                      size_t(where.shared.min.x - where.display.min.x),
                  band.data() + size_t(y - top) * size_t(w) + size_t(where.shared.min.x - dw.min.x),
                  sharedWidth * sizeof(float));
  }
}

// Decoding threads: the cores this process may use, fewer when whoever started it says how
// many it may have (several converters running at once only contend with more).
// Lines a scan-line block holds under each compression.
uint64_t linesPerBlock(Imf::Compression c) {
  switch (c) {
    case Imf::ZIP_COMPRESSION:
    case Imf::PXR24_COMPRESSION:
      return 16;
    case Imf::PIZ_COMPRESSION:
    case Imf::B44_COMPRESSION:
    case Imf::B44A_COMPRESSION:
    case Imf::DWAA_COMPRESSION:
      return 32;
    case Imf::DWAB_COMPRESSION:
      return 256;
    default:
      return 1;
  }
}

// Empty when every block each part's offset table lists lies inside the file, else which one
// does not: the picture shown may be whole while another part, view or mip level is cut
// short. The blocks of the shown part's first level, read in full, are not looked at again
// (`shownPart` -1: every block is).
std::string blockPastTheEnd(const char* path, const ExrFile& file, int shownPart) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(fopen(path, "rb"), fclose);
  struct stat st;
  if (!f || fstat(fileno(f.get()), &st) != 0) return {};
  const uint64_t size = uint64_t(st.st_size);
  std::unique_ptr<Imf::MultiPartInputFile> input;
  uint64_t at = file.tableStart;
  for (size_t p = 0; p < file.headers.size(); ++p) {
    const Imf::Header& h = file.headers[p];
    const bool tiled = h.hasTileDescription(), deep = isDeep(h);
    uint64_t count = 0, skip = 0;
    if (file.multiPart && h.hasChunkCount()) count = uint64_t(std::max(h.chunkCount(), 0));
    // No more than the header's windows allow, whatever a damaged chunkCount says.
    const uint64_t lines = uint64_t(int64_t(h.dataWindow().max.y) - h.dataWindow().min.y + 1);
    if (!tiled) count = std::min(count, lines);
    if (deep && tiled) count = std::min(count, kMaxChunks);
    if (tiled && !deep) {
      // A file of its own: the one the picture was read through holds the part as scan lines.
      if (!input) input = std::make_unique<Imf::MultiPartInputFile>(path, 0);
      Imf::TiledInputPart t(*input, int(p));
      uint64_t all = 0;
      for (int ly = 0; ly < t.numYLevels(); ++ly)
        for (int lx = 0; lx < t.numXLevels(); ++lx)
          if (t.isValidLevel(lx, ly)) all += uint64_t(t.numXTiles(lx)) * uint64_t(t.numYTiles(ly));
      if (count == 0 || count > all) count = all;
      if (int(p) == shownPart) skip = uint64_t(t.numXTiles(0)) * uint64_t(t.numYTiles(0));
    } else if (count == 0 && !tiled) {
      count = (lines + linesPerBlock(h.compression()) - 1) / linesPerBlock(h.compression());
    }
    if (!tiled && int(p) == shownPart) skip = count;
    const uint64_t table = at;
    at += count * 8;
    const std::string part = file.headers.size() > 1 ? "part " + text(int64_t(p)) + ": " : "";
    const std::string block = " of " + text(int64_t(count));
    if (at > size) return part + "its table of blocks lies past the end of the file";
    const uint64_t leader = (file.multiPart ? 4 : 0) + (tiled ? 16 : 4) + (deep ? 24 : 4);
    for (uint64_t i = skip; i < count; ++i) {
      uint8_t entry[8], head[48];
      if (pread(fileno(f.get()), entry, 8, off_t(table + i * 8)) != 8) return {};
      uint64_t offset = 0;
      for (int b = 7; b >= 0; --b) offset = offset << 8 | entry[b];
      bool inside = offset >= at && offset <= size && leader <= size - offset &&
                    pread(fileno(f.get()), head, leader, off_t(offset)) == ssize_t(leader);
      if (inside) {
        // The sizes that end the leader: one 32-bit one, or a deep block's two 64-bit ones.
        const uint8_t* sizes = head + leader - (deep ? 24 : 4);
        uint64_t data = 0;
        for (int n = 0; n < (deep ? 2 : 1); ++n) {
          uint64_t v = 0;
          for (int b = (deep ? 7 : 3); b >= 0; --b) v = v << 8 | sizes[n * 8 + b];
          data += v;
        }
        inside = data <= size - offset - leader;
      }
      if (!inside)
        return part + "block " + text(int64_t(i + 1)) + block + " lies past the end of the file";
    }
  }
  return {};
}

int setUpLibrary() {
  int threads = std::min(usableCores(), 64);
  if (const char* v = getenv("PIXMO_CONVERTER_THREADS")) {
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (end != v && *end == '\0' && n >= 1) threads = std::min<int>(threads, int(n));
  }
  Imf::setGlobalThreadCount(threads > 1 ? threads : 0);
  Imf::Header::setMaxImageSize(int(kMaxDataSide), int(kMaxDataSide));
  Imf::Header::setMaxTileSize(int(kMaxDataSide), int(kMaxDataSide));
  return threads;
}

}  // namespace

bool identifyExr(const char*, const uint8_t* h, size_t n) {
  return n >= 4 && h[0] == 0x76 && h[1] == 0x2F && h[2] == 0x31 && h[3] == 0x01;
}

bool listExrLayers(const char* path, std::string& lines, std::string& error) {
  try {
    setUpLibrary();
    ExrFile file;
    if (!readHeaders(path, file, error)) return false;
    findLayers(file);
    for (const Layer& l : file.layers) lines += layerLine(l) + "\n";
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

ReadResult readExr(const char* path, ReadContext& context, Raster& out, std::string& error) {
  bool opened = false;
  bool complete = true;
  try {
    const int threads = setUpLibrary();
    ExrFile file;
    if (!readHeaders(path, file, error)) return ReadResult::Failed;
    findLayers(file);
    const Layer* layer = chooseLayer(file, context.look.layer, error);
    if (!layer) return ReadResult::Failed;
    const Imf::Header& header = file.headers[size_t(layer->part)];
    const Plan plan = planFor(file, *layer);
    const Imf::ChannelList& channels = header.channels();
    bool allHalf = true;
    for (const std::string* name :
         {&plan.colour[0], &plan.colour[1], &plan.colour[2], &plan.alpha}) {
      if (name->empty()) continue;
      const Imf::Channel& c = *channels.findChannel(*name);
      if (c.type == Imf::UINT) {
        error = "channel " + *name +
                " holds whole numbers (ids), not colour: choose another layer (rendex --list)";
        return ReadResult::Failed;
      }
      if (!plan.chroma && (c.xSampling != 1 || c.ySampling != 1)) {
        error = "channel " + *name + " is sub-sampled, which only RY and BY may be";
        return ReadResult::Failed;
      }
      allHalf = allHalf && c.type == Imf::HALF;
    }
    if (plan.chroma && layer->part != 0) {
      error = "luminance/chroma layers are shown from the first part only";
      return ReadResult::Failed;
    }
    if (!plan.depth.empty()) {
      const Imf::Channel& z = *channels.findChannel(plan.depth);
      if (z.xSampling != 1 || z.ySampling != 1) {
        error = "channel " + plan.depth + " is sub-sampled";
        return ReadResult::Failed;
      }
    }
    const bool hasPicture =
        !plan.colour[0].empty() || !plan.colour[1].empty() || !plan.colour[2].empty();
    const ByteCurve* curve = context.curve(error);
    if (!curve) return ReadResult::Failed;

    const Placement where = place(header);
    const bool covered = !where.empty && where.shared.min == where.display.min &&
                         where.shared.max == where.display.max;
    out.grey = plan.grey || !hasPicture;
    out.hasAlpha = !plan.alpha.empty() || !covered;
    out.hasDepth = !plan.depth.empty();
    uint16_t num, den;
    aspectHalves(header.pixelAspectRatio(), num, den);
    out.aspectNumerator = num;
    out.aspectDenominator = den;
    const uint32_t width = uint32_t(where.display.max.x - where.display.min.x + 1);
    const uint32_t height = uint32_t(where.display.max.y - where.display.min.y + 1);
    // A picture its data covers, of one part and without depth, goes on row by row as it is
    // read when every block is in the file: the 8 MiB of a 1080p frame are never held.
    const bool mayStream =
        covered && plan.depth.empty() && !plan.chroma && file.headers.size() == 1;
    context.notes = describe(file, *layer);
    if (plan.alpha.empty() && !covered) context.notes.push_back(IMG_MATTE_FROM_COVERAGE_NOTE);
    if (!mayStream && !out.allocate(width, height, error)) return ReadResult::Failed;
    if (where.empty) {  // all black, matte 0
      error = blockPastTheEnd(path, file, -1);
      return error.empty() ? ReadResult::Ok : ReadResult::Truncated;
    }

    Imf::MultiPartInputFile input(path, threads > 1 ? threads : 0);
    opened = true;
    Imf::InputPart part(input, layer->part);
    complete = part.isComplete();
    if (mayStream &&
        !(complete ? out.stream(width, height, error) : out.allocate(width, height, error)))
      return ReadResult::Failed;
    if (plan.chroma) {
      Imf::RgbaInputFile rgba(
          path,
          layer->prefix.empty() ? std::string() : layer->prefix.substr(0, layer->prefix.size() - 1),
          threads > 1 ? threads : 0);
      readBands<Imath::half>(nullptr, &rgba, plan, where, threads, *curve, out);
    } else if (allHalf) {
      readBands<Imath::half>(&part, nullptr, plan, where, threads, *curve, out);
    } else {
      readBands<float>(&part, nullptr, plan, where, threads, *curve, out);
    }
    if (plan.chroma && !plan.depth.empty()) readDepth(part, plan.depth, where, out);
    error = blockPastTheEnd(path, file, layer->part);
    return error.empty() ? ReadResult::Ok : ReadResult::Truncated;
  } catch (const std::exception& e) {
    error = e.what();
    // A header that stops early is a file cut short as much as missing pixels are.
    const bool headerCut =
        strstr(e.what(), "nexpected end of file") || strstr(e.what(), "Early end of file");
    return (opened && (!complete || looksTruncated(e.what()))) || (!opened && headerCut)
               ? ReadResult::Truncated
               : ReadResult::Failed;
  }
}

}  // namespace pixmo::tools
