// Reading the first image of a native stream into a Raster with the project's decoder.
#pragma once
#include <cstdio>
#include <string>

#include "common/raster.h"

namespace pixmo::tools {

// `name` labels the stream in messages. False with a message in `error` on failure.
bool readNative(FILE* stream, const char* name, Raster& raster, std::string& error);

}  // namespace pixmo::tools
