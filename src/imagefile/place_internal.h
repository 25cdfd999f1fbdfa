// Internal: the two halves of placing a tile, shared by the decoders and the placement.
#pragma once

#include <cstdint>

// Settles the geometry, allocates the target plane when needed and records a colour tile in the
// tile list; returns the target, or null with *result set to the error.
uint8_t* imgPrepareTarget(int isDepth, int* result);
// Copies imageReader's decoded tile into the prepared target.
void imgCopyTile(int isDepth);
