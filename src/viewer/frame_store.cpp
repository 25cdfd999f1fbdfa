#include "viewer/frame_store.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

namespace {

bool Present(const ImageBuffer& b) { return !b.pixels.empty() || !b.depthPlane.empty(); }

uint64_t BytesOf(const PixelPlane& pixels, const DepthPlane& depth) {
  return uint64_t(pixels.capacity()) + uint64_t(depth.capacity()) * sizeof(float);
}

// What the last frame left in the picture is no part of the next: the read clears what its
// tiles leave uncovered, as a fresh buffer would show it, rather than all of it first.
void Clear(ImageBuffer& b) { b.clearForRead = true; }

}  // namespace

void FrameStore::open(int32_t first, int32_t last, uint64_t budgetBytes) {
  close();
  start_ = first;
  budget_ = budgetBytes;
  entries_.assign(last >= first ? static_cast<size_t>(last - first) + 1 : 1, Entry{});
}

void FrameStore::close() {
  ahead_.stop();
  start_ = 1;
  std::vector<Entry>().swap(entries_);
  budget_ = UINT64_MAX;
  admittedBytes_ = 0;
  sparePixels_ = {};
  spareDepth_ = {};
  stageRoom_ = stagedBytes_ = lentBytes_ = 0;
  std::vector<PixelPlane>().swap(handedBack_);
}

void FrameStore::extend(int32_t last) {
  if (entries_.empty() || last < start_) return;
  const size_t wanted = static_cast<size_t>(int64_t(last) - start_) + 1;
  if (wanted > entries_.size()) entries_.resize(wanted);
}

void FrameStore::extendFront(int32_t first) {
  if (entries_.empty() || first >= start_) return;
  entries_.insert(entries_.begin(), static_cast<size_t>(int64_t(start_) - first), Entry{});
  start_ = first;
}

void FrameStore::setShown(int32_t frame) {
  shown_ = frame;
  shownVariant_ = variant_;
}

void FrameStore::setVariant(const FrameVariant& variant) {
  if (variant == variant_) return;
  ahead_.cancel();
  for (size_t k = 0; k < entries_.size(); ++k) forget(start_ + static_cast<int32_t>(k));
  variant_ = variant;
}

FrameStore::Found FrameStore::fetch(int32_t wanted, const Placement& placement,
                                    ImageBuffer& picture, bool* zConverted) {
  if (!isOpen()) return Found::No;
  if (ahead_.ranOutOfMemory()) {
    // The store has outgrown what the system lets the process have: it stops where it stands,
    // and the frames read ahead go back, leaving room to the rest of the program.
    ahead_.cancel();
    budget_ = std::min(budget_, admittedBytes_);
    dropStaged();
  }
  collect(placement);
  Entry* e = entry(wanted);
  bool firstShowing = false;  // read ahead: decoded this pass, not brought back from the cache
  if (e && wanted != shown_) {
    // Rather than read it a second time, wait for the worker when it is reading it now.
    if (!e->held() && ahead_.claim(wanted)) collect(placement);
    // Read ahead before its file changed (a frame rewritten on disk): read it again.
    if (e->held() && e->fromAhead) {
      firstShowing = StampOf(e->path) == e->stamp;
      if (firstShowing)
        e->fromAhead = false;
      else
        forget(wanted);
    }
  }
  if (shown_ == wanted && shownVariant_ == variant_ && Present(picture)) return Found::InPicture;
  if (!e || !e->held() || e->variant != variant_) return Found::No;
  // A staged frame was read for this showing and is not kept.
  const bool staged = e->staged;
  unstage(*e);
  giveBack(picture, *zConverted);
  // The entry stays admitted while its frame is shown, so its room is not given away.
  *zConverted = e->zConverted;
  shownStamp_ = e->stamp;
  picture.pixels = std::move(e->pixels);
  picture.depthPlane = std::move(e->depth);
  picture.displayWidth = static_cast<uint32_t>(e->width);
  picture.displayHeight = static_cast<uint32_t>(e->height);
  e->pixels = {};
  e->depth = {};
  return staged || firstShowing ? Found::ReadAhead : Found::Cached;
}

