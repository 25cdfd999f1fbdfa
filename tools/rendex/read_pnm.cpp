// Binary PNM: P5 (grey) and P6 (RGB). The header is the magic, then width, height and the
// largest sample value as decimal numbers separated by white space (a '#' starts a comment
// running to the end of the line), then one white-space byte and the samples, row after row
// from the top: one byte each when the largest value is below 256, else two, most significant
// byte first. Samples are scaled from 0..largest to 0..255.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "readers.h"

namespace pixmo::tools {

bool identifyPnm(const char*, const uint8_t* head, size_t n) {
  return n >= 3 && head[0] == 'P' && (head[1] == '5' || head[1] == '6') &&
         (head[2] == ' ' || head[2] == '\t' || head[2] == '\n' || head[2] == '\r' ||
          head[2] == '#');
}

namespace {

bool space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The next header number; false when there is none or it is beyond `most`.
bool headerNumber(FILE* f, uint64_t most, uint64_t& value) {
  int c = fgetc(f);
  for (;;) {
    while (space(c)) c = fgetc(f);
    if (c != '#') break;
    while (c != '\n' && c != EOF) c = fgetc(f);
  }
  if (c < '0' || c > '9') return false;
  value = 0;
  while (c >= '0' && c <= '9') {
    value = value * 10 + uint64_t(c - '0');
    if (value > most) return false;
    c = fgetc(f);
  }
  return space(c);  // exactly one white-space byte ends the last number
}

}  // namespace

ReadResult readPnm(const char* path, ReadContext&, Raster& out, std::string& error) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(fopen(path, "rb"), fclose);
  if (!f) {
    error = strerror(errno);
    return ReadResult::Failed;
  }
  const int channels = (fgetc(f.get()), fgetc(f.get())) == '6' ? 3 : 1;
  uint64_t w = 0, h = 0, largest = 0;
  if (!headerNumber(f.get(), UINT32_MAX, w) || !headerNumber(f.get(), UINT32_MAX, h) ||
      !headerNumber(f.get(), 65535, largest) || w == 0 || h == 0 || largest == 0) {
    error = "bad PNM header";
    return ReadResult::Failed;
  }
  const int bytes = largest > 255 ? 2 : 1;
  // The samples must all be there before the picture is made for them.
  struct stat st;
  const uint64_t need = w * h * uint64_t(channels * bytes);
  const long at = ftell(f.get());
  if (fstat(fileno(f.get()), &st) != 0 || at < 0 || uint64_t(st.st_size) - uint64_t(at) < need) {
    if (!pictureFits(w, h, error)) return ReadResult::Failed;
    error = "file incomplete: " + std::to_string(w) + "x" + std::to_string(h) + " pixels need " +
            std::to_string(need) + " bytes of samples, " +
            std::to_string(at < 0 ? 0 : int64_t(st.st_size) - at) + " are there";
    return ReadResult::Failed;
  }
  out.grey = channels == 1;
  if (!out.allocate(uint32_t(w), uint32_t(h), error)) return ReadResult::Failed;
  std::vector<uint8_t> line(size_t(w) * channels * bytes);
  std::vector<uint8_t> samples(size_t(w) * channels);
  for (uint32_t y = 0; y < out.height; ++y) {
    if (fread(line.data(), 1, line.size(), f.get()) != line.size()) {
      error = "cannot read line " + std::to_string(y);
      return ReadResult::Failed;
    }
    for (size_t i = 0; i < samples.size(); ++i) {
      uint32_t v = bytes == 2 ? uint32_t(line[2 * i]) << 8 | line[2 * i + 1] : line[i];
      if (v > largest) v = uint32_t(largest);
      samples[i] = uint8_t((v * 255 + largest / 2) / largest);
    }
    packRow(samples.data(), channels, out.width, out.row(y));
  }
  return ReadResult::Ok;
}

}  // namespace pixmo::tools
