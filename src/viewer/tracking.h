// Positions picked by hand with the middle button: printed, recorded per frame in tracking
// mode and written as a list or as pan curves; in luminance-curve mode the middle button
// prints the luminance of one pixel over all frames as a curve.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

struct TrackingData {
  int32_t start = 0, end = -1;    // the frame range the slots are for
  std::vector<uint8_t> recorded;  // slot i: frame start + i
  std::vector<float> x, y;
  bool exists() const { return !recorded.empty(); }
  bool has(int32_t frame) const {
    return frame >= start && frame <= end && recorded[static_cast<size_t>(frame - start)] != 0;
  }
};

extern TrackingData trackingData;
extern int32_t trackingMode;
extern int32_t luminanceCurveMode;

// F5. Nothing for a single frame (start == end). Returns true when the mode changed; the
// caller switches the cursor.
bool ToggleTracking(bool shift, int32_t start, int32_t end, FILE* err = stderr);

// The middle button without luminance-curve mode: prints the position and, in tracking mode,
// records it for the frame.
void RecordPixel(int32_t frame, float x, float y, int32_t height, FILE* err = stderr);

// F6: the recorded positions as a list, or with Shift as the two pan curves.
void WriteTrackingData(bool shift, int32_t start, int32_t end, FILE* out = stdout,
                       FILE* err = stderr);

// F8.
void ToggleLuminanceCurve(FILE* err = stderr);

// A frame's stored pixels (red, green, blue, matte; rows bottom-up) and size; null pixels for a
// frame that is not in memory.
struct StoredFrame {
  const uint8_t* pixels = nullptr;
  int32_t width = 0, height = 0;
};

// The middle button in luminance-curve mode: the luminance of pixel (X, Y) over all frames.
void PrintLuminanceCurve(int32_t X, int32_t Y, int32_t start, int32_t end,
                         const std::function<StoredFrame(int32_t frame)>& frameAt,
                         FILE* out = stdout);
