// Shared helpers of the audio file tests: error capture, temporary files, byte builders.
#pragma once

#include "audiofile/af.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

using Bytes = std::vector<unsigned char>;

// Collects every report of the library while alive; silent otherwise.
struct ErrorCapture {
  ErrorCapture();
  ~ErrorCapture();
  std::vector<std::pair<int, std::string>> errors;
  std::string joined() const;  // "code:message|code:message"
  AFerrorhook previous;
};

struct TempDir {
  TempDir();
  ~TempDir();
  std::filesystem::path path;
  std::string file(const std::string& name) const { return (path / name).string(); }
};

void writeFile(const std::string& path, const Bytes& bytes);
Bytes readFile(const std::string& path);
// Writes the bytes to path and expects opening it for reading to be refused: the errors reported.
std::string refusedOpenErrors(const std::string& path, const Bytes& file);

// Little-endian (WAVE) and big-endian (AIFF) builders.
void le16(Bytes& b, uint32_t v);
void le32(Bytes& b, uint32_t v);
void be16(Bytes& b, uint32_t v);
void be32(Bytes& b, uint32_t v);
void tag(Bytes& b, const char* id);
uint32_t getLe32(const Bytes& b, size_t at);
uint32_t getBe32(const Bytes& b, size_t at);

// A chunk: id, size in the given byte order, data and a pad byte for odd sizes.
Bytes chunk(const char* id, const Bytes& data, bool bigEndian, bool pad = true);
// A PCM fmt chunk's 16 data bytes.
Bytes fmtData(int tag, int channels, uint32_t rate, int blockAlign, int width);
// "RIFF", size, "WAVE", then the chunks.
Bytes riff(const std::vector<Bytes>& chunks);
// "FORM", size, type, then the chunks.
Bytes form(const char* type, const std::vector<Bytes>& chunks);
// AIFF COMM data (18 bytes), or AIFF-C (with compression type and pstring name).
Bytes commData(int channels, uint32_t frames, int width, double rate);
Bytes commDataC(int channels, uint32_t frames, int width, double rate, const char* compression,
                const std::string& name);
// SSND data: offset, block size, offset bytes of filler, then the samples.
Bytes ssndData(const Bytes& samples, uint32_t offset = 0);
