// Byte-stream fixtures for the container tests: build raw IFF bytes by hand and serve them
// from a regular file or from a pipe.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "imagefile/iff.h"

struct Bytes {
  std::vector<unsigned char> v;
  Bytes& id(const char* s) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(s[i]));
    return *this;
  }
  Bytes& be32(uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
    return *this;
  }
  Bytes& be16(uint32_t x) {
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
    return *this;
  }
  Bytes& raw(std::initializer_list<int> bytes) {
    for (int b : bytes) v.push_back(uint8_t(b));
    return *this;
  }
  Bytes& append(const std::vector<unsigned char>& more) {
    v.insert(v.end(), more.begin(), more.end());
    return *this;
  }
  Bytes& zeros(size_t n) {
    v.insert(v.end(), n, 0);
    return *this;
  }
  // A block with a known size, padded with zeros to mask + 1.
  Bytes& chunk(const char* ident, const std::vector<unsigned char>& data, uint32_t mask) {
    id(ident).be32(uint32_t(data.size())).append(data);
    size_t pad = ((data.size() + mask) & ~size_t(mask)) - data.size();
    return zeros(pad);
  }
  size_t size() const { return v.size(); }
};

// A regular temporary file holding the bytes, positioned at the start.
inline FILE* fileWith(const Bytes& b) {
  FILE* f = std::tmpfile();
  if (!b.v.empty()) std::fwrite(b.v.data(), 1, b.v.size(), f);
  std::rewind(f);
  return f;
}

// The bytes as a regular file, stepped into the group they start with: `root` has read the
// group's header and `child` stands before its first block. The file closes with the object.
struct GroupInFile {
  FILE* f;
  IffFile root{};
  IffFile child{};
  explicit GroupInFile(const Bytes& b) : f(fileWith(b)) { root.stream = f; }
  GroupInFile(const GroupInFile&) = delete;
  GroupInFile& operator=(const GroupInFile&) = delete;
  ~GroupInFile() { std::fclose(f); }
  // 0, or the first failure of setting up the root, reading its header or entering the group.
  int enter() {
    int r = iffInitRead(&root);
    if (r == 0 && (r = iffReadHeader(&root)) > 0) r = iffEnterGroup(&root, &child);
    return r;
  }
};

// The read end of a pipe fed with the bytes by a writer thread (joined on destruction).
struct PipeSource {
  FILE* stream = nullptr;
  std::thread writer;
  explicit PipeSource(const Bytes& b) {
    signal(SIGPIPE, SIG_IGN);  // the reader may stop before the writer is done
    int fds[2];
    if (pipe(fds) != 0) return;
    stream = fdopen(fds[0], "r");
    std::vector<unsigned char> data = b.v;
    writer = std::thread([fd = fds[1], data] {
      size_t done = 0;
      while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) break;
        done += size_t(n);
      }
      ::close(fd);
    });
  }
  ~PipeSource() {
    if (stream) std::fclose(stream);
    if (writer.joinable()) writer.join();
  }
};

inline std::vector<unsigned char> readAll(FILE* f) {
  std::vector<unsigned char> out;
  std::rewind(f);
  int c;
  while ((c = std::fgetc(f)) != EOF) out.push_back(uint8_t(c));
  return out;
}

inline uint32_t be32At(const std::vector<unsigned char>& v, size_t at) {
  return uint32_t(v[at]) << 24 | uint32_t(v[at + 1]) << 16 | uint32_t(v[at + 2]) << 8 | v[at + 3];
}
