/*
 * Turns per-channel luminance, gamma, saturation, offset, negative and Cineon settings into byte
 * tables and passes whole frames through them. The adjust, clamp, reset and toggle functions
 * change only viewState, so BuildLookupTables has to run before ApplyLookups shows their effect;
 * ResetLookupsForNextImage runs it itself. Channel arrays run blue, green, red while pixels run
 * red, green, blue, matte, so channel ch owns table ch + 1 and pixel byte 2 - ch. Looked-up frames
 * share one static buffer, which the next call overwrites.
 */
#include "viewer/lookups.h"

#include "viewer/lookup_kernels.h"
#include "viewer/pass_parts.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

ViewState viewState;

void SetViewMargins(int32_t x, int32_t y) {
  viewState.marginX = x;
  viewState.marginY = y;
}

void SetViewScroll(float x, float y) {
  viewState.scrollX = x;
  viewState.scrollY = y;
}

namespace {

constexpr LookupTables makeIdentityTables() {
  LookupTables t{};
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 256; ++i) t.table[k][i] = static_cast<uint8_t>(i);
  return t;
}

// Owned here and lent out by ApplyLookups: a returned pointer dies when the buffer grows or is
// released. workCapacity is in bytes and is 0 whenever the buffer is null.
std::unique_ptr<uint8_t[]> workBuffer;
size_t workCapacity = 0;

constexpr float kInv255 = 0.003921569f;

// Frames from this size up have their lookups run in parts on several threads.
constexpr size_t kPartedBytes = size_t{1} << 20;

// Cineon reference shifts by channel index (blue, green, red).
constexpr float kCineonShift[3] = {-22.0f, -61.0f, -30.0f};

// Rounds a table value y (0..1 nominal) to an entry. Out-of-range and
// non-numbers clamp instead of reaching an undefined conversion.
uint8_t toEntry(float y) {
  float t = y * 255.0f + 0.5f;
  if (!(t > 0.0f)) return 0;
  if (t >= 255.0f) return 255;
  return static_cast<uint8_t>(static_cast<int>(t));
}

// The order matters: saturation curve, gamma, luminance gain, offset, negative, then the Cineon
// steps. With S, G and L at 1, O at 0 and no flags, y comes out as x, so the table changes
// nothing.
uint8_t tableEntry(int i, float L, float G, float S, float O, bool neg, int ch, bool fromLog,
                   bool toLinear) {
  float x = static_cast<float>(i) * kInv255;
  float v;
  // The curve bends around 0.5, and each half raises its distance from the middle, so pow never
  // gets a negative base. With S = 2, x = 0.25 gives 0.5 - 0.5 * 0.25 = 0.375, closer to the
  // middle; S below 1 pushes levels apart instead.
  if (x < 0.5f)
    v = 0.5f - 0.5f * static_cast<float>(std::pow(static_cast<double>(1.0f - 2.0f * x), S));
  else
    v = 0.5f + 0.5f * static_cast<float>(std::pow(static_cast<double>(2.0f * x - 1.0f), S));
  float y = static_cast<float>(std::pow(static_cast<double>(v), G)) * L + O * kInv255;
  if (neg) y = 1.0f - y;
  if (fromLog) {
    // The exponent reaches 0, and y reaches 1, where 1023 * y equals 800 plus the channel's shift:
    // 778 for blue, 739 for green, 770 for red. Levels above that would exceed 1 and are cut.
    float e = ((1023.0f * y) - kCineonShift[ch] - 800.0f) * 0.0033333f;
    y = static_cast<float>(std::pow(10.0, static_cast<double>(e)));
    if (y > 1.0f) y = 1.0f;
  }
  if (fromLog || toLinear) {
    if (!(y >= 0.0f)) return 0;  // no power of a negative level
    // Level 1 gives 1 - exp(-4.4), about 0.988, which becomes entry 252, so full input stays just
    // short of 255. Both Cineon flags lead here, and the curve is applied once even if both are
    // set.
    y = 1.0f - static_cast<float>(std::exp(-4.4 * std::pow(static_cast<double>(y), 0.78125)));
  }
  return toEntry(y);
}

