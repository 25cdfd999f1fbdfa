// The image reader: one context record per stream being read, passed to every call. It holds
// the header and tile codec state, the decoded picture, what the chunk handler found (header
// seen, entropy histogram, sound description, image name), its settings and the first error.
// Nothing of it is process-wide: readers on different threads do not meet. The loader owns the
// program's reader; anything else (tests, converters, a frame decoded ahead) makes its own.
//
//   ImageReader reader;
//   if (imgReadImageFile(&reader, "shot.iff") == 0) use(reader.picture, reader.image.info);
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include "imagefile/analyser.h"
#include "imagefile/geometry.h"
#include "imagefile/image.h"

struct ImageReader {
  ImageFile image;          // header and tile codec state
  ImageBuffer picture;      // red, green, blue, alpha per pixel once a form is finished
  bool headerSeen = false;  // a TBHD header was read in this form
  AnalyserSettings settings;
  std::unique_ptr<EntropyHistogram> histogram;  // -e: counts of this file's colour tiles
  SoundFormat sound;                            // what the last COMM chunk said
  std::string nameText;                         // the last NAME chunk (at most 255 bytes) ...
  bool nameSeen = false;                        // ... and whether there was one in this form
  // Sizes the picture before each tile is placed; null: the image's own size, shrink 1.
  // The program's reader fits images to the screen (settleGeometry).
  void (*settle)(ImageReader* reader) = nullptr;
  GeometryInputs geometryInputs;  // what settleGeometry works from, set before each parse
  GeometryHooks geometryHooks;
  DisplayGeometry geometry;  // what settleGeometry decided
  int error = 0;             // the first failure of a whole-image read; later reads refuse with it
  // The stdio buffer of the files imgReadImageFile opens: a frame in a few reads, not one per
  // 4 KiB, and no new memory for each frame.
  std::unique_ptr<char[]> fileBuffer;
};

// Reads the `wanted`-th CIMG form (1-based) of a native stream at full size into
// reader->picture (red, green, blue, alpha per pixel, row 0 at the bottom) and reader->image.info,
// through the same chunk handler the program uses, with nothing printed (the reader's observer,
// when set, is told what the wanted form holds). Returns 0, or the
// error that stopped the parse (IMG_NO_HEADER when the stream held no such image); an error
// sticks to the reader, which then refuses further reads with it until imgResetReader. Tiles
// that decoded to nothing are counted in reader->image.damagedTileCount and listed in
// damagedTiles. `wait` is the end-of-file patience for a file still being written
// (IffFile.wait). The picture's planes are decoded into again when they are large enough.
int imgReadImage(ImageReader* reader, FILE* stream, const char* name, int wanted = 1, int wait = 0);
// The same from a file, from a descriptor (a pipe; it is not closed), from bytes in memory.
int imgReadImageFile(ImageReader* reader, const char* path, int wanted = 1);
int imgReadImageFd(ImageReader* reader, int fd, const char* name, int wanted = 1);
int imgReadImageMemory(ImageReader* reader, const void* data, size_t size, const char* name,
                       int wanted = 1);
// The sticky error, 0 when none.
int imgReaderError(const ImageReader* reader);
// Forgets the error and the picture; the settings and the geometry stay.
void imgResetReader(ImageReader* reader);

// Everything a reader does when a CIMG form ends: a picture that was decoded gets its bytes in
// display order (imgSwapRedBlue, unless image.viewOrder built it so); the tile buffers are freed
// unless `keepBuffers` (frames re-read one after the other reuse them). True when the form had a
// header and a picture.
bool imgEndForm(ImageReader* reader, bool keepBuffers);
