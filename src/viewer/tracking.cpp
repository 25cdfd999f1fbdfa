/*
 * Records picked pixel positions per frame and prints them, or a luminance curve, as text.
 * ToggleTracking sizes the shared trackingData for a range, RecordPixel fills slots while the mode
 * is on, and WriteTrackingData prints the filled ones. Slot i stands for frame start + i, and
 * recorded, x and y are sized together because the loops index all of them by the same i. The
 * luminance curve uses none of this data and gets its pixels through a callback.
 */
#include "viewer/tracking.h"

TrackingData trackingData;
int32_t trackingMode = 0;
int32_t luminanceCurveMode = 0;

bool ToggleTracking(bool shift, int32_t start, int32_t end, FILE* err) {
  if (start == end) return false;
  trackingMode = !trackingMode;
  std::fprintf(err, "%sracking mode: %s\n", shift ? "Auto t" : "T", trackingMode ? "on" : "off");
  TrackingData& t = trackingData;
  // Positions persist while the range stays the same.
  if (!t.exists() || t.start != start || t.end != end) {
    const size_t slots = end >= start ? static_cast<size_t>(end - start) + 1 : 0;
    t.start = start;
    t.end = end;
    t.recorded.assign(slots, 0);
    t.x.assign(slots, 0.0f);
    t.y.assign(slots, 0.0f);
  }
  return true;
}

void RecordPixel(int32_t frame, float x, float y, int32_t height, FILE* err) {
  // Printed even when nothing is recorded; the second pair counts y from the opposite edge, so y
  // 10 at height 100 shows as 89.
  std::fprintf(err, "%04d: %.2f %.2f  (%.2f %.2f)\n", frame, x, y, x,
               static_cast<float>(height - 1) - y);
  std::fflush(err);
  TrackingData& t = trackingData;
  if (!trackingMode || !t.exists() || frame < t.start || frame > t.end) return;
  const size_t i = static_cast<size_t>(frame - t.start);
  t.recorded[i] = 1;
  t.x[i] = x;
  t.y[i] = y;
}

namespace {

void PanCurve(const char* name, const std::vector<float>& values, FILE* out) {
  const TrackingData& t = trackingData;
  std::fprintf(out, "%s = Linear(", name);
  int printed = 0;
  for (size_t i = 0; i < t.recorded.size(); ++i) {
    if (!t.recorded[i]) continue;
    if (printed > 0) {
      std::fputs(", ", out);
      if (printed % 5 == 0) std::fputs("\n              ", out);
    }
    std::fprintf(out, "%.2f@%d", values[i], t.start + static_cast<int32_t>(i));
    ++printed;
  }
  std::fputs(");\n", out);
}

}  // namespace

void WriteTrackingData(bool shift, int32_t start, int32_t end, FILE* out, FILE* err) {
  const TrackingData& t = trackingData;
  // The mode is not checked, so positions can still be written after tracking is switched off.
  if (start == end || !t.exists()) return;
  std::fputs("Writing tracking data...\n", err);
  std::fflush(err);
  if (shift) {
    PanCurve("PanX", t.x, out);
    PanCurve("PanY", t.y, out);
  } else {
    for (size_t i = 0; i < t.recorded.size(); ++i)
      if (t.recorded[i])
        std::fprintf(out, "%d %.2f %.2f\n", t.start + static_cast<int32_t>(i), t.x[i], t.y[i]);
  }
  std::fflush(out);
}

void ToggleLuminanceCurve(FILE* err) {
  luminanceCurveMode = !luminanceCurveMode;
  std::fprintf(err, "Luminance curve %s\n", luminanceCurveMode ? "on" : "off");
}

void PrintLuminanceCurve(int32_t X, int32_t Y, int32_t start, int32_t end,
                         const std::function<StoredFrame(int32_t frame)>& frameAt, FILE* out) {
  std::fprintf(out, "Lum%d_%d = Linear(\n    ", X, Y);
  for (int32_t f = start; f <= end; ++f) {
    // Stays 0 for a frame without pixels or a point outside it, so the curve keeps an entry for
    // that frame.
    double lum = 0.0;
    const StoredFrame s = frameAt(f);
    if (s.pixels && X >= 0 && Y >= 0 && X < s.width && Y < s.height) {
      const uint8_t* p =
          s.pixels +
          (static_cast<size_t>(Y) * static_cast<size_t>(s.width) + static_cast<size_t>(X)) * 4;
      // The weights add up to 256, and 256 * 255 is 65280, so white gives exactly 1.0.
      lum = (77.0 * p[0] + 151.0 * p[1] + 28.0 * p[2]) / 65280.0;
    }
    // Lines break after frame numbers divisible by 6, not after six values: a curve starting at 5
    // first breaks after two.
    const char* separator = f == end ? ")\n" : f % 6 == 0 ? ",\n    " : ", ";
    std::fprintf(out, "%.4f@%d%s", lum, f, separator);
  }
  std::fflush(out);
}
