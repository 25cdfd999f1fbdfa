/*
 * Copies start-up choices into the viewer's global records and puts those records back to
 * defaults. ApplyStartView overwrites an optional value only when it is given, then limits the
 * sizes and starts the lookups last.
 */
#include "viewer/start_values.h"

#include "viewer/lookups.h"
#include "viewer/playback.h"
#include "viewer/viewstate.h"

void ApplyStartView(const StartView& start) {
  ViewState& vs = viewState;
  if (start.cineonToLinear) {
    vs.lookupActive = 1;
    vs.cineonToLinear = 1;
  }
  if (start.zoom) vs.zoom = *start.zoom;
  if (start.shrink) vs.shrink = *start.shrink;
  if (start.cacheFactor) cacheFactor = *start.cacheFactor;
  if (start.gamma != 1.0f) vs.lookupActive = 1;
  playState.defaultRate = playState.rate = start.rate;
  // Limits a zoom kept from before as well; the initial zoom is taken afterwards, so 12 gives 8 in
  // both.
  if (vs.zoom < 1) vs.zoom = 1;
  if (vs.zoom > 8) vs.zoom = 8;
  if (vs.shrink < 1) vs.shrink = 1;
  vs.initialZoom = vs.zoom;
  StartLookups(start.gamma);
}

void ResetStartValues() {
  playState = PlayState{};
  cacheFactor = kDefaultCacheFactor;
  viewState = ViewState{};
}

void SetViewSize(int32_t zoom, int32_t shrink) {
  viewState.zoom = zoom;
  viewState.shrink = shrink;
}

void SetInitialZoom(int32_t zoom) { viewState.initialZoom = zoom; }

void SetCacheFactor(float factor) { cacheFactor = factor; }
