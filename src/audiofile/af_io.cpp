/*
 * Moves whole blocks through a descriptor, although one system call may transfer less than asked.
 * The read and write wrappers each hand their system call to one shared retry loop, as a step that
 * is told how many bytes are already done. Sequential transfers advance the descriptor's position,
 * while positioned ones compute each offset from the start given. The growing read builds on the
 * sequential one.
 */
#include "audiofile/af_io.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>

namespace {

// Repeats `step(done)` (one read or write of the bytes after `done`) until n bytes are through,
// the descriptor has no more (0) or fails: the bytes moved, or -1 when a failure moved none.
template <typename Step>
ssize_t transferAll(size_t n, Step step) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = step(done);
    if (r < 0) {
      // An interrupted call moved nothing, so the same step is repeated.
      if (errno == EINTR) continue;
      // A failure after some progress looks like a short count, so callers compare the result with
      // n.
      return done ? ssize_t(done) : -1;
    }
    if (r == 0) break;
    done += size_t(r);
  }
  return ssize_t(done);
}

}  // namespace

ssize_t afReadAll(int fd, void* buf, size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  return transferAll(n, [&](size_t done) { return ::read(fd, p + done, n - done); });
}

ssize_t afWriteAll(int fd, const void* buf, size_t n) {
  auto* p = static_cast<const unsigned char*>(buf);
  return transferAll(n, [&](size_t done) { return ::write(fd, p + done, n - done); });
}

ssize_t afReadAllAt(int fd, void* buf, size_t n, int64_t pos) {
  auto* p = static_cast<unsigned char*>(buf);
  return transferAll(
      n, [&](size_t done) { return ::pread(fd, p + done, n - done, off_t(pos + int64_t(done))); });
}

ssize_t afWriteAllAt(int fd, const void* buf, size_t n, int64_t pos) {
  auto* p = static_cast<const unsigned char*>(buf);
  return transferAll(
      n, [&](size_t done) { return ::pwrite(fd, p + done, n - done, off_t(pos + int64_t(done))); });
}

int64_t afSeek(int fd, int64_t offset, int whence) {
  off_t r = ::lseek(fd, off_t(offset), whence);
  return r < 0 ? -1 : int64_t(r);
}

int64_t afBytesLeft(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return INT64_MAX;
  int64_t pos = afTell(fd);
  if (pos < 0) return INT64_MAX;
  // A position past the end counts as 0 bytes left, not a negative number.
  return st.st_size > pos ? int64_t(st.st_size) - pos : 0;
}

bool afReadGrowing(int fd, size_t n, std::vector<unsigned char>& out) {
  constexpr size_t kStep = size_t(1) << 20;
  out.clear();
  while (out.size() < n) {
    size_t have = out.size();
    size_t want = n - have < kStep ? n - have : kStep;
    out.resize(have + want);
    ssize_t got = afReadAll(fd, out.data() + have, want);
    if (got != ssize_t(want)) {
      // Drops the zero-filled tail, so out holds just the bytes that arrived; got may be -1.
      out.resize(have + (got > 0 ? size_t(got) : 0));
      return false;
    }
  }
  return true;
}
