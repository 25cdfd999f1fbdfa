// A pass over a whole frame cut into parts that run at once: the caller takes parts itself
// and a few helper threads, started the first time and kept, take the others.
#pragma once

#include <cstddef>
#include <functional>

// How many parts a frame-sized pass is worth cutting into here: the cores this process may
// run on, at most four (a frame's pass is bound by each core's instructions, not by memory,
// but more threads would crowd the read-ahead and the drawing).
int PassParts();

// Runs part(k) for every k in [0, parts) and returns once all are done; at most four run at
// once. One caller at a time (the viewer's loop); part must not call RunParts.
void RunParts(int parts, const std::function<void(int)>& part);

// Cuts [0, count) into ranges, four for each of PassParts(), each but the last a whole number
// of grains long, and runs range(begin, end) on them at once; below `least` (or with one core)
// it runs range(0, count) here.
void RunRanges(size_t count, size_t grain, size_t least,
               const std::function<void(size_t, size_t)>& range);
