// Internal: the two halves of placing a tile, shared by the decoders and the placement.
#pragma once

#include <cstdint>

struct ImageReader;
struct ImageFile;
struct ImageBuffer;
struct TileRect;
// The bytes the current tile (image->tileRect, of the chunk at image->block) holds uncompressed,
// or UINT64_MAX when that is not known (no header yet, or not a tile chunk).
uint64_t imgRawTileBytes(const ImageFile* image);

// Settles the geometry, allocates the target plane when needed and records a colour tile in the
// tile list; returns the target, or null with *result set to the error.
uint8_t* imgPrepareTarget(ImageReader* reader, int isDepth, int* result);
// Copies the reader's decoded tile into the prepared target.
void imgCopyTile(ImageReader* reader, int isDepth);
// Places rows [firstRow, firstRow + rows) of the reader's current tile, held in `band`.
void imgPlaceBand(ImageReader* reader, int isDepth, const uint8_t* band, uint32_t firstRow,
                  uint32_t rows);
// Notes a tile placed whole, for a read that clears only what its tiles leave uncovered.
void imgNotePlaced(ImageBuffer* buffer, int isDepth, const TileRect& rect);
