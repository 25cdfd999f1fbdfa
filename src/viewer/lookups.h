// Building, applying and adjusting the per-channel lookup tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "viewer/viewstate.h"

// Rebuilds tables 1 to 3 of lookupTables from viewState and recomputes
// viewState.lookupActive.
void BuildLookupTables();

// Start-up: luminance and saturation 1.0 and the start-up gamma on all
// channels, the tables built and the identity table filled.
void StartLookups(float startGamma);

// Table 0 back to entry i = i.
void FillIdentityTable();

// The picture to show for a frame of red, green, blue, matte pixels: the frame
// itself when no lookup is active, else LookupWorkBuffer holding a copy passed
// through the tables viewState.viewMode selects. Null for a frame without
// colour pixels.
// The tables ApplyLookups applies for the view now shown: bit t for table t (0 the matte,
// 1 to 3 red, green, blue). A single-plane view applies its own table only.
unsigned LookupTableSelection();
uint8_t* ApplyLookups(uint8_t* pixels, int width, int height);

// Capacity of the buffer ApplyLookups fills; kept between frames, grown only when needed.
size_t LookupWorkBufferSize();
void ReleaseLookupWorkBuffer();

// Negative luminance, gamma and saturation values become 0.0.
void ClampLookupValues();

// One step up or down on the channels chosen by controlPlane and
// controlComplement. The caller then clamps, rebuilds and shows the frame
// again; the luminance, gamma and saturation keys also refresh the control
// bar's rate field.
void AdjustLuminance(bool up, Modifiers mods);
void AdjustGamma(bool up, Modifiers mods);
void AdjustSaturation(bool up, Modifiers mods);
void AdjustOffset(bool up, Modifiers mods);

// Luminance, gamma, saturation 1.0 and offset 0.0 on all channels. The caller
// restarts the title's reload count and refreshes the control bar.
void ResetLookups();

// When the viewer leaves an image: luminance and saturation 1.0, gamma the
// start-up gamma, tables rebuilt. Offsets, negatives, matteReverse and the
// Cineon flags carry over.
void ResetLookupsForNextImage(float startGamma);

void ToggleNegative(Modifiers mods);  // the X key
void ToggleCineon(bool shift);        // the K key

// The P key. playRate >= 0 adds the play-speed line (animations only).
void PrintControlValues(int playRate = -1, FILE* out = stdout);

// Shift-P: minimum and maximum of red, green and blue over the shown picture.
void PrintChannelRange(const uint8_t* shown, size_t pixelCount, FILE* out = stdout);
