/*
 * Turns linear float or half pixels into display bytes and back, under a transform and an
 * exposure. Look collects the settings from the environment and the options, and whichever is read
 * later wins. ByteCurve::prepare() then builds lookup tables for srgb and raw, or opens an
 * OpenColorIO transform for ocio; it must succeed before any row is converted. lookRow() makes
 * bytes from four-sample pixels, and linearRowRgba() goes the other way. The matte passes through
 * neither the curve nor the exposure.
 */
#include "look/look.h"

#include <dlfcn.h>
#include <strings.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <type_traits>

#include "look/ocio_part.h"
#include "platform/process.h"

namespace pixmo::tools {

// Case is ignored. On null or an unknown word `out` keeps its value, so a failed parse leaves the
// setting as it was.
bool parseTransform(const char* text, Transform& out) {
  if (!text) return false;
  if (!strcasecmp(text, "srgb"))
    out = Transform::Srgb;
  else if (!strcasecmp(text, "raw"))
    out = Transform::Raw;
  else if (!strcasecmp(text, "ocio"))
    out = Transform::Ocio;
  else
    return false;
  return true;
}

const char* transformName(Transform t) {
  return t == Transform::Raw ? "raw" : t == Transform::Ocio ? "ocio" : "srgb";
}

namespace {
bool parseStops(const char* text, double& out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  // The whole text must be a number: "2.5" passes, while "2.5x", "nan" and "65" do not. The bound
  // also keeps the gain, 2 to this power, finite and above zero as a float.
  if (*end != '\0' || !std::isfinite(v) || std::fabs(v) > 64.0) return false;
  out = v;
  return true;
}
}  // namespace

// Returns 0 when the name is not one of these options, 1 when the option and its value were taken,
// and -1 with a message when the value is missing or wrong.
int Look::option(const char* name, const char* value, std::string& error) {
  const bool layerOption = !strcmp(name, "--layer"), transformOption = !strcmp(name, "--transform");
  const bool exposureOption = !strcmp(name, "--exposure"),
             viewOption = !strcmp(name, "--ocio-view");
  if (!layerOption && !transformOption && !exposureOption && !viewOption) return 0;
  if (!value) {
    error = std::string(name) + " needs a value";
    return -1;
  }
  if (layerOption) layer = value;
  if (viewOption) ocioView = value;
  if (transformOption && !parseTransform(value, transform)) {
    error = std::string("--transform ") + value + ": not srgb, raw or ocio";
    return -1;
  }
  if (exposureOption && !parseStops(value, exposure)) {
    error = std::string("--exposure ") + value + ": not a number of stops from -64 to 64";
    return -1;
  }
  return 1;
}

bool Look::fromEnvironment(std::string& error) {
  if (const char* v = getenv("PIXMO_LAYER")) layer = v;
  if (const char* v = getenv("PIXMO_OCIO_VIEW")) ocioView = v;
  // An empty value counts as unset here and for the exposure, while an empty layer or view above
  // replaces the current one.
  if (const char* v = getenv("PIXMO_TRANSFORM"); v && *v && !parseTransform(v, transform)) {
    error = std::string("PIXMO_TRANSFORM=") + v + ": not srgb, raw or ocio";
    return false;
  }
  if (const char* v = getenv("PIXMO_EXPOSURE"); v && *v && !parseStops(v, exposure)) {
    error = std::string("PIXMO_EXPOSURE=") + v + ": not a number of stops from -64 to 64";
    return false;
  }
  return true;
}

// Owns one opened transform and closes it through the module that opened it. The module itself
// stays loaded, since ocioPart() shares it across the process.
struct OcioProcessors {
  const OcioPart* part = nullptr;
  void* transform = nullptr;
  ~OcioProcessors() {
    if (transform) part->close(transform);
  }
};

ByteCurve::ByteCurve() = default;
// Defined after OcioProcessors, whose complete type is needed to destroy what ocio_ holds.
ByteCurve::~ByteCurve() = default;

namespace {
double srgbEncode(double v) {
  return v < 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}
double srgbDecode(double e) { return e < 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4); }

// The OpenColorIO module, loaded once; null with a message when it cannot be.
const OcioPart* ocioPart(std::string& error) {
  static std::once_flag once;
  static const OcioPart* part = nullptr;
  static std::string why;
  // The first outcome is kept for the life of the process, failure included: later calls repeat
  // the same message without trying again.
  std::call_once(once, [] {
    // File names are appended directly, so the folder has to end in "/".
    const std::string folder = ExecutableFolder();
    why = std::string(kOcioPartFile) + " is neither in " + folder + " nor in " + folder +
          "../lib/pixmo/";
    for (const std::string& path :
         {folder + kOcioPartFile, folder + "../lib/pixmo/" + kOcioPartFile}) {
      // Only an absent file moves the search on. One that exists but does not load ends it, so the
      // message tells what is wrong with that file.
      if (access(path.c_str(), F_OK) != 0) continue;
      // RTLD_NOW resolves the module's functions at once, so a missing one fails here with a
      // message and not in the middle of a picture.
      void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      auto entry =
          module ? reinterpret_cast<OcioPartEntry>(dlsym(module, "pixmo_ocio_part")) : nullptr;
      if (!entry) {
        why = module ? path + ": no entry point" : std::string(dlerror());
        return;
      }
      part = entry();
      return;
    }
  });
  if (!part) error = "the ocio transform cannot load OpenColorIO: " + why;
  return part;
}

bool prepareOcio(const Look& look, OcioProcessors& p, std::string& error) {
  const char* path = getenv("OCIO");
  if (!path || !*path) {
    error = "the ocio transform needs $OCIO to name an OpenColorIO config";
    return false;
  }
  p.part = ocioPart(error);
  if (!p.part) return false;
  char text[1024] = "";
  p.transform = p.part->open(path, look.ocioView.c_str(), text, sizeof text);
  if (!p.transform) error = text;
  return p.transform != nullptr;
}
}  // namespace

