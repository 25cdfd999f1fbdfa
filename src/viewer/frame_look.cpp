/*
 * Turns look settings from text into values and back, and holds the one look in force. The parsers
 * write their result only on success, so bad text leaves the caller's value alone. Setting a look
 * stores it, then exports the entries environment() builds.
 */
#include "viewer/frame_look.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {
FrameLook gFrameLook;

std::string ExposureText(double stops) {
  char buf[32];
  // Six significant digits at most: 1.2345678 becomes "1.23457".
  std::snprintf(buf, sizeof buf, "%g", stops);
  return buf;
}
}  // namespace

bool ParseLookTransform(const char* text, LookTransform& out) {
  if (!text) return false;
  if (!strcasecmp(text, "srgb"))
    out = LookTransform::Srgb;
  else if (!strcasecmp(text, "raw"))
    out = LookTransform::Raw;
  else if (!strcasecmp(text, "ocio"))
    out = LookTransform::Ocio;
  else
    return false;
  return true;
}

const char* LookTransformName(LookTransform t) {
  switch (t) {
    case LookTransform::Raw:
      return "raw";
    case LookTransform::Ocio:
      return "ocio";
    case LookTransform::Srgb:
      break;
  }
  return "srgb";
}

bool ParseExposure(const char* text, double& out) {
  // strtod would take empty text as 0 and leave end on the terminator, passing the check below.
  if (!text || !*text) return false;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  // "1.5x" stops at the x; "inf" and "nan" parse whole but are not finite.
  if (*end != '\0' || !std::isfinite(v) || std::fabs(v) > 64.0) return false;
  out = v;
  return true;
}

std::vector<std::string> FrameLook::environment() const {
  return {"PIXMO_LAYER=" + layer, std::string("PIXMO_TRANSFORM=") + LookTransformName(transform),
          "PIXMO_EXPOSURE=" + ExposureText(exposure), "PIXMO_OCIO_VIEW=" + ocioView};
}

std::string FrameLook::label() const {
  std::string words;
  auto add = [&](const std::string& w) { words += (words.empty() ? "" : " ") + w; };
  if (transform != LookTransform::Srgb) add(LookTransformName(transform));
  if (transform == LookTransform::Ocio && !ocioView.empty()) add(ocioView);
  // A negative number brings its own sign: -2 gives "-2 stops".
  if (exposure != 0.0) add((exposure > 0 ? "+" : "") + ExposureText(exposure) + " stops");
  if (!layer.empty()) add(layer);
  return words;
}

const FrameLook& CurrentFrameLook() { return gFrameLook; }

void SetFrameLook(const FrameLook& look) {
  gFrameLook = look;
  for (const std::string& entry : look.environment()) {
    // The first '=' ends the name, so a layer containing one stays whole.
    const size_t eq = entry.find('=');
    setenv(entry.substr(0, eq).c_str(), entry.c_str() + eq + 1, 1);
  }
}
