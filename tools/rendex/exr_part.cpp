// The entry of rendex-exr.so.
#include "reader_part.h"

namespace {
// Order must match ReaderPart's members.
const pixmo::tools::ReaderPart kPart{pixmo::tools::readExr, pixmo::tools::listExrLayers};
}

// C linkage keeps the name unmangled; callers must not free the result.
extern "C" const pixmo::tools::ReaderPart* pixmo_reader_part() { return &kPart; }