bool ByteCurve::prepare(const Look& look, std::string& error) {
  transform_ = look.transform;
  // One stop doubles the light: exposure 1 gives gain 2, and -1 gives 0.5.
  const double gain = std::exp2(look.exposure);
  gain_ = float(gain);
  if (transform_ == Transform::Ocio) {
    ocio_ = std::make_unique<OcioProcessors>();
    return prepareOcio(look, *ocio_, error);
  }
  // Sample v gives byte k from the encoded level (k - 0.5) / 255 up: the least linear value
  // reaching it, under the gain.
  const bool srgb = transform_ == Transform::Srgb;
  threshold_[0] = -std::numeric_limits<float>::infinity();
  for (int k = 1; k < 256; ++k) {
    // In raw with gain 2, byte 128 has level 127.5 / 255 = 0.5 and so starts at sample 0.25.
    const double level = (k - 0.5) / 255.0;
    const double linear = (srgb ? srgbDecode(level) : level) / gain;
    float t = float(linear);
    // Float rounding of the threshold must not move a sample across it.
    while (t > 0 && double(t) * gain > 0 &&
           (srgb ? srgbEncode(double(t) * gain) : double(t) * gain) >= level)
      t = std::nextafter(t, 0.0f);
    // The loop above ends on a float that falls short of the level, or on 0; this one climbs to
    // the first float that reaches it.
    while (!((srgb ? srgbEncode(double(t) * gain) : double(t) * gain) >= level))
      t = std::nextafter(t, std::numeric_limits<float>::infinity());
    threshold_[k] = t;
  }
  // Comparisons with NaN are false, so a sample tested against entry 256 cannot climb past byte
  // 255.
  threshold_[256] = std::numeric_limits<float>::quiet_NaN();
  // Each bin's least byte by the plain search; negative bins and NaN give 0.
  binLow_.assign(65536, 0);
  for (uint32_t bin = 0; bin < 65536; ++bin) {
    float least;
    // A bin is the upper half of a float's bits: sign, exponent and 7 bits of fraction. 1.0f is
    // 0x3F800000 and falls in bin 0x3F80; zero low bits give the least value of a positive bin.
    const uint32_t bits = bin << 16;
    std::memcpy(&least, &bits, sizeof least);
    uint32_t i = 0;
    // Steps of 128 down to 1 add up to 255, so the index stays in range and ends at the highest
    // byte whose threshold is reached.
    for (uint32_t step = 128; step; step >>= 1)
      if (least >= threshold_[i + step]) i += step;
    binLow_[bin] = uint8_t(i);
  }
  for (int k = 0; k < 256; ++k)
    inverse_[k] = float((srgb ? srgbDecode(k / 255.0) : k / 255.0) / gain);
  // One entry for each half bit pattern. Filling it through byte() makes the table path of
  // lookRow() agree with its float path.
  halfTable_.resize(65536);
  for (uint32_t bits = 0; bits < 65536; ++bits) {
    Imath::half h;
    h.setBits(uint16_t(bits));
    halfTable_[bits] = byte(float(h));
  }
  return true;
}

// Writes three bytes of every four and leaves dst[3] to the caller. For ocio, `rgb` is also the
// working space and is overwritten.
void ByteCurve::colourRow(float* rgb, uint32_t n, uint8_t* dst) const {
  if (perSample()) {
    for (uint32_t x = 0; x < n; ++x, rgb += 3, dst += 4)
      for (int c = 0; c < 3; ++c) dst[c] = byte(rgb[c]);
    return;
  }
  for (uint32_t i = 0; i < 3 * n; ++i) rgb[i] *= gain_;
  ocio_->part->apply(ocio_->transform, false, rgb, long(n));
  for (uint32_t x = 0; x < n; ++x, rgb += 3, dst += 4)
    for (int c = 0; c < 3; ++c) {
      const float v = rgb[c];
      // The negated test sends NaN to 0 along with the negatives, so the cast sees only values in
      // range; 0.5 gives 128.
      dst[c] = !(v > 0.0f) ? 0 : v >= 1.0f ? 255 : uint8_t(v * 255.0f + 0.5f);
    }
}

