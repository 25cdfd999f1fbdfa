// Descriptor I/O and byte-order helpers for the format handlers.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>

#include <vector>

// Reads until n bytes, end of file or an error: the bytes read, or -1 if nothing could be read.
ssize_t afReadAll(int fd, void* buf, size_t n);
// Writes until n bytes or an error: the bytes written, or -1 if nothing could be written.
ssize_t afWriteAll(int fd, const void* buf, size_t n);
// The same at an explicit file position (pread/pwrite: one system call, the descriptor's own
// position untouched). -1 with errno ESPIPE when the descriptor cannot seek.
ssize_t afReadAllAt(int fd, void* buf, size_t n, int64_t pos);
ssize_t afWriteAllAt(int fd, const void* buf, size_t n, int64_t pos);
// lseek with EINTR-free semantics; -1 on failure.
int64_t afSeek(int fd, int64_t offset, int whence);
inline int64_t afTell(int fd) { return afSeek(fd, 0, 1 /* SEEK_CUR */); }
// Bytes from the current position to the end of a regular file; INT64_MAX when unknown (pipes).
int64_t afBytesLeft(int fd);
// Reads n bytes into out, growing it only as bytes arrive, so a size read from a stream whose
// length is unknown costs no more memory than the stream really holds. False when fewer came.
bool afReadGrowing(int fd, size_t n, std::vector<unsigned char>& out);

inline uint32_t afBe32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint16_t afBe16(const unsigned char* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t afLe32(const unsigned char* p) {
  return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}
inline uint16_t afLe16(const unsigned char* p) { return uint16_t(p[1] << 8 | p[0]); }
inline void afPutBe32(unsigned char* p, uint32_t v) {
  p[0] = v >> 24;
  p[1] = v >> 16;
  p[2] = v >> 8;
  p[3] = v;
}
inline void afPutBe16(unsigned char* p, uint32_t v) {
  p[0] = v >> 8;
  p[1] = v;
}
inline void afPutLe32(unsigned char* p, uint32_t v) {
  p[0] = v;
  p[1] = v >> 8;
  p[2] = v >> 16;
  p[3] = v >> 24;
}
inline void afPutLe16(unsigned char* p, uint32_t v) {
  p[0] = v;
  p[1] = v >> 8;
}
