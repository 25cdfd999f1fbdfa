#include "viewer/frame_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Found = FrameStore::Found;

// A frame as the read-ahead delivers it: `bytes` of pixels, each the frame's number.
AheadFrame Ahead(int32_t frame, size_t bytes, const std::string& path = "") {
  AheadFrame a;
  a.frame = frame;
  a.pixels = PixelPlane(bytes, static_cast<uint8_t>(frame));
  a.width = a.height = 5;
  a.path = path;
  a.stamp = StampOf(path);
  return a;
}

// Frame `frame` read from disk into the picture the way the viewer reads one: the picture's
// frame goes back first, then the decoder fills the buffer (here: a new one of `bytes`).
void Read(FrameStore& store, ImageBuffer& picture, int32_t frame, size_t bytes, uint32_t width = 5,
          bool reload = false) {
  store.prepareRead(frame, picture, false, reload);
  picture.pixels = PixelPlane(bytes, static_cast<uint8_t>(frame));
  picture.displayWidth = width;
  picture.displayHeight = 5;
  store.setShown(frame);
}

bool AllZero(const PixelPlane& p) {
  return std::all_of(p.begin(), p.end(), [](uint8_t v) { return v == 0; });
}

TEST(FrameStore, HoldsTheFramesOfItsSequenceOnly) {
  FrameStore store;
  ImageBuffer picture;
  EXPECT_FALSE(store.isOpen());
  bool z = false;
  EXPECT_EQ(store.fetch(5, {}, picture, &z), Found::No);  // closed: nothing is held
  store.open(5, 9);
  EXPECT_TRUE(store.isOpen());
  EXPECT_EQ(store.frameCount(), 5);
  for (int32_t outside : {4, 10}) EXPECT_FALSE(store.wants(outside)) << outside;
  EXPECT_TRUE(store.wants(9));
  EXPECT_TRUE(store.takeIn(Ahead(9, 16)));
  EXPECT_FALSE(store.takeIn(Ahead(10, 16)));
  EXPECT_FALSE(store.wants(9));
  EXPECT_EQ(store.usage().heldFrames, 1);
  int32_t w = 0, h = 0;
  ASSERT_NE(store.pixelsOf(9, picture, &w, &h), nullptr);
  EXPECT_EQ(w, 5);
  EXPECT_EQ(store.pixelsOf(8, picture, &w, &h), nullptr);
  store.close();
  EXPECT_FALSE(store.isOpen());
  EXPECT_EQ(store.pixelsOf(9, picture, &w, &h), nullptr);
}

// Plays frames first..last `passes` times the way the viewer does: the shown frame goes back
// to the store before the next is fetched or read from disk. Returns the frames read from
// disk on each pass.
std::vector<std::vector<int32_t>> PlayLoop(FrameStore& store, int32_t first, int32_t last,
                                           int passes, size_t frameBytes) {
  std::vector<std::vector<int32_t>> reads;
  ImageBuffer picture;
  for (int p = 0; p < passes; ++p) {
    reads.emplace_back();
    for (int32_t f = first; f <= last; ++f) {
      bool z = false;
      if (store.fetch(f, {}, picture, &z) == Found::No) {
        store.prepareRead(f, picture, z, false);
        // A reused buffer holds nothing of the frame it last held once read into (here a
        // read that placed nothing: the read clears what its tiles leave).
        EXPECT_TRUE(picture.pixels.empty() || picture.clearForRead);
        imgSettleHeldPlanes(&picture);
        EXPECT_TRUE(AllZero(picture.pixels));
        if (picture.pixels.size() < frameBytes) picture.pixels.assign(frameBytes, 0);
        picture.pixels[0] = static_cast<uint8_t>(f);  // the decoder writes the frame
        reads.back().push_back(f);
      }
      EXPECT_EQ(picture.pixels[0], static_cast<uint8_t>(f)) << "frame " << f << " pass " << p;
      store.setShown(f);
    }
  }
  return reads;
}

