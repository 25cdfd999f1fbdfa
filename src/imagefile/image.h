// Native image records: the TBHD header, the codec state of one image being read, and the
// decoded picture. The reader that owns them is in reader.h, the writer in writer.h.
//
// A CIMG form holds a TBHD header and, inside a TBMP form, rectangular tiles: RGBA chunks of
// colour, ZBUF chunks of depth (one float per pixel), RGB2 chunks of 12-bit colour. Each tile
// starts with x1, y1, x2, y2 (16-bit, inclusive, row 0 at the bottom) followed by its payload,
// uncompressed or run-length coded (RLE per byte plane, QRL per pixel). Colour is straight:
// never multiplied by the matte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imagefile/iff.h"
#include "imagefile/limits.h"

// ImageInfo.flags
constexpr uint32_t IMG_COLOR = 0x1;
constexpr uint32_t IMG_MATTE = 0x2;
constexpr uint32_t IMG_ZBUF = 0x4;
constexpr uint32_t IMG_ABUF = 0x8;
constexpr uint32_t IMG_MATTE_ONLY = 0x10;
constexpr uint32_t IMG_COLOR_MAP = 0x1000;
constexpr uint32_t IMG_RGB12 = 0x2000;
constexpr uint32_t IMG_MAP = 0x20000;

// The annotation a converter writes when the matte is only the part of the picture its
// source's data covers (the source has none): frames of one sequence that differ only by such
// a matte are alike.
constexpr char IMG_MATTE_FROM_COVERAGE_NOTE[] =
    "matte: clear where the data window leaves the picture";

// ImageInfo.compression
constexpr uint32_t IMG_UNCOMPRESSED = 0;
constexpr uint32_t IMG_RLE = 1;
constexpr uint32_t IMG_QRL = 2;
constexpr uint32_t IMG_QR4 = 3;

// ImageFile.state
constexpr uint32_t IMG_STATE_HEADER = 0x1;
constexpr uint32_t IMG_STATE_SCANLINE = 0x4;
constexpr uint32_t IMG_STATE_TOP_DOWN = 0x8;
constexpr uint32_t IMG_STATE_FINISHED = 0x10;

constexpr size_t IMG_TILE_LIST_MAX = 8192;

// The TBHD chunk in host order.
struct ImageInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t aspect = 0;  // numerator in the high 16 bits, denominator in the low 16
  uint32_t flags = 0;
  uint16_t depth = 0;  // bytes per sample minus one
  uint16_t tileCount = 0;
  uint32_t compression = 0;
  uint16_t channels = 0;  // derived from flags
};

