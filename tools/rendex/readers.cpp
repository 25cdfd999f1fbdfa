#include "readers.h"

namespace pixmo::tools {

// Formats with a firm signature first; stb_image's loose checks (TGA has none) come last.
const Reader kReaders[] = {
    {"PNG", identifyPng, readPng},    {"JPEG", identifyJpeg, readJpeg},
    {"TIFF", identifyTiff, readTiff}, {"OpenEXR", identifyExr, readExr},
    {"PNM", identifyPnm, readPnm},    {"stb_image", identifyStb, readStb},
    {nullptr, nullptr, nullptr},
};

}  // namespace pixmo::tools