TEST(FrameStore, KeepsAFixedSetWithinItsBudget) {
  constexpr size_t kFrame = 1000;
  struct Case {
    const char* what;
    uint64_t budget;
    size_t kept;  // frames that never come from disk again
  } cases[] = {
      {"room for four", 4 * kFrame + 10, 4},
      {"room for none", kFrame - 1, 0},
      {"room for all", UINT64_MAX, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrameStore store;
    store.open(1, 10, c.budget);
    auto reads = PlayLoop(store, 1, 10, 3, kFrame);
    EXPECT_EQ(reads[0].size(), 10u);
    // On later passes the same frames come from disk every time: none is evicted for another.
    for (size_t p = 1; p < reads.size(); ++p) {
      EXPECT_EQ(reads[p].size(), 10 - c.kept);
      if (!reads[p].empty()) {
        EXPECT_EQ(reads[p].front(), static_cast<int32_t>(c.kept) + 1);
      }
    }
    EXPECT_LE(store.usage().cachedBytes, c.budget);
    EXPECT_LE(static_cast<size_t>(store.usage().heldFrames), c.kept);
  }
}

TEST(FrameStore, FrameReReadAtAnotherSize) {
  FrameStore store;
  ImageBuffer picture;
  store.open(1, 3, 250);
  Read(store, picture, 1, 100);
  Read(store, picture, 2, 100);
  Read(store, picture, 3, 100);
  // Frame 3 finds no room: its buffer becomes the spare one.
  Read(store, picture, 2, 40, 2, true);
  EXPECT_EQ(store.usage().cachedBytes, 200u);
  EXPECT_EQ(store.usage().spareBytes, 0u);  // the reload decoded into it
  // Frame 2 rewritten smaller keeps its place and gives back the difference.
  Read(store, picture, 1, 300, 10, true);
  EXPECT_EQ(store.usage().cachedBytes, 140u);
  int32_t w = 0, h = 0;
  ASSERT_NE(store.pixelsOf(2, picture, &w, &h), nullptr);
  EXPECT_EQ(w, 2);
  // Frame 1 rewritten larger than the room left loses its place, and its bytes are freed.
  store.prepareRead(3, picture, false, false);
  EXPECT_EQ(store.usage().heldFrames, 1);
  EXPECT_EQ(store.usage().cachedBytes, 40u);
  // Its buffer was the spare one, handed out to start cleared for the next frame read.
  ASSERT_EQ(picture.pixels.size(), 300u);
  EXPECT_TRUE(picture.clearForRead);
  imgSettleHeldPlanes(&picture);
  EXPECT_TRUE(AllZero(picture.pixels));
  EXPECT_EQ(store.usage().spareBytes, 0u);
  // A frame outside the sequence is never kept.
  Read(store, picture, 3, 100);
  store.setShown(7);
  store.prepareRead(3, picture, false, false);
  EXPECT_EQ(store.usage().heldFrames, 1);
  EXPECT_EQ(store.usage().cachedBytes, 40u);
  ASSERT_EQ(picture.pixels.size(), 100u);  // back as the spare, to start cleared
  EXPECT_TRUE(picture.clearForRead);
  imgSettleHeldPlanes(&picture);
  EXPECT_TRUE(AllZero(picture.pixels));
}

// Frames read ahead beyond what the budget keeps: room is kept back for them only when the
// sequence does not fit, they stay within it, and what they let go goes back for reuse
// without the staged room ever holding more than it has.
TEST(FrameStore, StagedFramesStayWithinTheRoomKeptBackForThem) {
  constexpr uint64_t kFrame = 100;
  {
    FrameStore fits;
    fits.open(1, 10, 10 * kFrame);
    fits.keepRoomForReadAhead(kFrame, 8);
    EXPECT_EQ(fits.usage().stageRoom, 0u);  // every frame fits: nothing is kept back
    EXPECT_EQ(fits.usage().budget, 10 * kFrame);
  }
  FrameStore store;
  ImageBuffer picture;
  store.open(1, 40, 8 * kFrame);
  store.keepRoomForReadAhead(kFrame, 8);
  EXPECT_EQ(store.usage().stageRoom, 2 * kFrame);  // a quarter of the budget at most
  EXPECT_EQ(store.usage().budget, 6 * kFrame);
  for (int32_t f = 1; f <= 6; ++f) ASSERT_TRUE(store.takeIn(Ahead(f, kFrame)));
  EXPECT_EQ(store.usage().cachedBytes, 6 * kFrame);

  EXPECT_TRUE(store.takeIn(Ahead(7, kFrame)));
  EXPECT_TRUE(store.takeIn(Ahead(8, kFrame)));
  EXPECT_EQ(store.usage().stageUse, 2 * kFrame);
  EXPECT_FALSE(store.takeIn(Ahead(9, kFrame)));  // the room is full
  EXPECT_FALSE(store.takeIn(Ahead(3, kFrame)));  // held already
  EXPECT_EQ(store.usage().cachedBytes, 6 * kFrame);
  EXPECT_EQ(store.usage().stageUse, 2 * kFrame);

  // Shown: its room is free, and the frame is not kept once playback moves on.
  bool z = false;
  ASSERT_EQ(store.fetch(7, {}, picture, &z), Found::ReadAhead);
  EXPECT_EQ(picture.pixels[0], 7);
  store.setShown(7);
  EXPECT_EQ(store.usage().stageUse, kFrame);
  // The next one's room is free too; the frame let go is the spare, and the older spare goes
  // back for the read-ahead while the room has place for it.
  ASSERT_EQ(store.fetch(8, {}, picture, &z), Found::ReadAhead);
  store.setShown(8);
  int32_t w = 0, h = 0;
  EXPECT_EQ(store.pixelsOf(7, picture, &w, &h), nullptr);
  EXPECT_EQ(store.usage().spareBytes, kFrame);
  EXPECT_EQ(store.usage().handedBack, 1);
  EXPECT_EQ(store.usage().stageUse, kFrame);
  // Lent to the read-ahead, the buffer still counts.
  store.aim({}, false, picture);
  EXPECT_EQ(store.usage().handedBack, 0);
  EXPECT_EQ(store.usage().stageUse, kFrame);
  store.prepareRead(11, picture, false, false);
  EXPECT_EQ(store.usage().handedBack, 1);
  EXPECT_EQ(store.usage().stageUse, 2 * kFrame);
  EXPECT_FALSE(store.takeIn(Ahead(9, kFrame)));
  EXPECT_LE(store.usage().stageUse, store.usage().stageRoom);

  // Out of memory: staged frames and buffers go, no room is kept back any more, and the frame
  // needed last gives up its place.
  store.makeRoom(11, {11, 12, 1, 2, 3, 4, 5}, picture);
  EXPECT_EQ(store.usage().stageUse, 0u);
  EXPECT_EQ(store.usage().stageRoom, 0u);
  EXPECT_EQ(store.pixelsOf(6, picture, &w, &h), nullptr);  // not asked for again
  EXPECT_EQ(store.usage().cachedBytes, 5 * kFrame);
  EXPECT_EQ(store.usage().budget, 5 * kFrame);
  EXPECT_FALSE(store.takeIn(Ahead(10, kFrame)));
}

TEST(FrameStore, OutOfMemoryTheFrameNeededLastGoes) {
  const struct {
    const char* what;
    std::vector<int32_t> upcoming;
    int32_t gone;
  } cases[] = {
      {"forward", {3, 4, 5, 1, 2}, 2},
      {"backward", {3, 2, 1, 5, 4}, 4},
      {"one not asked for again", {3, 4, 1, 2}, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FrameStore store;
    ImageBuffer picture;
    store.open(1, 5);
    for (int32_t f = 1; f <= 5; ++f) ASSERT_TRUE(store.takeIn(Ahead(f, 10)));
    Read(store, picture, 1, 10);  // frame 1 in the picture
    ASSERT_TRUE(store.makeRoom(3, c.upcoming, picture));
    int32_t w = 0, h = 0;
    for (int32_t f = 2; f <= 5; ++f)
      EXPECT_EQ(store.pixelsOf(f, picture, &w, &h) == nullptr, f == c.gone) << f;
    EXPECT_EQ(store.usage().budget, store.usage().cachedBytes);  // it stops growing
  }
}

TEST(FrameStore, AFrameWhoseFileChangedSinceItWasReadAheadIsReadAgain) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("pixmo-store-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "shot.2").string();
  std::ofstream(path) << "first";
  FrameStore store;
  ImageBuffer picture;
  store.open(1, 3);
  ASSERT_TRUE(store.takeIn(Ahead(2, 10, path)));
  ASSERT_TRUE(store.takeIn(Ahead(3, 10, path)));
  bool z = false;
  EXPECT_EQ(store.fetch(3, {}, picture, &z), Found::ReadAhead);  // unchanged
  store.setShown(3);
  std::ofstream(path) << "rewritten";
  EXPECT_EQ(store.fetch(2, {}, picture, &z), Found::No);
  EXPECT_TRUE(store.wants(2));
  std::filesystem::remove_all(dir);
}

TEST(FrameStore, AFrameOfAnotherVariantIsNeverShown) {
  FrameStore store;
  ImageBuffer picture;
  store.open(1, 3);
  Read(store, picture, 1, 10);
  ASSERT_TRUE(store.takeIn(Ahead(2, 10)));
  FrameLook diffuse;
  diffuse.layer = "diffuse";
  store.setVariant(diffuse);
  EXPECT_EQ(store.usage().heldFrames, 0);
  EXPECT_EQ(store.usage().cachedBytes, 0u);
  bool z = false;
  // The picture's frame was read as the old variant: not shown, not kept.
  EXPECT_EQ(store.fetch(1, {}, picture, &z), Found::No);
  EXPECT_EQ(store.fetch(2, {}, picture, &z), Found::No);
  Read(store, picture, 1, 10);
  store.prepareRead(2, picture, false, false);
  EXPECT_EQ(store.usage().heldFrames, 1);  // frame 1, read as the new variant
  EXPECT_EQ(store.fetch(1, {}, picture, &z), Found::Cached);
  store.setShown(1);
  EXPECT_EQ(store.fetch(1, {}, picture, &z), Found::InPicture);
  AheadFrame old = Ahead(3, 10);  // converted under the old look
  EXPECT_FALSE(store.takeIn(std::move(old)));
  AheadFrame now = Ahead(3, 10);
  now.look = diffuse;
  EXPECT_TRUE(store.takeIn(std::move(now)));
  store.setVariant(FrameLook{});
  EXPECT_EQ(store.fetch(1, {}, picture, &z), Found::No);
}

// A sequence that grew while it plays (frames still being written): its held frames stay,
// and one whose file changed is let go and read again.
TEST(FrameStore, AGrownSequenceKeepsWhatItHolds) {
  FrameStore store;
  ImageBuffer picture;
  store.open(1, 3);
  ASSERT_TRUE(store.takeIn(Ahead(2, 10)));
  EXPECT_FALSE(store.wants(5));
  store.extend(5);
  store.extend(4);  // never shrinks
  EXPECT_EQ(store.frameCount(), 5);
  EXPECT_TRUE(store.wants(5));
  EXPECT_FALSE(store.wants(2));
  Read(store, picture, 4, 10);
  store.prepareRead(5, picture, false, false, FileStamp{7, 8, 9});
  store.setShown(5);
  const auto held = store.heldStamps();
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[1].first, 4);
  EXPECT_EQ(store.shownStamp(), (FileStamp{7, 8, 9}));
  store.letGo(2);
  EXPECT_TRUE(store.wants(2));
}

// Frames written before the start join it in front: what is held stays under its own number.
TEST(FrameStore, ASequenceGrownAtItsStartKeepsWhatItHolds) {
  FrameStore store;
  ImageBuffer picture;
  store.open(5, 7);
  ASSERT_TRUE(store.takeIn(Ahead(6, 10)));
  EXPECT_FALSE(store.wants(3));
  store.extendFront(3);
  store.extendFront(4);  // never shrinks
  EXPECT_EQ(store.frameCount(), 5);
  EXPECT_TRUE(store.wants(3));
  EXPECT_TRUE(store.wants(4));
  EXPECT_FALSE(store.wants(6));
  bool z = false;
  EXPECT_EQ(store.fetch(6, {}, picture, &z), Found::ReadAhead);
  store.setShown(6);
  Read(store, picture, 3, 10);
  const auto held = store.heldStamps();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].first, 6);
  EXPECT_EQ(store.fetch(6, {}, picture, &z), Found::Cached);
  ASSERT_FALSE(picture.pixels.empty());
  EXPECT_EQ(picture.pixels[0], 6);
}

TEST(FrameStore, CacheBudgetFromTheAvailableMemory) {
  EXPECT_EQ(CacheBudget(0.9f, 1000), 900u);
  EXPECT_EQ(CacheBudget(1.8f, 1000), 1800u);
  EXPECT_EQ(CacheBudget(0.0f, 1000), 0u);
  EXPECT_EQ(CacheBudget(-0.9f, 1000), 0u);
  EXPECT_EQ(CacheBudget(0.9f, 0), UINT64_MAX);  // not known: not limited
}

}  // namespace
