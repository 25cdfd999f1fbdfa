// OpenEXR through its own library: R, G, B (or Y alone), A and Z read as floats; colour and
// alpha clamped to 0..1 and rounded to 8 bits, Z kept as it is for the depth plane. A file whose
// colour lies only in layers ("diffuse.R", ...) gives the first layer, in name order, that has
// colour. OpenEXR colour is multiplied by alpha; the native picture's is straight, so it is
// divided by alpha here.
#include <ImathBox.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfVersion.h>

#include <cstring>
#include <exception>
#include <set>
#include <string>
#include <vector>

#include "readers.h"

namespace pixmo::tools {

bool identifyExr(const char*, const uint8_t* h, size_t n) {
  return n >= 4 && h[0] == 0x76 && h[1] == 0x2F && h[2] == 0x31 && h[3] == 0x01;
}

ReadResult readExr(const char* path, Raster& out, std::string& error) {
  try {
    Imf::InputFile file(path);
    const Imf::Header& header = file.header();
    const Imf::ChannelList& channels = header.channels();
    Imath::Box2i dw = header.dataWindow();
    int64_t w64 = int64_t(dw.max.x) - dw.min.x + 1, h64 = int64_t(dw.max.y) - dw.min.y + 1;
    if (w64 <= 0 || h64 <= 0 || w64 > kMaxSide || h64 > kMaxSide) {
      error = "data window of " + std::to_string(w64) + "x" + std::to_string(h64) +
              " pixels is out of range";
      return ReadResult::Failed;
    }
    uint32_t w = uint32_t(w64), h = uint32_t(h64);
    std::string layer;  // "" for the top level, else "name."
    auto has = [&](const char* name) { return channels.findChannel(layer + name) != nullptr; };
    auto hasColour = [&] { return has("R") || has("G") || has("B") || has("Y"); };
    if (!hasColour()) {
      std::set<std::string> layers;
      channels.layers(layers);
      for (const std::string& l : layers) {
        layer = l + ".";
        if (hasColour()) break;
        layer.clear();
      }
    }
    const bool hasRgb = has("R") || has("G") || has("B");
    const bool hasY = has("Y");
    // Alpha and Z of the chosen layer, else of the top level.
    std::string alphaName = has("A") ? layer + "A" : channels.findChannel("A") ? "A" : "";
    std::string depthName = has("Z") ? layer + "Z" : channels.findChannel("Z") ? "Z" : "";
    if (!hasRgb && !hasY && alphaName.empty() && depthName.empty()) {
      error =
          "no colour, alpha or depth channel (R, G, B, Y, A or Z) at the top level or in any layer";
      return ReadResult::Failed;
    }
    out.grey = !hasRgb && hasY;
    out.hasAlpha = !alphaName.empty();
    out.hasDepth = !depthName.empty();
    if (!out.allocate(w, h, error)) return ReadResult::Failed;

    // Four interleaved floats per pixel (missing channels stay 0, alpha 1) plus Z.
    std::vector<float, LazyZero<float>> pixels(size_t(w) * h * 4);
    const size_t xs = 4 * sizeof(float), ys = xs * w;
    // The frame buffer is addressed by absolute pixel coordinates of the data window.
    char* base = reinterpret_cast<char*>(pixels.data()) -
                 (int64_t(dw.min.x) * int64_t(xs) + int64_t(dw.min.y) * int64_t(ys));
    Imf::FrameBuffer fb;
    const std::string names[4] = {layer + (out.grey ? "Y" : "R"), layer + (out.grey ? "Y" : "G"),
                                  layer + (out.grey ? "Y" : "B"), out.hasAlpha ? alphaName : "A"};
    for (int c = 0; c < 4; ++c)
      fb.insert(names[c],
                Imf::Slice(Imf::FLOAT, base + c * sizeof(float), xs, ys, 1, 1, c == 3 ? 1.0 : 0.0));
    if (out.hasDepth) {
      char* zbase = reinterpret_cast<char*>(out.depth.data()) -
                    (int64_t(dw.min.x) * int64_t(sizeof(float)) +
                     int64_t(dw.min.y) * int64_t(sizeof(float)) * w);
      fb.insert(depthName,
                Imf::Slice(Imf::FLOAT, zbase, sizeof(float), sizeof(float) * w, 1, 1, 0.0));
    }
    file.setFrameBuffer(fb);
    file.readPixels(dw.min.y, dw.max.y);
    if (out.hasAlpha)
      for (size_t i = 0; i < pixels.size(); i += 4) {
        const float a = pixels[i + 3];
        if (a > 0.0f && a < 1.0f)
          for (int c = 0; c < 3; ++c) pixels[i + c] /= a;
      }
    for (uint32_t y = 0; y < h; ++y) packRow(pixels.data() + size_t(y) * w * 4, 4, w, out.row(y));
    return ReadResult::Ok;
  } catch (const std::exception& e) {
    error = e.what();
    return ReadResult::Failed;
  }
}

}  // namespace pixmo::tools