// Channels the lookup keys act on, as a bit mask of channel indices.
unsigned targetChannels() {
  // Plane 1 is channel 0 (blue), plane 3 is channel 2 (red); other values select all three
  // channels, whatever the complement flag says. The complement takes the two other channels:
  // plane 2 sets bits 2 and 0, leaving out green.
  int p = viewState.controlPlane;
  if (p < 1 || p > 3) return 0x7;
  if (viewState.controlComplement) return (1u << (p % 3)) | (1u << ((p + 1) % 3));
  return 1u << (p - 1);
}

enum StepKind { STEP_FACTOR, STEP_LEVEL };

// Ctrl stores the neutral value, 1 for a factor or 0 for a level, and ignores both direction and
// step size. Nothing is limited here, so a factor can go below zero until ClampLookupValues runs.
void adjust(float (&values)[3], bool up, Modifiers mods, StepKind kind) {
  unsigned mask = targetChannels();
  float step;
  if (kind == STEP_FACTOR)
    step = mods.alt ? (mods.shift ? 1.0f : 0.5f) : (mods.shift ? 0.1f : 0.01f);
  else
    step = mods.alt ? (mods.shift ? 20.0f : 10.0f) : (mods.shift ? 5.0f : 1.0f);
  if (!up) step = -step;
  for (int c = 0; c < 3; ++c) {
    if (!(mask & (1u << c))) continue;
    if (mods.ctrl)
      values[c] = kind == STEP_FACTOR ? 1.0f : 0.0f;
    else
      values[c] += step;
  }
}

const char* onOff(int32_t flag) { return flag ? "on " : "off"; }

}  // namespace

constinit LookupTables lookupTables = makeIdentityTables();

void FillIdentityTable() {
  for (int i = 0; i < 256; ++i) lookupTables.table[0][i] = static_cast<uint8_t>(i);
}

void StartLookups(float startGamma) {
  ResetLookupsForNextImage(startGamma);
  FillIdentityTable();
}

// Table 0 is left alone, because no control value acts on the matte.
void BuildLookupTables() {
  const ViewState& vs = viewState;
  bool fromLog = vs.cineonFromLog != 0;
  bool toLinear = vs.cineonToLinear != 0;
  for (int ch = 0; ch < 3; ++ch) {
    uint8_t* t = lookupTables.table[ch + 1];
    for (int i = 0; i < 256; ++i)
      t[i] = tableEntry(i, vs.luminance[ch], vs.gamma[ch], vs.saturation[ch], vs.offset[ch],
                        vs.negate[ch] != 0, ch, fromLog, toLinear);
  }
  // The comparisons are exact: a value a rounding error away from 1.0 still counts as active. Ctrl
  // in adjust and ResetLookups store the exact neutral values that let ApplyLookups skip its work.
  bool active = fromLog || toLinear;
  for (int ch = 0; ch < 3; ++ch)
    active = active || vs.luminance[ch] != 1.0f || vs.gamma[ch] != 1.0f ||
             vs.saturation[ch] != 1.0f || vs.offset[ch] != 0.0f || vs.negate[ch] != 0;
  viewState.lookupActive = active ? 1 : 0;
}

unsigned LookupTableSelection() {
  const int mode = viewState.viewMode;
  if (mode >= 0 && mode <= 3) return 1u << mode;
  // Modes 4 to 6 use the three colour tables and leave the matte as it is.
  if (mode >= 4 && mode <= 6) return 0xE;
  // These two modes follow the plane in bumpSource; if that is out of range, all four tables
  // apply.
  if ((mode == 7 || mode == 8) && viewState.bumpSource >= 0 && viewState.bumpSource <= 3)
    return 1u << viewState.bumpSource;
  return 0xF;
}

