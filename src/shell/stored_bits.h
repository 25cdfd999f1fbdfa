// How many bits per sample a foreign picture file holds, read from its header: what a
// picture of 8 bits per sample would lose if written over it.
#pragma once

#include <cstddef>
#include <string>

// Bits per sample of the picture in the file (8, 10, 12, 16, 32 ...), 0 when the header is not
// one of the types known here or cannot be read.
int StoredSampleBits(const std::string& path);
int StoredSampleBitsOf(const unsigned char* bytes, size_t count);
