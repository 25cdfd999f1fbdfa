/*
 * Builds small RIFF and FORM audio files byte by byte in memory and records the errors the audio
 * library reports when it opens them. The byte helpers append to a growing buffer, the payload
 * builders use them, chunk puts an id and size before a payload, and riff or form wraps the
 * finished chunks. refusedOpenErrors puts such a file on disk and tries to open it while a capture
 * is live. Captures share one file-wide pointer, so only one may live at a time.
 */
#include "af_test_util.h"

#include "audiofile/extended.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {
std::vector<std::pair<int, std::string>>* activeCapture = nullptr;
void captureHook(int code, const char* message) {
  // The text is copied into a string, so it stays readable after the library reuses its message
  // buffer.
  if (activeCapture) activeCapture->emplace_back(code, message);
}
}  // namespace

ErrorCapture::ErrorCapture() {
  activeCapture = &errors;
  previous = AFseterrorhook(captureHook);
}
ErrorCapture::~ErrorCapture() {
  activeCapture = nullptr;
  AFseterrorhook(previous);
}
std::string ErrorCapture::joined() const {
  std::string s;
  // Errors 3 "bad" and 5 "worse" give "3:bad|5:worse"; no errors give an empty string.
  for (auto& [code, msg] : errors) s += (s.empty() ? "" : "|") + std::to_string(code) + ":" + msg;
  return s;
}

TempDir::TempDir() {
  // mkdtemp overwrites the X's in place, so this must be a writable array, not a pointer to a
  // literal.
  char tmpl[] = "/tmp/pixmo-af-XXXXXX";
  path = mkdtemp(tmpl);
}
TempDir::~TempDir() { std::filesystem::remove_all(path); }

std::string refusedOpenErrors(const std::string& path, const Bytes& file) {
  writeFile(path, file);
  ErrorCapture errors;
  EXPECT_EQ(AFopenfile(path.c_str(), "r", nullptr), nullptr);
  return errors.joined();
}

void writeFile(const std::string& path, const Bytes& bytes) {
  // The stream closes on return, so the bytes are on disk before a caller opens the file.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void le16(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void le32(Bytes& b, uint32_t v) { le16(b, v), le16(b, v >> 16); }
void be16(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)}); }
void be32(Bytes& b, uint32_t v) { be16(b, v >> 16), be16(b, v); }
void tag(Bytes& b, const char* id) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(id[i]));
}
uint32_t getLe32(const Bytes& b, size_t at) {
  // The top byte is widened before the shift; as a promoted int, 0x80 or more would run into the
  // sign bit. The caller ensures four bytes exist from at.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
uint32_t getBe32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

Bytes chunk(const char* id, const Bytes& data, bool bigEndian, bool pad) {
  Bytes b;
  tag(b, id);
  bigEndian ? be32(b, uint32_t(data.size())) : le32(b, uint32_t(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  // The pad byte is not counted in the size field: 3 data bytes give size 3 but a 12-byte chunk.
  if (pad && data.size() % 2) b.push_back(0);
  return b;
}

Bytes fmtData(int formatTag, int channels, uint32_t rate, int blockAlign, int width) {
  Bytes b;
  le16(b, formatTag);
  le16(b, channels);
  le32(b, rate);
  le32(b, rate * blockAlign);
  le16(b, blockAlign);
  le16(b, width);
  return b;
}

namespace {

// An outer chunk (its size in the given byte order) holding a type and the chunks.
Bytes container(const char* id, const char* type, const std::vector<Bytes>& chunks,
                bool bigEndian) {
  Bytes body;
  // The type is part of the body, so the size counts its 4 bytes: one 24-byte chunk gives 28.
  tag(body, type);
  for (auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
  Bytes b;
  tag(b, id);
  bigEndian ? be32(b, uint32_t(body.size())) : le32(b, uint32_t(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

}  // namespace

Bytes riff(const std::vector<Bytes>& chunks) { return container("RIFF", "WAVE", chunks, false); }

Bytes form(const char* type, const std::vector<Bytes>& chunks) {
  return container("FORM", type, chunks, true);
}

Bytes commData(int channels, uint32_t frames, int width, double rate) {
  Bytes b;
  be16(b, channels);
  be32(b, frames);
  be16(b, width);
  unsigned char ext[10];
  extendedFromDouble(rate, ext);
  b.insert(b.end(), ext, ext + 10);
  return b;
}

Bytes commDataC(int channels, uint32_t frames, int width, double rate, const char* compression,
                const std::string& name) {
  Bytes b = commData(channels, frames, width, rate);
  tag(b, compression);
  b.push_back(uint8_t(name.size()));
  b.insert(b.end(), name.begin(), name.end());
  // The count byte plus an even-length name is odd, so a zero evens it out. "abc" takes 4 bytes
  // unpadded, "ab" takes 4 with the pad. Names must stay within 255 bytes to fit the count.
  if (name.size() % 2 == 0) b.push_back(0);
  return b;
}

Bytes ssndData(const Bytes& samples, uint32_t offset) {
  Bytes b;
  be32(b, offset);
  be32(b, 0);
  // The filler is nonzero, so a reader that ignores offset returns visibly wrong samples instead
  // of silence.
  b.insert(b.end(), offset, 0xEE);
  b.insert(b.end(), samples.begin(), samples.end());
  return b;
}
