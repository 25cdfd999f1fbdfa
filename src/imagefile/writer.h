// Writing native images: a CIMG form with its TBHD header and DATE chunk, the picture given
// one scanline at a time, gathered into strips as high as a tile and stored as run-length
// encoded tiles inside a TBMP form. On a file the group sizes are patched at close; on a pipe
// they stay unknown and GEND markers end the groups.
#pragma once
#include <cstddef>
#include <cstdint>

#include <string>
#include <vector>

#include "imagefile/image.h"

// One image being written (one record per output).
struct ImageWriter {
  IffFile root{};            // the stream
  IffFile form{};            // inside the CIMG form
  IffFile tiles{};           // inside the TBMP form
  IffFile* block = nullptr;  // the level being written
  ImageInfo info;
  uint32_t state = 0;
  std::vector<uint8_t> payload;     // run-length planes before they are encoded
  std::vector<uint8_t> tilePixels;  // encoded payload of the tile being written
  uint16_t channels = 0;
  uint32_t colourLineBytes = 0;
  uint32_t depthLineBytes = 0;
  TileRect tileRect;
  std::string nameCopy;  // private copy of root.name
  uint16_t tileWidth = 0;
  uint16_t tileHeight = 0;
  std::vector<uint8_t> colourStrip;
  std::vector<uint8_t> twelveBitStrip;
  std::vector<uint8_t> depthStrip;
  uint16_t linesInStrip = 0;
  uint16_t rowsWritten = 0;
  uint8_t* colourLine = nullptr;
  uint8_t* twelveBitLine = nullptr;
  uint8_t* depthLine = nullptr;
  uint32_t rowGap = 0;
};

// The caller allocated an ImageWriter with new and set root.stream (and root.name, which is
// copied into nameCopy). Starts the CIMG form; on failure the image is closed (deleted) and
// IFF_IO returned. Lines arrive bottom-up unless the caller sets IMG_STATE_TOP_DOWN in state.
int imgOpenWrite(ImageWriter* image);
// Compression 0 (none), 1 (RLE) or 2 (written as a QRL header over uncompressed tiles); taken
// only on a seekable stream or when root.flags carries 0x20. Returns the compression in force.
int imgSetCompression(ImageWriter* image, int value);
void imgSetAspect(ImageWriter* image, uint16_t numerator, uint16_t denominator);
// A tileCount of 0 chooses the tile size and count from the image size.
int imgWriteHeader(ImageWriter* image, uint32_t width, uint32_t height, uint32_t flags,
                   uint32_t tileCount);
// One scanline of blue, green, red, alpha pixels (and/or depth floats, and/or the 12-bit
// colour line); each may be null. Rows arrive bottom-up unless state has IMG_STATE_TOP_DOWN.
int imgWriteLine(ImageWriter* image, const uint8_t* colourLine, const float* depthLine,
                 const uint8_t* twelveBitLine);
// The same with colour lines of red, green, blue, alpha pixels, as pictures are held in memory.
int imgWriteLineRGBA(ImageWriter* image, const uint8_t* colourLine, const float* depthLine,
                     const uint8_t* twelveBitLine);
// Writes the rows still gathered and ends the TBMP form; called by the last line by itself.
int imgFinish(ImageWriter* image);
// Ends the open groups, frees the buffers, closes the stream unless it is a standard one,
// and deletes the record. Returns the result of ending the groups (IFF_IO when the stream
// could not take its last bytes).
int imgCloseWrite(ImageWriter* image);

// Tile size for an image of the given size (16-bit values as they stand in the header).
void imgChooseTileSize(uint32_t width, uint32_t height, uint16_t& tileWidth, uint16_t& tileHeight);

// Byte planes of one tile for the run-length encoder: plane p takes the byte at
// offsets[p] of each sample, samples pixelStride bytes apart, rows rowStride bytes apart.
struct RlePlanes {
  const uint8_t* base;
  size_t width, height;
  size_t pixelStride, rowStride;
  int planeCount;
  size_t offsets[4];
};
// Encodes the planes one after the other into `out` (room for rawLength bytes), using
// `scratch` (planeCount x width x height bytes). Returns the encoded length, or 0 when the encoding
// would not come out at least one byte shorter than rawLength.
size_t rleEncodeTile(const RlePlanes& planes, size_t rawLength, uint8_t* out, uint8_t* scratch);
