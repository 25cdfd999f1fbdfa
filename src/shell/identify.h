// Kind of an image file from its first bytes.
#pragma once

#include <string>

// -1 unreadable or too short, 0 foreign, 1-3 and 8 for pictrans,
// 4 native CIMG form, 5 CIMG inside a list or concatenation, 6 other IFF group,
// 7 for rendex.
int IdentifyImageFile(const std::string& path);
int IdentifyImageBytes(const unsigned char* bytes, size_t count);
