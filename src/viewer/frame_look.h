// How a foreign frame becomes the 8-bit picture the viewer shows: which layer of the file, which
// display transform turns its float samples into 8 bits, and how many stops of exposure come
// first. The converters take these from their environment (PIXMO_LAYER, PIXMO_TRANSFORM,
// PIXMO_EXPOSURE, PIXMO_OCIO_VIEW); a frame read under one look is not the same picture as under
// another, so the look goes with every frame read as a value.
#pragma once

#include <string>
#include <vector>

enum class LookTransform { Srgb, Raw, Ocio };

struct FrameLook {
  std::string layer;  // empty: the file's own first colour layer
  LookTransform transform = LookTransform::Srgb;
  double exposure = 0.0;  // stops: colour times 2^exposure before the transform
  std::string ocioView;   // "DISPLAY/VIEW" of the ocio transform; empty: the config's defaults

  bool operator==(const FrameLook&) const = default;
  bool isDefault() const { return *this == FrameLook{}; }
  // "NAME=value" entries for a converter's environment, every one always present so that a
  // child never inherits a stale value.
  std::vector<std::string> environment() const;
  // Short words for a title or label bar, e.g. "raw +1.5 stops diffuse"; empty for the default.
  std::string label() const;
};

// "srgb", "raw", "ocio" (any case); false for anything else.
bool ParseLookTransform(const char* text, LookTransform& out);
const char* LookTransformName(LookTransform t);
// Stops as a decimal number; false when `text` is not one or is out of +-64.
bool ParseExposure(const char* text, double& out);

// The look of the frames being shown. Written through SetFrameLook only, which also puts it into
// this process's environment for the converters the loader starts.
const FrameLook& CurrentFrameLook();
void SetFrameLook(const FrameLook& look);
