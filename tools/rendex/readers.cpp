/*
 * Lists the format readers in the order they are tried, and converts rows of linear float samples
 * to 8-bit RGBA through the look's curve. The curve is made when first asked for and kept in the
 * context, as is the message if that fails, so later rows reuse whichever came out.
 */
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

namespace pixmo::tools {

const ByteCurve* ReadContext::curve(std::string& error) {
  // A failed look is not prepared again; the fallback text below keeps curveError_ non-empty,
  // which this test relies on.
  if (!curve_ && curveError_.empty()) {
    auto made = std::make_unique<ByteCurve>();
    if (made->prepare(look, curveError_))
      curve_ = std::move(made);
    else if (curveError_.empty())
      curveError_ = "the display transform cannot be applied";
  }
  if (!curve_) error = curveError_;
  return curve_.get();
}

bool ReadContext::floatRow(const float* src, int channels, uint32_t width, uint8_t* dst,
                           std::string& error, bool multiplied) {
  const ByteCurve* c = curve(error);
  if (!c) return false;
  slots_.resize(size_t(width) * 4);
  scratch_.resize(size_t(width) * 3);
  // Two-channel rows carry alpha at src[1], four-channel rows at src[3]; others get 1.0.
  const bool grey = channels < 3, alpha = channels == 2 || channels >= 4;
  for (uint32_t x = 0; x < width; ++x, src += channels) {
    float* s = slots_.data() + size_t(x) * 4;
    s[0] = src[0];
    s[1] = grey ? src[0] : src[1];
    s[2] = grey ? src[0] : src[2];
    s[3] = alpha ? src[grey ? 1 : 3] : 1.0f;
  }
  lookRow(slots_.data(), width, grey, multiplied && alpha, *c, scratch_.data(), dst);
  return true;
}

}  // namespace pixmo::tools
