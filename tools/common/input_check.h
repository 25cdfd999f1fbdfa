// The first look at a converter's input, before any format reader sees it.
#pragma once
#include <string>

namespace pixmo::tools {

// Bytes read from the start of an input to judge it.
constexpr size_t kFirstBytes = 32;

// Refuses, from its kind and its first bytes alone, an input that cannot be an image file:
// anything but a regular file (a device such as /dev/zero or /dev/urandom never ends), an
// empty file, or one whose first bytes are all zero (no supported format starts so, and a
// reader probing a huge sparse file of zeros could read it to its end). False with the reason.
bool looksLikeImageFile(const char* path, std::string& error);

}  // namespace pixmo::tools
