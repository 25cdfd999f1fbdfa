// How the program above sets up the animation's frame sequence (gFrameSequence, playback.h)
// before and while the loader reads it: the ranges it finds or is given, the padding of frame
// numbers in names, and the form of a file the loader decodes. Playback steps the sequence
// itself; everyone else writes it through these.
#pragma once

#include <cstdint>

// A whole range, shown from its first frame: current and in point at start, out point at end.
void SetSequenceRange(int32_t start, int32_t end, int32_t step);
// The range found on disk; the frame shown and the points stay until the sequence starts.
void SetSequenceBounds(int32_t start, int32_t end, int32_t step);

// An animation starts: the range in ascending order with a step of at least 1, shown from its
// start to its end.
void StartAnimationSequence();
// A still image: one frame, its file's first form.
void StartStillSequence();

void SetCurrentFrame(int32_t frame);
// Digits of a zero-padded frame number; 0 until a name or the disk tells.
void SetPadWidth(int32_t digits);
// Frames written after the sequence opened: its end moves to `last`, and the out point with it
// when it stood at the end.
void ExtendSequenceEnd(int32_t last);
// The same before its start: the start moves to `first`, and the in point with it when it
// stood at the start.
void ExtendSequenceStart(int32_t first);

// The 1-based image form of the file the loader decodes, and the count of forms met in the
// parse under way.
void SetWantedForm(int32_t form);
void StartFormCount();
// One more image form met; the count so far.
int32_t CountForm();
