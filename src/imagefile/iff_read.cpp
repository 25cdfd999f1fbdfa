// Reading side of the IFF container: headers, data, skipping and the parse loop.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "imagefile/iff.h"
#include "imagefile/iff_group_table.h"

using namespace iffdetail;

namespace {

// Walks a nested block stream by recursive descent. A block header is read, and a group header is
// passed to the handler for its family, which can open a child level and loop over its blocks
// until a negative code ends the loop. Levels share one FILE but keep their own position and
// consumed counts, so a child has to be left before its parent reads again; leaving carries its
// progress up. Reading a header first skips the rest of the previous block, so a handler may stop
// early in a block of known size.
constexpr int32_t kGEND = iffId("GEND");
constexpr int32_t kEOVC = iffId("EOVC");
constexpr uint32_t kScratch = 512;

bool sizeUnknown(uint32_t size) { return size & 0x80000000u; }
bool sizeValidUnknown(uint32_t size) { return (size & 0x7FFFFFFCu) == 0; }

void copyHandlers(IffFile* level, const IffHandlers& h) {
  level->onForm = h.onForm;
  level->onCat = h.onCat;
  level->onList = h.onList;
  level->onProp = h.onProp;
  level->user = h.user;
  level->user2 = h.user2;
}

// Reads through the scratch area; used where seeking is impossible or not worth it.
int readAway(IffFile* level, uint64_t rest) {
  // iffRead moves position only, so the caller has to bring consumed up to date.
  unsigned char scratch[kScratch];
  while (rest > 0) {
    uint32_t piece = rest > kScratch ? kScratch : uint32_t(rest);
    int r = iffRead(level, scratch, piece);
    if (r < 0) return r;
    rest -= piece;
  }
  return IFF_OK;
}

// The file ends inside a request: it is incomplete, however much of the request was there. What
// was read of it is put back, so that a later try on a file still being written reads the
// request whole.
int endOfFile(IffFile* level, uint32_t got) {
  if (got > 0) {
    if (std::fseek(level->stream, -long(got), SEEK_CUR) != 0) return IFF_IO;
    level->position -= got;
  }
  return IFF_INCOMPLETE;
}

}  // namespace

int iffdetail::initRoot(IffFile* root, uint32_t readWriteFlag) {
  if (!root || !root->stream) return IFF_BAD_POINTER;
  struct stat st {};
  const int fd = fileno(root->stream);
  // A stream with no descriptor of its own (one made over a converter's pipe) reads as a pipe.
  if (fd < 0) st.st_mode = S_IFIFO;
  if (fd >= 0 && fstat(fd, &st) != 0) return IFF_IO;
  root->flags &= 0xFFFF0000u;
  if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))
    root->flags |= readWriteFlag | IFF_F_NOSEEK;
  else if (S_ISREG(st.st_mode))
    root->flags |= readWriteFlag;
  else
    return IFF_NOT_A_FILE;
  root->inode = uint32_t(st.st_ino & 0xFFFF);
  root->fileBytes = S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
  root->parent = nullptr;
  root->depth = 0;
  root->position = 0;
  root->consumed = 0;
  root->blockSize = 0;
  root->groupType = 0;
  root->blockId = 0;
  root->end = IFF_ROOT_END;
  return IFF_OK;
}

int iffInitRead(IffFile* root) { return initRoot(root, IFF_F_READ); }

namespace {

// A stream belongs to one reader, on one thread: taking its lock on every call (two per
// chunk header, several per tile) costs an atomic exchange each time the process has threads.
#if defined(__GLIBC__)
inline bool streamAtEnd(FILE* f) { return feof_unlocked(f) != 0; }
inline bool streamFailed(FILE* f) { return ferror_unlocked(f) != 0; }
inline void streamClear(FILE* f) { clearerr_unlocked(f); }
inline size_t streamRead(void* to, size_t n, FILE* f) { return fread_unlocked(to, 1, n, f); }
#else
inline bool streamAtEnd(FILE* f) { return std::feof(f) != 0; }
inline bool streamFailed(FILE* f) { return std::ferror(f) != 0; }
inline void streamClear(FILE* f) { std::clearerr(f); }
inline size_t streamRead(void* to, size_t n, FILE* f) { return std::fread(to, 1, n, f); }
#endif

}  // namespace