uint8_t* ApplyLookups(uint8_t* pixels, int width, int height) {
  if (!pixels || width <= 0 || height <= 0) return nullptr;
  if (!viewState.lookupActive) return pixels;
  // Both factors are widened before multiplying, so a large frame does not overflow int.
  size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  if (workCapacity < bytes) {
    // Out of memory the frame is shown without its lookups rather than not at all.
    workBuffer.reset(new (std::nothrow) uint8_t[bytes]);
    // After a failed allocation the old buffer is gone too; capacity 0 makes the next call try
    // again.
    workCapacity = workBuffer ? bytes : 0;
    if (!workBuffer) return pixels;
  }

  // Which table serves each pixel byte (red, green, blue, matte); an
  // unselected byte goes through an identity table, so one loop serves all.
  static constexpr LookupTables kIdentity = makeIdentityTables();
  // A separate constant table, so unselected bytes do not depend on the writable lookupTables.
  const uint8_t* identity = kIdentity.table[0];
  const uint8_t* byTable[4] = {lookupTables.table[0], lookupTables.table[1], lookupTables.table[2],
                               lookupTables.table[3]};
  const unsigned selected = LookupTableSelection();
  const uint8_t* forByte[4];
  // Tables run opposite to the pixel bytes: table 3 serves byte 0 (red) and table 0 serves byte 3
  // (matte). In view mode 2 the mask is 0x4, so only byte 1, green, goes through its table.
  for (int t = 0; t < 4; ++t) forByte[3 - t] = (selected & (1u << t)) ? byTable[t] : identity;

  // A frame is cut into parts of whole 64-byte blocks that run at once; a small picture is
  // not worth waking the helpers for.
  const LookupKernel kernel = BestLookupKernel();
  uint8_t* out = workBuffer.get();
  // Has to come before the parts start, since they share whatever the kernel prepares from these
  // tables.
  PrepareLookupBytes(kernel, forByte);
  // Each part has to start on a whole pixel, as LookupBytes picks the table by position from the
  // part's start. The lambda holds locals by reference, so no part may outlive this call.
  RunRanges(bytes, 64, kPartedBytes, [&](size_t begin, size_t end) {
    LookupBytes(kernel, pixels + begin, out + begin, end - begin, forByte);
  });
  return out;
}

size_t LookupWorkBufferSize() { return workCapacity; }
void ReleaseLookupWorkBuffer() {
  workBuffer.reset();
  workCapacity = 0;
}

// A negative gamma or saturation would make pow(0, value) infinite. Offsets are left alone because
// negative ones are valid.
void ClampLookupValues() {
  for (int c = 0; c < 3; ++c) {
    if (viewState.luminance[c] < 0.0f) viewState.luminance[c] = 0.0f;
    if (viewState.gamma[c] < 0.0f) viewState.gamma[c] = 0.0f;
    if (viewState.saturation[c] < 0.0f) viewState.saturation[c] = 0.0f;
  }
}

void AdjustLuminance(bool up, Modifiers mods) {
  adjust(viewState.luminance, up, mods, STEP_FACTOR);
}
void AdjustGamma(bool up, Modifiers mods) { adjust(viewState.gamma, up, mods, STEP_FACTOR); }
void AdjustSaturation(bool up, Modifiers mods) {
  adjust(viewState.saturation, up, mods, STEP_FACTOR);
}
void AdjustOffset(bool up, Modifiers mods) { adjust(viewState.offset, up, mods, STEP_LEVEL); }

// Negatives and Cineon flags stay set, so lookups can still be active after the next build.
void ResetLookups() {
  for (int c = 0; c < 3; ++c) {
    viewState.luminance[c] = 1.0f;
    viewState.gamma[c] = 1.0f;
    viewState.saturation[c] = 1.0f;
    viewState.offset[c] = 0.0f;
  }
}

