// The two byte steps of OpenEXR's zip blocks undone: each byte stored as its difference from
// the one before plus 128, and the block split into its even bytes followed by its odd ones.
#pragma once
#include <cstddef>
#include <cstdint>

namespace pixmo::tools {

// Differences back to bytes, in place: t[i] = t[i - 1] + t[i] - 128 from the second byte on.
void undoDifferences(uint8_t* t, size_t n);
// The halves woven together: out[2k] = t[k], out[2k + 1] = t[(n + 1) / 2 + k].
void weaveHalves(const uint8_t* t, size_t n, uint8_t* out);

// The same in plain C++, a byte at a time: where there is no vector path, and what it is
// tested against.
void undoDifferencesPortable(uint8_t* t, size_t n);
void weaveHalvesPortable(const uint8_t* t, size_t n, uint8_t* out);

}  // namespace pixmo::tools
