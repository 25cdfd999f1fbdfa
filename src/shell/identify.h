// Kind of an image file from its first bytes, and which source reads it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

enum class ImageKind {
  Unreadable = -1,  // cannot be opened, or too short to tell: rendex tries it
  Foreign = 0,      // no signature known here: rendex
  Tagged1 = 1,      // 87 CF 03 2B then the little-endian word 1, 2 or 3: pictrans
  Tagged2 = 2,
  Tagged3 = 3,
  NativeForm = 4,     // a CIMG form
  NativeInGroup = 5,  // a CIMG form inside a list or concatenation
  OtherIffGroup = 6,  // another IFF group: read as it is, the reader says what is wrong
  RendexMagic = 7,    // 01 DA 01 01: rendex
  PictransMagic = 8,  // 02 4A 02 0A: pictrans
};

// The kinds the image reader takes without a converter.
bool ReadsNatively(ImageKind kind);
// The kinds handed to pictrans rather than rendex.
bool ForPictrans(ImageKind kind);

ImageKind IdentifyImageFile(const std::string& path);
// The same for a file already open and not yet read from: its first bytes are read in place,
// so the file is opened once; a stream that cannot be read in place (a pipe) is looked at
// through `path` as above. `readError`, when given, gets the reason a read in place failed
// (EISDIR for a folder), else 0.
ImageKind IdentifyImageStream(FILE* stream, const std::string& path, int* readError = nullptr);
ImageKind IdentifyImageBytes(const unsigned char* bytes, size_t count);
// True when an open regular file starts as a WAVE file ("RIFF", a size, "WAVE").
bool StartsAsWave(FILE* stream);
// "WAVE", "AIFF" or "AIFF-C" when the first bytes are those of a sound file, else null.
const char* SoundFormatOf(const unsigned char* bytes, size_t count);