void FrameStore::prepareRead(int32_t wanted, ImageBuffer& picture, bool zConverted, bool reload,
                             const FileStamp& stamp) {
  if (!isOpen()) {
    shownStamp_ = stamp;
    return Clear(picture);  // decoded into the last frame's buffers
  }
  if (reload) {
    ahead_.cancel();
    if (shown_ == wanted && Present(picture)) {
      picture.pixels.clear();
      picture.depthPlane.clear();
    } else {
      giveBack(picture, zConverted);
    }
    if (Entry* e = entry(wanted); e && e->staged) {
      forget(wanted);
    } else if (e) {
      e->pixels = {};
      e->depth = {};
      e->fromAhead = false;
    }
  } else {
    giveBack(picture, zConverted);
  }
  shownStamp_ = stamp;
  reuseSpare(picture);
}

bool FrameStore::makeRoom(int32_t frame, const std::vector<int32_t>& upcoming,
                          ImageBuffer& picture) {
  if (!isOpen()) return false;
  ahead_.cancel();
  dropStaged();
  std::unordered_map<int32_t, size_t> when;
  for (size_t i = 0; i < upcoming.size(); ++i) when.emplace(upcoming[i], i);
  bool found = false;
  size_t latest = 0;
  int32_t victim = 0;
  for (size_t k = 0; k < entries_.size(); ++k) {
    const int32_t n = start_ + static_cast<int32_t>(k);
    if (!entries_[k].held() || n == frame || n == shown_) continue;
    const auto it = when.find(n);
    const size_t at = it == when.end() ? SIZE_MAX : it->second;  // never asked for again
    if (!found || at > latest) {
      found = true;
      latest = at;
      victim = n;
    }
  }
  if (found) forget(victim);
  budget_ = admittedBytes_;
  Clear(picture);
  reuseSpare(picture);
  return true;
}

std::vector<std::pair<int32_t, FileStamp>> FrameStore::heldStamps() const {
  std::vector<std::pair<int32_t, FileStamp>> held;
  for (size_t k = 0; k < entries_.size(); ++k) {
    const int32_t n = start_ + static_cast<int32_t>(k);
    if (entries_[k].held() && n != shown_) held.emplace_back(n, entries_[k].stamp);
  }
  return held;
}

const PixelPlane* FrameStore::pixelsOf(int32_t frame, const ImageBuffer& picture, int32_t* width,
                                       int32_t* height) const {
  if (!isOpen()) return nullptr;
  if (frame == shown_ && !picture.pixels.empty()) {
    *width = static_cast<int32_t>(picture.displayWidth);
    *height = static_cast<int32_t>(picture.displayHeight);
    return &picture.pixels;
  }
  const Entry* e = entry(frame);
  if (!e || e->pixels.empty()) return nullptr;
  *width = e->width;
  *height = e->height;
  return &e->pixels;
}

void FrameStore::keepRoomForReadAhead(uint64_t frameBytes, uint32_t frames) {
  if (frameBytes == 0 || budget_ == UINT64_MAX || stageRoom_ > 0) return;
  if (uint64_t(entries_.size()) <= budget_ / frameBytes) return;  // every frame fits
  const uint64_t room = std::min<uint64_t>(uint64_t(frames) * frameBytes, budget_ / 4);
  if (room < frameBytes) return;
  stageRoom_ = room;
  budget_ -= room;
}

bool FrameStore::wants(int32_t frame) const {
  const Entry* e = entry(frame);
  return e && !e->held() && frame != shown_;
}

void FrameStore::keepStagedOnly(const std::vector<int32_t>& upcoming) {
  if (stagedBytes_ == 0) return;
  for (size_t k = 0; k < entries_.size(); ++k) {
    Entry& e = entries_[k];
    const int32_t n = start_ + static_cast<int32_t>(k);
    if (!e.staged || n == shown_ ||
        std::find(upcoming.begin(), upcoming.end(), n) != upcoming.end())
      continue;
    unstage(e);
    recycle(std::move(e.pixels), std::move(e.depth));
    e = Entry{};
  }
}

void FrameStore::aim(std::vector<AheadJob> jobs, bool loadDepth, const ImageBuffer& picture) {
  if (!isOpen()) return aimAtNothing();
  ahead_.giveBuffers(handedBack_);
  lentBytes_ = ahead_.bufferBytes();
  uint64_t room = budget_ > admittedBytes_ ? budget_ - admittedBytes_ : 0;
  // The shown frame comes back when playback moves on: its room is not given away.
  const Entry* shown = entry(shown_);
  if (shown && !shown->admitted) {
    const uint64_t bytes = BytesOf(picture.pixels, picture.depthPlane);
    room = room > bytes ? room - bytes : 0;
  }
  // And what the room kept back for staged frames still has.
  if (stageRoom_ > stageUse()) room += stageRoom_ - stageUse();
  ahead_.aim(std::move(jobs), room, loadDepth);
}

