// Machine-readable output (--json): one JSON object per file on standard output.
#pragma once

#include <cstddef>
#include <string>

#include "imagefile/iff.h"
#include "shell/verify.h"

// --verify: the object of one frame, and the closing summary object.
std::string FrameCheckReport(const FrameRef& frame, const FrameCheck& check);
std::string VerifySummaryReport(const VerifySummary& summary);
// A file beside a sequence that is none of its frames: {"extra": file, "why": ...}.
std::string ExtraFileReport(const ExtraFile& extra);

// A frame's result as one line and back (worker processes hand results over this way).
std::string FrameCheckToJsonLine(size_t index, const FrameCheck& check);
bool FrameCheckFromJsonLine(const std::string& line, size_t* index, FrameCheck* check);

// -c / -v with --json: the text that would go to standard output is dropped, and each file
// loaded becomes one object built from what the analyser describes (and, with -v, the trace).
void StartJsonDescriptions();
void JsonFileBegin(const char* name);
// A sound the file holds: its 4-character coding ("NONE", "sowt", "ulaw", ...) and whether the
// sound track can play it.
struct SoundFormat;
void JsonSound(const SoundFormat& format, const std::string& compression, bool playable);
// `result` as LoadImage returned it; `openErrno` is the system's reason when the file did not
// open (0 when it did).
void JsonFileEnd(int result, int openErrno, const std::string& converterReason = {});
