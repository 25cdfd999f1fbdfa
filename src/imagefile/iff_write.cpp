// Writing side of the IFF container. Sizes not known in advance are patched on close when the
// stream can seek; on a pipe they stay unknown and a GEND marker closes each such group.
#include <cstring>

#include "imagefile/iff.h"
#include "imagefile/iff_group_table.h"

using namespace iffdetail;

namespace {

// Emits blocks with their sizes, zero padding and end markers. The caller sets blockId and
// blockSize, begins the block, writes data and ends it; a group's contents go through a child
// level, which has to be ended before the parent is used again. Position and consumed are counted
// by hand, and ending a block derives the padding from consumed and, on a seekable file, the size
// to patch in.
int writeZeros(IffFile* level, uint32_t count) {
  static const unsigned char zeros[8] = {};
  while (count > 0) {
    uint32_t piece = count > 8 ? 8 : count;
    int r = iffWrite(level, zeros, piece);
    if (r < 0) return r;
    count -= piece;
  }
  return IFF_OK;
}

uint32_t bytesLeft(const IffFile* level) {
  return level->end > level->position ? level->end - level->position : 0;
}

}  // namespace

int iffInitWrite(IffFile* root) { return initRoot(root, IFF_F_WRITE); }

int iffWrite(IffFile* level, const void* data, uint32_t count) {
  if (count && std::fwrite(data, 1, count, level->stream) != count) return IFF_IO;
  level->position += count;
  return IFF_OK;
}

int iffBeginBlock(IffFile* level) {
  level->consumed = 0;
  int index = iffClassify(level);
  if (level->depth == 0) {
    if (level->position != 0) return IFF_BAD_POINTER;
    // The bound shuts out the PROP kinds and also PATH and INCL, which follow them in the table.
    if (index < 0 || index >= kFirstProp) return IFF_BAD_ROOT;
  } else if (index >= kFirstProp && !(level->parent && (level->parent->flags & IFF_F_LISTLIKE))) {
    return IFF_UNEXPECTED;
  }
  uint32_t left = bytesLeft(level);
  if (left < 8) return IFF_PAST_BOUNDARY;
  if (level->blockSize & 0x80000000u) {
    if (level->blockSize & 0x7FFFFFFCu) return IFF_NOT_IFF;
    // Whichever unknown form the caller gave is replaced by the one that fits the stream.
    level->blockSize = (level->flags & IFF_F_NOSEEK) ? IFF_SIZE_PIPE : IFF_SIZE_UNWRITTEN;
  } else if (level->blockSize > left - 8) {
    return IFF_PAST_BOUNDARY;
  }
  unsigned char header[8];
  std::memcpy(header, &level->blockId, 4);
  writeBE32(header + 4, level->blockSize);
  return iffWrite(level, header, 8);
}

int iffWriteData(IffFile* level, const void* data, uint32_t count) {
  if (uint64_t(level->position) + count > level->end ||
      count > level->blockSize - level->consumed || level->consumed > level->blockSize)
    return IFF_PAST_BOUNDARY;
  int r = iffWrite(level, data, count);
  if (r < 0) return r;
  level->consumed += count;
  return IFF_OK;
}

int iffEndBlock(IffFile* level) {
  if (level->blockId == 0) return IFF_CLIENT;
  const uint32_t size = level->blockSize;
  const uint32_t consumed = level->consumed;
  // blockId 0 marks a level with no open block; iffBeginGroup and iffEndGroup rely on it.
  level->blockId = 0;
  level->blockSize = 0;
  level->consumed = 0;
  if (!(size & 0x80000000u)) {
    uint32_t target = padded(size, level->alignMask);
    // A block that got less than its declared size is filled up: 5 declared, 3 written and mask 1
    // give 6 - 3 = 3 zeros.
    return target > consumed ? writeZeros(level, target - consumed) : IFF_OK;
  }
  uint32_t target = padded(consumed, level->alignMask);
  int r = writeZeros(level, target - consumed);
  if (r < 0 || size != IFF_SIZE_UNWRITTEN) return r;
  // Patch the size field behind us and come back.
  unsigned char word[4];
  writeBE32(word, consumed);
  // The stream stands behind the padding, so with 10 data bytes the size field begins 14 back;
  // writing its 4 bytes and seeking 10 forward returns to the end. Position stays right because
  // iffWrite is bypassed.
  long back = long(target) + 4;
  if (std::fseek(level->stream, -back, SEEK_CUR) != 0) return IFF_IO;
  if (std::fwrite(word, 1, 4, level->stream) != 4) return IFF_IO;
  if (std::fseek(level->stream, long(target), SEEK_CUR) != 0) return IFF_IO;
  return IFF_OK;
}

int iffBeginGroup(IffFile* level, IffFile* child) {
  if (level->blockId == 0) return IFF_BAD_OPEN;
  int r = iffBeginBlock(level);
  if (r < 0) return r;
  int32_t type = level->groupType;
  r = iffWriteData(level, &type, 4);
  if (r < 0) return r;
  return iffEnterGroup(level, child);
}

int iffEndGroup(IffFile* child) {
  if (child->blockId != 0) return IFF_BAD_CLOSE;
  IffFile* parent = child->parent;
  if (!parent) return IFF_NO_PARENT;
  // Both unknown forms get the marker, so a group on a seekable file ends with GEND too, and its
  // patched size counts those 8 bytes.
  if (parent->blockSize & 0x80000000u) {
    unsigned char marker[8];
    int32_t gend = iffId("GEND");
    std::memcpy(marker, &gend, 4);
    writeBE32(marker + 4, IFF_SIZE_UNKNOWN);
    int r = iffWrite(child, marker, 8);
    if (r < 0) return r;
  }
  // Has to precede iffEndBlock, which needs the child's bytes in the parent's consumed.
  iffLeaveGroup(child);
  return iffEndBlock(parent);
}

int iffWriteChunk(IffFile* level, int32_t id, int32_t size, const void* data) {
  if (!level->parent) return IFF_NO_PARENT;
  if (size < 0) return IFF_BAD_SIZE;
  level->blockId = id;
  level->blockSize = uint32_t(size);
  int r = iffBeginBlock(level);
  if (r < 0) return r;
  r = iffWriteData(level, data, uint32_t(size));
  if (r < 0) return r;
  return iffEndBlock(level);
}