bool FrameStore::takeIn(AheadFrame&& a) {
  Entry* e = entry(a.frame);
  // The shown frame's pixels are the picture's; a frame read meanwhile from disk wins.
  bool taken = false;
  if (e && !e->held() && a.frame != shown_ && a.look == variant_) {
    if (admits(a.frame, a.bytes()))
      taken = keep(a.frame, std::move(a.pixels), std::move(a.depth), a.width, a.height, false);
    else
      taken = stage(*e, a);
  }
  if (!taken) {
    recycle(std::move(a.pixels), std::move(a.depth));
    return false;
  }
  e->fromAhead = true;
  e->path = std::move(a.path);
  e->stamp = a.stamp;
  return true;
}

FrameStore::Usage FrameStore::usage() const {
  Usage u;
  u.budget = budget_;
  u.cachedBytes = admittedBytes_;
  u.stageRoom = stageRoom_;
  u.stageUse = stageUse();
  u.spareBytes = BytesOf(sparePixels_, spareDepth_);
  u.handedBack = static_cast<int32_t>(handedBack_.size());
  for (const Entry& e : entries_) u.heldFrames += e.held() ? 1 : 0;
  return u;
}

FrameStore::Entry* FrameStore::entry(int32_t frame) {
  if (frame < start_ || frame - start_ >= static_cast<int64_t>(entries_.size())) return nullptr;
  return &entries_[static_cast<size_t>(frame - start_)];
}

const FrameStore::Entry* FrameStore::entry(int32_t frame) const {
  return const_cast<FrameStore*>(this)->entry(frame);
}

void FrameStore::collect(const Placement& placement) {
  lentBytes_ = ahead_.bufferBytes();
  for (AheadFrame& a : ahead_.collect()) {
    // Placed otherwise than the loader places frames now: the loader lays the window out
    // again for it (perhaps at another shrink), so it reads the frame itself.
    const bool fits = a.shrink == placement.shrink && a.imageWidth <= placement.largestWidth &&
                      a.imageHeight <= placement.largestHeight;
    if (fits)
      takeIn(std::move(a));
    else
      recycle(std::move(a.pixels), std::move(a.depth));
  }
}

void FrameStore::giveBack(ImageBuffer& picture, bool zConverted) {
  if (!Present(picture)) return;
  // Read as another variant than the store holds now: never shown again.
  if (shownVariant_ != variant_)
    recycle(std::move(picture.pixels), std::move(picture.depthPlane));
  else if (keep(shown_, std::move(picture.pixels), std::move(picture.depthPlane),
                static_cast<int32_t>(picture.displayWidth),
                static_cast<int32_t>(picture.displayHeight), zConverted))
    entry(shown_)->stamp = shownStamp_;  // a watch tells a rewritten frame by it
  picture.pixels.clear();
  picture.depthPlane.clear();
}

// Into the frame's entry when it is admitted or fits into the budget; otherwise the buffers
// become the spare ones.
bool FrameStore::keep(int32_t frame, PixelPlane&& pixels, DepthPlane&& depth, int32_t width,
                      int32_t height, bool zConverted) {
  Entry* e = entry(frame);
  const uint64_t bytes = BytesOf(pixels, depth);
  if (!admits(frame, bytes)) {
    if (e && e->admitted) {
      admittedBytes_ -= e->reserved;
      *e = Entry{};
    } else if (e && e->staged) {
      unstage(*e);
      *e = Entry{};
    }
    recycle(std::move(pixels), std::move(depth));
    return false;
  }
  if (e->staged) unstage(*e);
  if (e->admitted) admittedBytes_ -= e->reserved;
  admittedBytes_ += bytes;
  e->admitted = true;
  e->reserved = bytes;
  e->pixels = std::move(pixels);
  e->depth = std::move(depth);
  e->width = width;
  e->height = height;
  e->zConverted = zConverted;
  e->variant = variant_;
  pixels = {};
  depth = {};
  return true;
}

// Empties the frame's entry and gives up its room; its buffers become the spare ones.
void FrameStore::forget(int32_t frame) {
  Entry* e = entry(frame);
  if (!e) return;
  if (e->admitted) admittedBytes_ -= e->reserved;
  if (e->staged) unstage(*e);
  if (sparePixels_.empty()) sparePixels_ = std::move(e->pixels);
  if (spareDepth_.empty()) spareDepth_ = std::move(e->depth);
  *e = Entry{};
}