void ByteCurve::linearRow(const uint8_t* src, uint32_t n, float* rgb) const {
  if (perSample()) {
    for (uint32_t x = 0; x < n; ++x, src += 4, rgb += 3)
      for (int c = 0; c < 3; ++c) rgb[c] = inverse_[src[c]];
    return;
  }
  float* out = rgb;
  for (uint32_t x = 0; x < n; ++x, src += 4, out += 3)
    for (int c = 0; c < 3; ++c) out[c] = src[c] / 255.0f;
  ocio_->part->apply(ocio_->transform, true, rgb, long(n));
  // The gain comes off after the inverse transform, mirroring colourRow(), which applies it before
  // the forward one.
  for (uint32_t i = 0; i < 3 * n; ++i) rgb[i] /= gain_;
}

namespace {
inline float toFloat(float v) { return v; }
inline float toFloat(Imath::half v) { return float(v); }
inline uint8_t matteByte(float a) {
  return !(a > 0.0f) ? 0 : a >= 1.0f ? 255 : uint8_t(a * 255.0f + 0.5f);
}
}  // namespace

// Pixels have four samples even when `grey`, which reads only the first as colour. `multiplied`
// says that colour was multiplied by the matte, so it is divided out before the curve: 0.25 under
// matte 0.5 is shown as 0.5. `scratch` needs 3 * n floats for ocio and is not touched otherwise.
template <typename S>
void lookRow(const S* src, uint32_t n, bool grey, bool multiplied, const ByteCurve& curve,
             float* scratch, uint8_t* dst) {
  const int colours = grey ? 1 : 3;
  if constexpr (std::is_same_v<S, Imath::half>) {
    // Half colour by its bits through the table; a matte of exactly 0 or 1 (most pixels of a
    // render) needs no conversion and no division.
    if (curve.perSample() && !grey) {
      const uint8_t* table = curve.halfBytes();
      for (uint32_t x = 0; x < n; ++x, src += 4, dst += 4) {
        const uint16_t a = src[3].bits();
        if (a == 0x3C00 || a == 0 || !multiplied) {
          dst[0] = table[src[0].bits()];
          dst[1] = table[src[1].bits()];
          dst[2] = table[src[2].bits()];
          dst[3] = a == 0x3C00 ? 255 : a == 0 ? 0 : matteByte(float(src[3]));
        } else {
          const float alpha = float(src[3]);
          dst[3] = matteByte(alpha);
          // A matte above 1, below 0 or NaN gives no usable divisor, so such colour is taken as it
          // stands.
          if (alpha > 0.0f && alpha < 1.0f) {
            const float scale = 1.0f / alpha;
            // The divided colour is a float that need not be an exact half, so it goes through
            // byte() and not the table.
            for (int c = 0; c < 3; ++c) dst[c] = curve.byte(float(src[c]) * scale);
          } else {
            for (int c = 0; c < 3; ++c) dst[c] = table[src[c].bits()];
          }
        }
      }
      return;
    }
  }
  if (curve.perSample()) {
    for (uint32_t x = 0; x < n; ++x, src += 4, dst += 4) {
      const float a = toFloat(src[3]);
      dst[3] = matteByte(a);
      if (multiplied && a > 0.0f && a < 1.0f) {
        const float scale = 1.0f / a;
        for (int c = 0; c < colours; ++c) dst[c] = curve.byte(toFloat(src[c]) * scale);
      } else {
        for (int c = 0; c < colours; ++c) dst[c] = curve.byte(src[c]);
      }
      if (grey) dst[1] = dst[2] = dst[0];
    }
    return;
  }
  for (uint32_t x = 0; x < n; ++x) {
    const S* s = src + 4 * size_t(x);
    const float a = toFloat(s[3]);
    const float scale = multiplied && a > 0.0f && a < 1.0f ? 1.0f / a : 1.0f;
    for (int c = 0; c < 3; ++c) scratch[3 * x + c] = toFloat(s[grey ? 0 : c]) * scale;
    dst[4 * size_t(x) + 3] = matteByte(a);
  }
  // The matte bytes are already in place, and colourRow() fills only the three colours around
  // them.
  curve.colourRow(scratch, n, dst);
}

template void lookRow<float>(const float*, uint32_t, bool, bool, const ByteCurve&, float*,
                             uint8_t*);
template void lookRow<Imath::half>(const Imath::half*, uint32_t, bool, bool, const ByteCurve&,
                                   float*, uint8_t*);

// Expects `curve` to be prepared. With `multiply`, colour is scaled by the matte after it is made
// linear, so a pixel of matte 0 loses its colour; without it, colour stays straight.
void linearRowRgba(const uint8_t* src, uint32_t n, bool multiply, const ByteCurve& curve,
                   float* dst) {
  std::vector<float> rgb(size_t(n) * 3);
  curve.linearRow(src, n, rgb.data());
  for (uint32_t x = 0; x < n; ++x) {
    const float a = src[4 * size_t(x) + 3] / 255.0f;
    for (int c = 0; c < 3; ++c) dst[4 * size_t(x) + c] = rgb[3 * x + c] * (multiply ? a : 1.0f);
    dst[4 * size_t(x) + 3] = a;
  }
}

}  // namespace pixmo::tools
