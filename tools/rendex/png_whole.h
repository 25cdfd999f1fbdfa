// The common kind of PNG read whole, faster than row by row through libpng.
#pragma once
#include <cstdio>
#include <string>

#include "readers.h"

namespace pixmo::tools {

enum class WholePng {
  Done,     // the picture is read and handed on
  Failed,   // handing it on failed: `error` says why
  NotMine,  // another kind of PNG, or one that does not add up: nothing was handed on
};

// Reads the open file `f` from its start.
WholePng readWholePng(FILE* f, ReadContext& context, Raster& out, std::string& error);

}  // namespace pixmo::tools