void ResetLookupsForNextImage(float startGamma) {
  for (int c = 0; c < 3; ++c) {
    viewState.luminance[c] = 1.0f;
    viewState.saturation[c] = 1.0f;
    viewState.gamma[c] = startGamma;
  }
  BuildLookupTables();
}

// Shift wins over Ctrl. With no single plane chosen each channel flips by itself, so a mixed state
// stays mixed: 1 0 0 becomes 0 1 1.
void ToggleNegative(Modifiers mods) {
  if (mods.shift) {
    viewState.matteReverse = !viewState.matteReverse;
  } else if (mods.ctrl) {
    for (int c = 0; c < 3; ++c) viewState.negate[c] = 0;
    viewState.matteReverse = 0;
  } else if (viewState.controlPlane >= 1 && viewState.controlPlane <= 3) {
    int c = viewState.controlPlane - 1;
    viewState.negate[c] = !viewState.negate[c];
  } else {
    for (int c = 0; c < 3; ++c) viewState.negate[c] = !viewState.negate[c];
  }
}

// Clearing the other flag first keeps the two conversions from being on together.
void ToggleCineon(bool shift) {
  if (shift) {
    viewState.cineonToLinear = 0;
    viewState.cineonFromLog = !viewState.cineonFromLog;
  } else {
    viewState.cineonFromLog = 0;
    viewState.cineonToLinear = !viewState.cineonToLinear;
  }
}

void PrintControlValues(int playRate, FILE* out) {
  const ViewState& v = viewState;
  std::fprintf(out, "\npixmo : control values\n\n");
  // Indices run 2, 1, 0 so that the columns read red, green, blue.
  std::fprintf(out, "\tLum    : %.2f %.2f %.2f\n", v.luminance[2], v.luminance[1], v.luminance[0]);
  std::fprintf(out, "\tGamma  : %.2f %.2f %.2f\n", v.gamma[2], v.gamma[1], v.gamma[0]);
  std::fprintf(out, "\tSat    : %.2f %.2f %.2f\n", v.saturation[2], v.saturation[1],
               v.saturation[0]);
  std::fprintf(out, "\tOffset : %3d %3d %3d\n", static_cast<int>(v.offset[2]),
               static_cast<int>(v.offset[1]), static_cast<int>(v.offset[0]));
  std::fprintf(out, "\tBump   : %.4f\n", -v.bumpGain);
  // A bumpColor of 128 prints as 50.00%.
  std::fprintf(out, "\tColor  : %.2f%%\n", v.bumpColor * 0.390625);
  std::fprintf(out, "\tNegate : %s %s %s\n", onOff(v.negate[2]), onOff(v.negate[1]),
               onOff(v.negate[0]));
  std::fprintf(out, "\tTocin  : %s\n", onOff(v.cineonToLinear));
  std::fprintf(out, "\tFromcin: %s\n", onOff(v.cineonFromLog));
  if (playRate >= 0) std::fprintf(out, "\n\tPlay speed: %d frames/sec\n", playRate);
  // A redirected print-out is followed while the program runs.
  std::fflush(out);
}

// The matte byte is skipped. A null or empty picture prints the starting values, minimum 255 and
// maximum 0.
void PrintChannelRange(const uint8_t* shown, size_t pixelCount, FILE* out) {
  int mn[3] = {255, 255, 255};
  int mx[3] = {0, 0, 0};
  for (size_t i = 0; shown && i < pixelCount; ++i) {
    const uint8_t* p = shown + 4 * i;
    for (int c = 0; c < 3; ++c) {
      if (p[c] < mn[c]) mn[c] = p[c];
      if (p[c] > mx[c]) mx[c] = p[c];
    }
  }
  std::fprintf(out, "\nMin: %3d %3d %3d    Max: %3d %3d %3d\n", mn[0], mn[1], mn[2], mx[0], mx[1],
               mx[2]);
  std::fflush(out);
}