int iffRead(IffFile* level, void* buffer, uint32_t count) {
  const int32_t w = level->wait;
  const int32_t fullTries = w >= 1 ? 1000 / w : 0;
  int32_t tries = fullTries;
  int32_t countdown = w;
  const bool noSeek = level->flags & IFF_F_NOSEEK;
  auto* out = static_cast<unsigned char*>(buffer);
  uint32_t got = 0;
  while (got < count) {
    // A file may grow while we wait: forget an earlier end of file before each try.
    if (!noSeek && streamAtEnd(level->stream)) streamClear(level->stream);
    size_t n = streamRead(out + got, count - got, level->stream);
    if (n > 0) {
      got += uint32_t(n);
      level->position += uint32_t(n);
      countdown = w;
      tries = fullTries;
      continue;
    }
    if (streamFailed(level->stream)) {
      int saved = errno;
      streamClear(level->stream);
      // A signal handler installed without SA_RESTART breaks a blocked read off; nothing
      // was consumed, so the read is simply tried again.
      if (saved == EINTR) continue;
      errno = saved;
      return IFF_IO;
    }
    if (noSeek) return IFF_BROKEN_PIPE;
    if (countdown == 0) {
      if (tries == 0) return endOfFile(level, got);
      --tries;
      countdown = w;
    } else if (countdown > 0) {
      --countdown;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return IFF_OK;
}

int iffReadData(IffFile* level, void* buffer, uint32_t count) {
  // If consumed had passed blockSize, the subtraction would wrap to a huge value and the first
  // test would let the read through; the second test stops that.
  if (count > level->blockSize - level->consumed || level->consumed > level->blockSize)
    return IFF_SHORT;
  uint32_t before = level->position;
  int r = iffRead(level, buffer, count);
  // A failed read still counts the bytes it got, which keeps consumed in step with the stream.
  level->consumed += level->position - before;
  return r;
}

int iffClassify(IffFile* level) {
  for (int i = 0; i < 14; ++i) {
    if (groupTable[i].id != level->blockId) continue;
    if (groupTable[i].alignMask) level->alignMask = groupTable[i].alignMask;
    // For a plain chunk only IFF_F_GROUP is cleared below and old family bits stay, so test
    // IFF_F_GROUP before any family bit.
    level->flags = (level->flags & ~0xFE00u) | IFF_F_GROUP | groupTable[i].familyFlags;
    return i;
  }
  level->flags &= ~IFF_F_GROUP;
  return IFF_NOT_IFF;
}

int iffSkipRest(IffFile* level) {
  uint32_t size = level->blockSize;
  bool needEndMarker = false;
  if (sizeUnknown(size)) {
    if (size != IFF_SIZE_PIPE) return (level->flags & IFF_F_NOSEEK) ? IFF_ON_FIFO : IFF_IN_USE;
    size = level->consumed;  // the chunk ends where its reader stopped
    needEndMarker = true;
  }
  uint32_t target = padded(size, level->alignMask);
  // A damaged block may have been read past its padded end; there is nothing left to skip.
  uint32_t rest = target > level->consumed ? target - level->consumed : 0;
  if (rest > 0) {
    if (!(level->flags & IFF_F_NOSEEK) && rest > kScratch) {
      // A seek lands anywhere, even past the end: a block that ends beyond the end of the file
      // is incomplete (unless we wait for a file still being written). Seeking first tells
      // the stream where it is, so asking costs no system call, and the size known from the
      // start is looked at again only when the block seems to end beyond it.
      if (std::fseek(level->stream, long(rest), SEEK_CUR) != 0) return IFF_IO;
      if (level->wait == 0) {
        IffFile* root = level;
        while (root->parent) root = root->parent;
        const long at = std::ftell(level->stream);
        struct stat st;
        if (at >= 0 && uint64_t(at) > root->fileBytes && fstat(fileno(level->stream), &st) == 0 &&
            S_ISREG(st.st_mode)) {
          root->fileBytes = uint64_t(st.st_size);
          if (uint64_t(at) > root->fileBytes) {
            std::fseek(level->stream, -long(rest), SEEK_CUR);  // left where it was
            return IFF_INCOMPLETE;
          }
        }
      }
      level->position += rest;
    } else {
      int r = readAway(level, rest);
      if (r < 0) return r;
    }
    level->consumed = target;
  }
  if (needEndMarker) {
    if (!level->parent) return IFF_NO_PARENT;
    unsigned char word[4];
    do {
      if (iffRead(level, word, 4) < 0) return IFF_NO_END_MARKER;
    } while (std::memcmp(word, "EOVC", 4) != 0);
    if (iffRead(level, word, 4) < 0) return IFF_NO_END_MARKER;
    if (readBE32(word) != IFF_SIZE_UNKNOWN) return IFF_BAD_END_MARKER;
    level->blockSize = level->consumed;
  }
  return IFF_OK;
}

int iffReadHeader(IffFile* level) {
  int r = iffSkipRest(level);
  if (r < 0) return r;

  unsigned char header[8];
  uint32_t left;
  for (;;) {
    level->blockId = IFF_BAD_FILE;
    level->groupType = 0;
    if (level->position >= level->end) {
      level->blockId = IFF_END;
      level->blockSize = level->consumed = 0;
      return IFF_END;
    }
    left = level->end - level->position;
    if (left < 8) return IFF_SHORT;
    r = iffRead(level, header, 8);
    if (r < 0) {
      level->blockSize = level->consumed = 0;
      return r;
    }
    std::memcpy(&level->blockId, header, 4);
    if (level->blockId != kEOVC) break;  // filler pairs are skipped
  }
  level->blockSize = readBE32(header + 4);
  level->consumed = 0;
  const uint32_t size = level->blockSize;

  if (level->blockId == kGEND) {
    if (size != 0 && size != IFF_SIZE_UNKNOWN) return level->blockId = IFF_BAD_BLOCK_END;
    IffFile* parent = level->parent;
    if (!parent) return level->blockId = IFF_NO_PARENT;
    uint32_t n = level->position - parent->position + 4;
    if (sizeUnknown(parent->blockSize))
      parent->blockSize = n;
    else if (parent->blockSize != n)
      return level->blockId = IFF_BAD_BLOCK_END;
    level->blockSize = 0;
    return level->blockId = IFF_END;
  }

  if (header[3] >= 0x80) {
    level->blockSize = 0;
    return level->blockId = IFF_BAD_FILE;
  }
  if (!sizeUnknown(size)) {
    // The data must fit in what is left of the level after this header.
    if (size > left - 8) {
      level->blockSize = 0;
      return level->blockId = IFF_PAST_BOUNDARY;
    }
  } else if (!sizeValidUnknown(size)) {
    level->blockSize = 0;
    return level->blockId = IFF_BAD_SIZE;
  }

  int index = iffClassify(level);
  if (level->depth == 0 && (index < 0 || (index >= kFirstProp && index < kPath)))
    return level->blockId = IFF_BAD_ROOT;
  if (index >= 0) {
    if (index == kPath || index == kIncl) return level->blockId = IFF_NOT_IMPLEMENTED;
    if (index >= kFirstProp && !(level->parent && (level->parent->flags & IFF_F_LISTLIKE)))
      return level->blockId = IFF_UNEXPECTED;
    int32_t id = level->blockId;
    unsigned char type[4];
    r = iffReadData(level, type, 4);
    if (r == IFF_INCOMPLETE) {
      // The group's header goes back with its type, so that a later try reads both again.
      level->blockSize = level->consumed = 0;
      if (std::fseek(level->stream, -8, SEEK_CUR) != 0) return level->blockId = IFF_IO;
      level->position -= 8;
    }
    if (r < 0) return level->blockId = r;
    std::memcpy(&level->groupType, type, 4);
    level->blockId = id;
  }
  return level->blockId;
}

int iffParseBlock(IffFile* level) {
  int r = iffReadHeader(level);
  if (r < 0 || !(level->flags & IFF_F_GROUP)) return level->blockId = r;

  IffHandler handler = nullptr;
  if (level->flags & IFF_F_FORM)
    handler = level->onForm;
  else if (level->flags & IFF_F_CAT)
    handler = level->onCat;
  else if (level->flags & IFF_F_LIST)
    handler = level->onList;
  else if (level->flags & IFF_F_PROP)
    handler = level->onProp;

  // Without a handler nobody walks the group: it is ignored like a handler would ignore it.
  r = handler ? handler(level) : IFF_IGNORED;
  // An ignored group of known size is skipped by the next header read; one written on a pipe has
  // to be walked to its GEND.
  if (r == IFF_IGNORED) r = level->blockSize == IFF_SIZE_PIPE ? iffSkipGroup(level) : IFF_OK;
  return level->blockId = r;
}

int iffEnterGroup(IffFile* level, IffFile* child) {
  *child = *level;
  child->parent = level;
  child->consumed = 0;
  child->blockSize = 0;
  child->groupType = 0;
  child->blockId = 0;
  child->depth = level->depth + 1;
  // Every level costs stack in the recursive walk; no real stream nests this deep.
  if (child->depth > IFF_MAX_DEPTH) return IFF_BAD_FILE;
  if (!sizeUnknown(level->blockSize)) {
    // Position minus consumed is where the group's data starts: position 12, consumed 4 and size
    // 30 give 12 - 4 + 30 = 38. The 64-bit sum keeps a large size from wrapping below level->end.
    // With an unknown size the child keeps the enclosing end.
    uint64_t end = uint64_t(child->position) - level->consumed + level->blockSize;
    if (end > level->end || (end & 1)) return IFF_PAST_BOUNDARY;
    child->end = uint32_t(end);
  }
  return IFF_OK;
}

int iffLeaveGroup(IffFile* child) {
  IffFile* parent = child->parent;
  if (!parent) return IFF_OK;
  // Must come before the next line, which overwrites the old position.
  parent->consumed += child->position - parent->position;
  parent->position = child->position;
  return IFF_OK;
}

int iffParseGroup(IffFile* level, const IffHandlers* handlers) {
  IffFile child;
  int r = iffEnterGroup(level, &child);
  if (r < 0) return r;
  // Given handlers take effect only inside a LIST kind; elsewhere they are ignored and the child
  // keeps those it inherited.
  if (handlers && (level->flags & IFF_F_LISTLIKE)) copyHandlers(&child, *handlers);
  do {
    r = iffParseBlock(&child);
  } while (r == 0);
  iffLeaveGroup(&child);
  // A positive result is the identifier of a plain chunk, which this loop does not accept directly
  // inside the group.
  if (r > 0) return IFF_BAD_FILE;
  if (r == IFF_END) return IFF_OK;
  return r;
}

int iffParseGroupDefault(IffFile* level) { return iffParseGroup(level, nullptr); }

int iffSkipGroup(IffFile* level) {
  IffFile child;
  int r = iffEnterGroup(level, &child);
  if (r < 0) return r;
  // Installing itself makes nested groups get walked the same way, while the loop passes over
  // plain chunks because it goes on for positive results.
  child.onForm = child.onCat = child.onList = child.onProp = iffSkipGroup;
  do {
    r = iffParseBlock(&child);
  } while (r >= 0);
  iffLeaveGroup(&child);
  return r == IFF_END ? IFF_OK : r;
}

int iffParseFile(IffFile* root) {
  int r = iffInitRead(root);
  if (r < 0) return r;
  r = iffParseBlock(root);
  iffLeaveGroup(root);
  // A bad identifier in the very first header means the stream is not IFF at all.
  if (r > 0 || (r == IFF_BAD_FILE && root->position <= 8)) r = IFF_NOT_IFF;
  return r;
}
