// The entry of rendex-tiff.so.
#include "reader_part.h"

namespace {
const pixmo::tools::ReaderPart kPart{pixmo::tools::readTiff, nullptr};
}

extern "C" const pixmo::tools::ReaderPart* pixmo_reader_part() { return &kPart; }