bool FrameStore::admits(int32_t frame, uint64_t bytes) const {
  const Entry* e = entry(frame);
  if (!e) return false;
  // An admitted frame keeps its room; a frame re-read at another size needs the difference.
  const uint64_t others = admittedBytes_ - (e->admitted ? e->reserved : 0);
  return others <= budget_ && bytes <= budget_ - others;
}

// Holds a frame read ahead in its (empty) entry outside the budget, within the staged room.
bool FrameStore::stage(Entry& e, AheadFrame& a) {
  const uint64_t bytes = a.bytes();
  const uint64_t used = stageUse();
  if (e.held() || e.admitted || used > stageRoom_ || bytes > stageRoom_ - used) return false;
  e.staged = true;
  e.reserved = bytes;
  stagedBytes_ += bytes;
  e.pixels = std::move(a.pixels);
  e.depth = std::move(a.depth);
  e.width = a.width;
  e.height = a.height;
  e.zConverted = false;
  e.variant = variant_;
  a.pixels = {};
  a.depth = {};
  return true;
}

// A staged frame being shown or let go: its room is free again.
void FrameStore::unstage(Entry& e) {
  if (!e.staged) return;
  stagedBytes_ -= std::min(stagedBytes_, e.reserved);
  e.staged = false;
  e.reserved = 0;
}

// Buffers no entry takes: the spare ones; the older spare goes back for the read-ahead while
// the staged room has place for it, else it is freed.
void FrameStore::recycle(PixelPlane&& pixels, DepthPlane&& depth) {
  // The newest buffer is the spare one (the size frames have now).
  PixelPlane older;
  if (!pixels.empty() || sparePixels_.empty()) {
    older = std::move(sparePixels_);
    sparePixels_ = std::move(pixels);
  } else {
    older = std::move(pixels);
  }
  const uint64_t used = stageUse();
  if (!older.empty() && used <= stageRoom_ && older.capacity() <= stageRoom_ - used)
    handedBack_.push_back(std::move(older));
  if (!depth.empty() || spareDepth_.empty()) spareDepth_ = std::move(depth);
  pixels = {};
  depth = {};
}

// Staged frames and buffers handed back or lent.
uint64_t FrameStore::stageUse() const {
  uint64_t n = stagedBytes_ + lentBytes_;
  for (const PixelPlane& p : handedBack_) n += p.capacity();
  return n;
}

// Out of memory: every staged frame and handed-back buffer goes, and no room is kept back.
void FrameStore::dropStaged() {
  for (Entry& e : entries_)
    if (e.staged) {
      unstage(e);
      e = Entry{};
    }
  handedBack_.clear();
  stagedBytes_ = 0;
  lentBytes_ = 0;
  stageRoom_ = 0;
}

// The spare buffers into the picture's empty planes, to start cleared (Clear), so that a frame
// whose tiles leave gaps shows nothing of the last.
void FrameStore::reuseSpare(ImageBuffer& picture) {
  if (picture.pixels.empty() && !sparePixels_.empty()) {
    picture.pixels = std::move(sparePixels_);
    sparePixels_ = {};
    Clear(picture);
  }
  if (picture.depthPlane.empty() && !spareDepth_.empty()) {
    picture.depthPlane = std::move(spareDepth_);
    spareDepth_ = {};
    Clear(picture);
  }
}

uint64_t CacheBudget(float factor, uint64_t available) {
  if (available == 0 || !(factor > 0.0f)) return available == 0 && factor > 0.0f ? UINT64_MAX : 0;
  const long double b =
      static_cast<long double>(factor) * static_cast<long double>(available) + 0.5L;
  return b >= static_cast<long double>(UINT64_MAX) ? UINT64_MAX : static_cast<uint64_t>(b);
}

std::vector<FrameStore::Holding> FrameStore::holdings(int32_t first, int32_t step, int32_t count) {
  std::vector<Holding> out(count > 0 ? size_t(count) : 0, Holding::None);
  const std::vector<int32_t> queued = ahead_.queued();
  for (int32_t i = 0; i < count; ++i) {
    const int32_t n = first + i * step;
    const Entry* e = entry(n);
    if (e && e->staged)
      out[size_t(i)] = Holding::Ahead;
    else if (e && (e->held() || (n == shown_ && e->admitted)))
      out[size_t(i)] = Holding::Cached;
    else if (std::find(queued.begin(), queued.end(), n) != queued.end())
      out[size_t(i)] = Holding::Ahead;
  }
  return out;
}
