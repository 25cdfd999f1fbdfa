// rendex's format readers: one file per format, one table row per reader, tried in order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/limits.h"
#include "common/raster.h"

namespace pixmo::tools {

enum class ReadResult {
  Ok,
  Failed,       // the file is of this format but broken: `error` says why
  Unsupported,  // a variant this reader does not handle: another converter may
};

struct Reader {
  const char* name;
  // `head` holds the first bytes of the file (fewer when the file is shorter).
  bool (*identify)(const char* path, const uint8_t* head, size_t length);
  ReadResult (*read)(const char* path, Raster& out, std::string& error);
};

// Ends with a row whose name is null.
extern const Reader kReaders[];

bool identifyPng(const char*, const uint8_t*, size_t);
ReadResult readPng(const char*, Raster&, std::string&);
bool identifyJpeg(const char*, const uint8_t*, size_t);
ReadResult readJpeg(const char*, Raster&, std::string&);
bool identifyTiff(const char*, const uint8_t*, size_t);
ReadResult readTiff(const char*, Raster&, std::string&);
bool identifyExr(const char*, const uint8_t*, size_t);
ReadResult readExr(const char*, Raster&, std::string&);
bool identifyPnm(const char*, const uint8_t*, size_t);
ReadResult readPnm(const char*, Raster&, std::string&);
bool identifyStb(const char*, const uint8_t*, size_t);
ReadResult readStb(const char*, Raster&, std::string&);

}  // namespace pixmo::tools