struct TileRect {
  uint16_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// Header and tile codec state of one image being read.
struct ImageFile {
  IffFile* block = nullptr;  // the level of the chunk being read
  ImageInfo info;
  uint32_t state = 0;
  std::vector<uint8_t> payload;  // raw payload of the last tile; size() is the capacity
  uint32_t payloadLength = 0;    // bytes of it holding the last tile
  ScratchBytes tilePixels;       // decoded tile, 4 bytes per pixel
  size_t decodedBytes = 0;       // bytes the last decode produced; 0 after damaged data
  ScratchBytes planeScratch;     // run-length planes before they are interleaved
  uint16_t channels = 0;
  uint32_t colourLineBytes = 0;
  uint32_t depthLineBytes = 0;
  TileRect tileRect;
  const uint8_t* slotLookup[4] = {};  // optional 256-entry tables per slot, used while decoding
  // Colour pixels are built red, green, blue, alpha (the viewer's order) instead of blue,
  // green, red, alpha, so that the end of the form has no exchange to make (imgEndForm).
  bool viewOrder = false;
  // Where the pixel limit (imgMaxPixels) applies. False: to the image's own size and to every
  // tile, for programs that hold whole pictures. True: to what is allocated, the picture as
  // placed (shrunk to the screen) and a band of a tile's rows, so that a reader that keeps
  // pictures only shrunk opens an image larger than the limit.
  bool limitPlaced = false;
  // Tiles that decoded to nothing (damaged data, an unknown scheme) since the owner last
  // cleared them; the picture keeps their rectangles as they were. The list stops growing at
  // IMG_TILE_LIST_MAX entries, the count does not.
  uint32_t damagedTileCount = 0;
  std::vector<TileRect> damagedTiles;
};

// The decoded picture: displayWidth x displayHeight pixels, row 0 at the bottom. While a form
// is read a pixel is blue, green, red, alpha, and the end of the form turns it into red, green,
// blue, alpha (imgSwapRedBlue) before the viewer sees it — unless the reader's image.viewOrder
// has the decoder build it so from the start (the loader's and whole-image reads do).
struct ImageBuffer {
  PixelPlane pixels;      // 4 bytes per pixel; empty when there is none
  DepthPlane depthPlane;  // one float per pixel; empty when there is none
  uint32_t displayWidth = 0;
  uint32_t displayHeight = 0;
  uint32_t effectiveShrink = 1;
  std::vector<TileRect> tileList;  // colour tiles placed, for drawing tile borders
  bool keepTileList = false;       // false when the header announced more than 8192 tiles
  // Set by whoever hands the planes, holding an earlier picture, to a read that must start
  // from a cleared one: instead of a pass over the whole picture first, the read notes the
  // tiles it places and clears only what they leave uncovered (all of it when it places none)
  // once it is over (imgEndForm, or imgSettleHeldPlanes after a read that never got there).
  bool clearForRead = false;
  // While such a read is under way: per plane, whether clearing waits for its end, and the
  // rectangles placed whole (picture coordinates, as the display size equals the image's).
  struct PlaneClearing {
    bool prepared = false;  // the read has sized this plane
    bool deferred = false;  // what the tiles leave uncovered is still to be cleared
    std::vector<TileRect> placed;
  };
  PlaneClearing colourClearing, depthClearing;
};

struct ImageReader;

// Largest buffer imgPlaceTile allocates; a picture that would need more fails with
// IFF_NO_MEMORY instead of exhausting the machine.
constexpr uint64_t IMG_MAX_BUFFER_BYTES = uint64_t(2) << 30;

int imgReadHeader(ImageFile* image);
int imgReadTile(ImageFile* image);
int imgDecodeTile(ImageFile* image, const uint8_t* payload, uint32_t length);
void imgFreeBuffers(ImageFile* image);
// Copies the reader's decoded tile into its picture, sizing the picture first.
int imgPlaceTile(ImageReader* reader, int isDepth);
// What the chunk handler does for a tile when images are displayed: imgReadTile followed by
// imgPlaceTile, with the same results, but decoding straight into the picture where it can
// (tilePixels then does not hold the tile).
int imgReadAndPlaceTile(ImageReader* reader, int isDepth);
// The same from a payload in memory, with the reader's image.tileRect already set.
int imgDecodeAndPlace(ImageReader* reader, const uint8_t* payload, uint32_t length, int isDepth);
// For readers that place tiles themselves without holding a whole decoded tile: decodes the
// current tile a band of rows at a time (tilePixels holds one band), handing each band to
// `sink`: rows firstRow.. of the tile counted from its y1, each of the tile's width, pixels as
// imgDecodeTile makes them. A damaged tile hands over nothing and returns 0; else the bytes
// decoded, or an error (< 0).
typedef void (*TileBandSink)(void* user, uint32_t firstRow, uint32_t rows, const uint8_t* pixels);
int imgDecodeTileBands(ImageFile* image, const uint8_t* payload, uint32_t length, TileBandSink sink,
                       void* user);
// Reads the tile chunk at image->block and decodes it so.
int imgReadTileBands(ImageFile* image, TileBandSink sink, void* user);

// Channel count for header flags: colour 3, grey 1, matte-only 0, plus 1 for a matte.
uint16_t imgChannels(uint32_t flags);

// The end-of-form byte exchange: swaps bytes 0 and 2 of every pixel of the buffer.
void imgSwapRedBlue(ImageBuffer* buffer);
// The exchange on n pixels: a vector path where the machine has one, else the portable one.
void imgSwapRedBlueBytes(uint8_t* pixels, size_t n);
// The portable exchange, one 32-bit word at a time.
void imgSwapRedBluePortable(uint8_t* pixels, size_t n);
// Whether the vector paths may run: PIXMO_KERNELS=portable turns them off (tests use it).
bool imgVectorPathsAllowed();
// Builds n pixels blue, green, red, alpha from four planes (alpha 255 where `a` is null): a
// vector path where the machine has one, else the portable one.
void imgInterleavePlanes(uint8_t* out, const uint8_t* b, const uint8_t* g, const uint8_t* r,
                         const uint8_t* a, size_t n);
void imgInterleavePlanesPortable(uint8_t* out, const uint8_t* b, const uint8_t* g, const uint8_t* r,
                                 const uint8_t* a, size_t n);
// Frees the picture and the Z plane (the tile list stays until the next header).
void imgFreePicture(ImageBuffer* buffer);
// Ends a read into planes handed over with clearForRead: clears what its tiles left uncovered
// (the whole planes when it placed none) and forgets the read's notes. Does nothing otherwise.
void imgSettleHeldPlanes(ImageBuffer* buffer);
