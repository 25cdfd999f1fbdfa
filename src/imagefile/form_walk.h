// Walking native streams form by form with every chunk going through one handler, as the
// loader does; whole-image reading, the fuzz targets and the tests share it.
#pragma once

#include <cstdio>

#include "imagefile/analyser.h"
#include "imagefile/iff.h"

// Enters the group at `level`, hands each of its chunks to `onChunk` (nested groups go to the
// level's own handlers) and leaves it. Returns 0 when the group was read to its end, else the
// error that stopped it.
template <typename OnChunk>
int imgWalkForm(IffFile* level, OnChunk onChunk) {
  IffFile child;
  int r = iffEnterGroup(level, &child);
  if (r < 0) return r;
  while ((r = iffParseBlock(&child)) >= 0)
    if (r > 0 && (r = onChunk(&child)) < 0) break;
  iffLeaveGroup(&child);
  return r == IFF_END ? 0 : r;
}

// The same with every chunk going to the reader's chunk handler.
inline int imgWalkForm(ImageReader* reader, IffFile* level) {
  return imgWalkForm(level, [reader](IffFile* chunk) { return chunkHandler(reader, chunk); });
}

// A root level over `stream` for iffParseFile: forms and properties go to `onForm`, catalogues
// and lists are walked into.
inline IffFile imgFormRoot(FILE* stream, const char* name, IffHandler onForm) {
  IffFile root{};
  root.stream = stream;
  root.name = name;
  root.onForm = root.onProp = onForm;
  root.onCat = root.onList = iffParseGroupDefault;
  return root;
}
