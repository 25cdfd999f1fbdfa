// Test helpers: capture what a writer puts on a file or a pipe, and list the blocks of a
// native stream (FOR4 groups only, 4-byte padding) to check its layout byte for byte.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace testing_stream {

using Bytes = std::vector<uint8_t>;

inline uint32_t be32(const Bytes& b, size_t at) {
  return uint32_t(b.at(at)) << 24 | uint32_t(b.at(at + 1)) << 16 | uint32_t(b.at(at + 2)) << 8 |
         b.at(at + 3);
}
inline uint16_t be16(const Bytes& b, size_t at) { return uint16_t(b.at(at) << 8 | b.at(at + 1)); }

// A stream to write on: a temporary file, or a pipe drained by a thread.
class Capture {
 public:
  explicit Capture(bool pipe) : pipe_(pipe) {
    if (!pipe) {
      char name[] = "/tmp/pixmo-writer-XXXXXX";
      int fd = mkstemp(name);
      path_ = name;
      stream_ = fd >= 0 ? fdopen(fd, "w+") : nullptr;
      return;
    }
    int fds[2];
    if (::pipe(fds) != 0) return;
    stream_ = fdopen(fds[1], "w");
    drain_ = std::thread([this, fd = fds[0]] {
      uint8_t buf[65536];
      ssize_t n;
      while ((n = read(fd, buf, sizeof buf)) > 0) bytes_.insert(bytes_.end(), buf, buf + n);
      close(fd);
    });
  }
  ~Capture() {
    if (drain_.joinable()) drain_.join();
    if (!path_.empty()) unlink(path_.c_str());
  }
  FILE* stream() const { return stream_; }
  // Everything written, once the writer has closed the stream.
  const Bytes& bytes() {
    if (pipe_) {
      if (drain_.joinable()) drain_.join();
    } else if (FILE* f = fopen(path_.c_str(), "rb")) {
      uint8_t buf[65536];
      size_t n;
      bytes_.clear();
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes_.insert(bytes_.end(), buf, buf + n);
      fclose(f);
    }
    return bytes_;
  }
  const std::string& path() const { return path_; }

 private:
  bool pipe_;
  FILE* stream_ = nullptr;
  std::string path_;
  std::thread drain_;
  Bytes bytes_;
};

struct Block {
  int depth;
  std::string id;
  uint32_t size;     // as stored
  std::string type;  // groups only
  size_t data;       // offset of the data (after the type for groups)
  uint32_t length;   // data length actually found (after the type for groups)
};

// Walks FOR4 groups of known size or ended by GEND; GEND markers are listed too.
inline size_t walk(const Bytes& b, size_t pos, size_t end, int depth, std::vector<Block>& out) {
  while (pos + 8 <= end) {
    std::string id(b.begin() + long(pos), b.begin() + long(pos) + 4);
    uint32_t size = be32(b, pos + 4);
    if (id == "GEND") {
      out.push_back({depth, id, size, "", pos + 8, 0});
      return pos + 8;
    }
    if (id == "FOR4") {
      std::string type(b.begin() + long(pos) + 8, b.begin() + long(pos) + 12);
      size_t index = out.size();
      out.push_back({depth, id, size, type, pos + 12, 0});
      size_t stop = (size & 0x80000000u) ? end : pos + 8 + size;
      size_t after = walk(b, pos + 12, stop, depth + 1, out);
      out[index].length = uint32_t(after - pos - 12);
      pos = (size & 0x80000000u) ? after : pos + 8 + ((size + 3) & ~3u);
      continue;
    }
    out.push_back({depth, id, size, "", pos + 8, size});
    pos += 8 + ((size + 3) & ~3u);
  }
  return pos;
}
inline std::vector<Block> walk(const Bytes& b) {
  std::vector<Block> out;
  walk(b, 0, b.size(), 0, out);
  return out;
}

}  // namespace testing_stream
