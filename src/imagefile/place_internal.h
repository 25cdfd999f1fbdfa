// Internal: the two halves of placing a tile, shared by the decoders and the placement.
#pragma once

#include <cstdint>

struct ImageReader;

// Settles the geometry, allocates the target plane when needed and records a colour tile in the
// tile list; returns the target, or null with *result set to the error.
uint8_t* imgPrepareTarget(ImageReader* reader, int isDepth, int* result);
// Copies the reader's decoded tile into the prepared target.
void imgCopyTile(ImageReader* reader, int isDepth);
