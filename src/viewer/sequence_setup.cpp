/*
 * Keeps the one shared frame sequence through small setters. SetSequenceBounds stores a range as
 * it comes, and StartAnimationSequence then puts it in order and derives the current frame and
 * both points from it. The two extend functions widen the range later and leave the current frame
 * alone.
 */
#include "viewer/sequence_setup.h"

#include <utility>

#include "viewer/playback.h"

void SetSequenceRange(int32_t start, int32_t end, int32_t step) {
  FrameSequence& fs = gFrameSequence;
  fs.start = fs.current = fs.inPoint = start;
  fs.end = fs.outPoint = end;
  fs.step = step;
}

void SetSequenceBounds(int32_t start, int32_t end, int32_t step) {
  FrameSequence& fs = gFrameSequence;
  fs.start = start;
  fs.end = end;
  fs.step = step;
}

void StartAnimationSequence() {
  FrameSequence& fs = gFrameSequence;
  // Must come before the points are taken below: 10 to 1 by -2 becomes 1 to 10 by 2.
  if (fs.start > fs.end) std::swap(fs.start, fs.end);
  if (fs.step < 0) fs.step = -fs.step;
  if (fs.step < 1) fs.step = 1;
  fs.current = fs.inPoint = fs.start;
  fs.outPoint = fs.end;
}

void StartStillSequence() {
  SetSequenceRange(1, 1, 1);
  gFrameSequence.wantedForm = 1;
}

void SetCurrentFrame(int32_t frame) { gFrameSequence.current = frame; }

void SetPadWidth(int32_t digits) { gFrameSequence.padWidth = digits; }

void ExtendSequenceEnd(int32_t last) {
  FrameSequence& fs = gFrameSequence;
  if (last <= fs.end) return;
  // Compares with the old end, so it has to run before end is changed.
  if (fs.outPoint == fs.end) fs.outPoint = last;
  fs.end = last;
}

void ExtendSequenceStart(int32_t first) {
  FrameSequence& fs = gFrameSequence;
  if (first >= fs.start) return;
  if (fs.inPoint == fs.start) fs.inPoint = first;
  fs.start = first;
}

void SetWantedForm(int32_t form) { gFrameSequence.wantedForm = form; }

void StartFormCount() { gFrameSequence.formCounter = 0; }

int32_t CountForm() { return ++gFrameSequence.formCounter; }
