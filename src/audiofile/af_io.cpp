#include "audiofile/af_io.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

ssize_t afReadAll(int fd, void* buf, size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, p + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return got ? ssize_t(got) : -1;
    }
    if (r == 0) break;
    got += size_t(r);
  }
  return ssize_t(got);
}

ssize_t afWriteAll(int fd, const void* buf, size_t n) {
  auto* p = static_cast<const unsigned char*>(buf);
  size_t put = 0;
  while (put < n) {
    ssize_t r = ::write(fd, p + put, n - put);
    if (r < 0) {
      if (errno == EINTR) continue;
      return put ? ssize_t(put) : -1;
    }
    if (r == 0) break;
    put += size_t(r);
  }
  return ssize_t(put);
}

ssize_t afReadAllAt(int fd, void* buf, size_t n, int64_t pos) {
  auto* p = static_cast<unsigned char*>(buf);
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, p + got, n - got, off_t(pos + int64_t(got)));
    if (r < 0) {
      if (errno == EINTR) continue;
      return got ? ssize_t(got) : -1;
    }
    if (r == 0) break;
    got += size_t(r);
  }
  return ssize_t(got);
}

ssize_t afWriteAllAt(int fd, const void* buf, size_t n, int64_t pos) {
  auto* p = static_cast<const unsigned char*>(buf);
  size_t put = 0;
  while (put < n) {
    ssize_t r = ::pwrite(fd, p + put, n - put, off_t(pos + int64_t(put)));
    if (r < 0) {
      if (errno == EINTR) continue;
      return put ? ssize_t(put) : -1;
    }
    if (r == 0) break;
    put += size_t(r);
  }
  return ssize_t(put);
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
  return st.st_size > pos ? int64_t(st.st_size) - pos : 0;
}
