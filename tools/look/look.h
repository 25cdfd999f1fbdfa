// How the converters turn float samples into the 8 bits of the native picture, and back.
// Straight (not matte-multiplied) linear colour is multiplied by 2^exposure, passed through a
// display transform and clamped and rounded to 8 bits; the matte stays linear. Transforms:
//   srgb  the IEC 61966-2-1 curve: 12.92 v below 0.0031308, else 1.055 v^(1/2.4) - 0.055
//   raw   the values themselves (data layers)
//   ocio  an OpenColorIO display/view transform of the config named by $OCIO, from its
//         scene-linear role (else its default colour space)
// Integer sources never come here: they arrive as stored.
#pragma once
#include <Imath/half.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace pixmo::tools {

enum class Transform { Srgb, Raw, Ocio };

struct Look {
  std::string layer;  // empty: the file's first colour layer
  Transform transform = Transform::Srgb;
  double exposure = 0.0;
  std::string ocioView;  // "DISPLAY/VIEW"; empty: the config's defaults

  // PIXMO_LAYER, PIXMO_TRANSFORM, PIXMO_EXPOSURE and PIXMO_OCIO_VIEW, where set. False with a
  // message naming the variable when a value is not understood.
  bool fromEnvironment(std::string& error);
  // One option of a converter's command line: "--layer" and the others with their value in
  // `value`. 0 when `name` is none of them, 1 when taken, -1 with `error` for a bad value.
  int option(const char* name, const char* value, std::string& error);
};

bool parseTransform(const char* text, Transform& out);
const char* transformName(Transform t);

struct OcioProcessors;

// A look made ready for converting: tables for the curves, the OpenColorIO processors.
class ByteCurve {
 public:
  ByteCurve();
  ~ByteCurve();
  // False with a message when the look cannot be applied (ocio without $OCIO, a config that
  // does not load, a display or view it does not have).
  bool prepare(const Look& look, std::string& error);
  bool perSample() const { return transform_ != Transform::Ocio; }

  // One straight linear sample to 8 bits (srgb and raw only): the least byte of the sample's
  // bin (its top 16 bits), then up past the thresholds it reaches, rarely more than one.
  uint8_t byte(float v) const {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    uint32_t i = binLow_[bits >> 16];
    while (v >= threshold_[i + 1]) ++i;  // threshold_[256] is NaN: never reached
    return uint8_t(i);
  }
  // The same for every half value, by its bits (srgb and raw only).
  uint8_t byte(Imath::half v) const { return halfTable_[v.bits()]; }
  // That table itself, by a half's bits.
  const uint8_t* halfBytes() const { return halfTable_.data(); }

  // `n` pixels of straight linear colour, three floats each (changed in place), to 8 bits at
  // dst[0..2] of every four bytes. Any transform.
  void colourRow(float* rgb, uint32_t n, uint8_t* dst) const;
  // The inverse: 8-bit colour (dst[0..2] of every four bytes) to straight linear colour,
  // three floats a pixel, such that colourRow gives the bytes back.
  void linearRow(const uint8_t* src, uint32_t n, float* rgb) const;

 private:
  Transform transform_ = Transform::Srgb;
  float gain_ = 1.0f;
  // threshold_[k]: the least sample giving k (k >= 1); threshold_[0] is never compared.
  std::array<float, 257> threshold_{};
  std::vector<uint8_t> binLow_;  // by a float's top 16 bits: the byte of its bin's least value
  std::vector<uint8_t> halfTable_;
  std::array<float, 256> inverse_{};  // linear value of each byte (srgb and raw)
  std::unique_ptr<OcioProcessors> ocio_;
};

// Fills `n` pixels of an 8-bit RGBA row from interleaved samples `src` (S: float or half) with
// four slots a pixel: colour 0..2 (grey in slot 0 alone when `grey`), matte in slot 3. Colour
// that the source multiplied by the matte (`multiplied`) is divided by it first. `scratch`
// holds 3 * n floats.
template <typename S>
void lookRow(const S* src, uint32_t n, bool grey, bool multiplied, const ByteCurve& curve,
             float* scratch, uint8_t* dst);

// The inverse for a writer of float files: 8-bit straight RGBA to linear colour, multiplied
// by the matte when `multiply`, four floats a pixel (matte in the fourth).
void linearRowRgba(const uint8_t* src, uint32_t n, bool multiply, const ByteCurve& curve,
                   float* dst);

}  // namespace pixmo::tools
