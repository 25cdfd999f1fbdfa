// A reader rendex loads as a module of its own (reader_parts.cpp says why): its entry gives
// the module's functions.
#pragma once
#include "readers.h"

namespace pixmo::tools {

struct ReaderPart {
  ReadResult (*read)(const char* path, ReadContext& context, Raster& out, std::string& error);
  // Null where the format has no layers.
  bool (*list)(const char* path, std::string& lines, std::string& error);
};

}  // namespace pixmo::tools

extern "C" {
const pixmo::tools::ReaderPart* pixmo_reader_part();
using ReaderPartEntry = const pixmo::tools::ReaderPart* (*)();
}
