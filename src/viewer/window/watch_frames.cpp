// --watch: the folder of a playing animation is watched. Frames a renderer writes beyond either
// end join the range (unless the range was given), a frame rewritten on disk is read again in
// place of its cached copy, and the status line says which range lies on disk so far.
#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "viewer/sequence_setup.h"
#include "viewer/window/viewer_host.h"
#include "viewer/window/viewer_loop.h"

namespace {

// -1: as --watch says; else what the menu chose last.
int gChoice = -1;

// Stamps seen at the last look, for frames not yet taken as written (polling only).
std::unordered_map<int32_t, FileStamp> gSeen;

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A file counts as written once inotify saw it closed; when polling, once it looked the same
// twice in a row.
bool Settled(int32_t frame, const FileStamp& now) {
  if (!gShown.watch.polling()) return true;
  auto [it, fresh] = gSeen.try_emplace(frame, now);
  if (!fresh && it->second == now) {
    gSeen.erase(it);
    return true;
  }
  it->second = now;
  return false;
}

bool Watchable() {
  const ViewerSettings s = HostSettings();
  return s.isAnimation && !s.singleFileAnimation && !s.streamIsPipe && !s.imageName.empty() &&
         s.imageName.find("pipe:") == std::string::npos;
}

bool Wanted() { return gChoice < 0 ? HostSettings().watch : gChoice == 1; }

// The frame shown now was rewritten, or was missing and is there now: shown again from disk.
void ShowAgain() { ShowFrame('U', false, false, true); }

}  // namespace

void StartWatch() {
  gSeen.clear();
  gShown.foundFirst = 0;
  gShown.foundLast = -1;
  if (!Wanted() || !Watchable()) return StopWatch();
  if (!gShown.watch.active()) gShown.watch.start(FolderOf(HostFramePath(gFrameSequence.current)));
  FilesChanged();
}

void StopWatch() {
  gShown.watch.stop();
  gSeen.clear();
}

void ToggleWatch() {
  gChoice = Wanted() ? 0 : 1;
  if (gChoice == 1 && gSession.viewerRunning)
    StartWatch();
  else
    StopWatch();
  gShown.redraw = 1;
}

bool WatchOn() { return gShown.watch.active(); }

bool WatchWanted() { return Wanted(); }

void FilesChanged() {
  gShown.watch.handled();
  if (!WatchOn() || !AnimationShown()) return;
  const std::vector<int32_t> numbers = HostFramesOnDisk();
  if (!numbers.empty()) {
    gShown.foundFirst = numbers.front();
    gShown.foundLast = numbers.back();
  } else {
    gShown.foundFirst = 0;
    gShown.foundLast = -1;
  }
  const FrameSequence& s = gFrameSequence;
  // Frames of the range not on disk are missing until they come.
  gShown.missingFrames.clear();
  for (int64_t n = s.start; n <= s.end && s.step > 0; n += s.step)
    if (!std::binary_search(numbers.begin(), numbers.end(), int32_t(n)))
      gShown.missingFrames.insert(int32_t(n));
  // Beyond a range found on disk, the last frame written so far is its new end, and the
  // first written before it its new start.
  if (!HostSettings().rangeGiven) {
    for (auto it = numbers.rbegin(); it != numbers.rend() && *it > s.end; ++it)
      if ((int64_t(*it) - s.start) % s.step == 0 && Settled(*it, StampOf(HostFramePath(*it)))) {
        ExtendSequenceEnd(*it);
        gShown.frames.extend(*it);
        AimAhead();
        break;
      }
    for (auto it = numbers.begin(); it != numbers.end() && *it < s.start; ++it)
      if ((int64_t(s.start) - *it) % s.step == 0 && Settled(*it, StampOf(HostFramePath(*it)))) {
        ExtendSequenceStart(*it);
        gShown.frames.extendFront(*it);
        AimAhead();
        break;
      }
  }
  // Frames kept whose file is not what was read: read again when next shown.
  FrameStore& store = gShown.frames;
  for (const auto& [n, stamp] : store.heldStamps()) {
    if (stamp.size < 0) continue;
    const FileStamp now = StampOf(HostFramePath(n));
    if (now != stamp && Settled(n, now)) store.letGo(n);
  }
  // The frame on the screen: read again when its file changed, or came.
  const int32_t shown = store.shown();
  const FileStamp now = StampOf(HostFramePath(shown));
  const bool changed = store.shownStamp().size >= 0 ? now != store.shownStamp() : now.size > 0;
  if (shown == s.current && changed && Settled(shown, now)) ShowAgain();
  gShown.redraw = 1;
}

std::string WatchStatus() {
  if (!WatchOn()) return std::string();
  if (gShown.foundLast < gShown.foundFirst) return " - none on disk";
  return " - on disk " + std::to_string(gShown.foundFirst) + "-" + std::to_string(gShown.foundLast);
}
