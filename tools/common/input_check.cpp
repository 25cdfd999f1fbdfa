/*
 * Opens the path, takes its kind from the open descriptor and judges the bytes read from its
 * start. A file shorter than kFirstBytes is judged by the bytes it has.
 */
#include "common/input_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pixmo::tools {

bool looksLikeImageFile(const char* path, std::string& error) {
  // Non-blocking, so that opening a FIFO nobody writes does not hang.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = strerror(errno);
    return false;
  }
  struct stat st;
  unsigned char head[kFirstBytes];
  ssize_t got = -1;
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular) got = pread(fd, head, sizeof head, 0);
  // Saved before close(), which may set errno itself and so hide why the read failed.
  int readErrno = errno;
  close(fd);
  if (!regular) {
    error = "not a regular file";
    return false;
  }
  if (got < 0) {
    error = strerror(readErrno);
    return false;
  }
  if (got == 0) {
    error = "empty file";
    return false;
  }
  for (ssize_t i = 0; i < got; ++i)
    if (head[i] != 0) return true;
  error = "not an image file (it starts with " + std::to_string(got) + " zero bytes)";
  return false;
}

}  // namespace pixmo::tools
