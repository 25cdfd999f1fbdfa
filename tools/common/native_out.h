// Writing a Raster as one native image with the project's writer.
#pragma once
#include <string>
#include <vector>

#include "common/raster.h"

namespace pixmo::tools {

struct NativeOptions {
  int compression = -1;         // -1: the writer's choice (RLE on a file, none on a pipe)
  bool compressOnPipe = false;  // let `compression` hold on a stream that cannot seek
  // Second colour set of a 12-bit picture, laid out like Raster::rgba: adds RGB2 chunks.
  const uint8_t* lowBits = nullptr;
  bool matteOnly = false;         // write the alpha channel alone
  const char* comment = nullptr;  // a COMT chunk before the header
  // ANNO chunks before the header, which -c and --json -c show: at most 254 characters each.
  std::vector<std::string> annotations;
};

// `path` null writes to the standard output. False with a message in `error` on failure.
bool writeNative(const char* path, const Raster& raster, std::string& error,
                 const NativeOptions& options = {});

}  // namespace pixmo::tools
