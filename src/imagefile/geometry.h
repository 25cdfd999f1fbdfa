// Display geometry of a new image: the shrink that fits it on the screen, the size of the
// picture buffer, the part the window shows, where the window goes and its title. Runs from
// imgPlaceTile (install settleGeometry with imgSetGeometryHook) before a tile is copied.
//
// The library knows nothing of the viewer, the window layer or the command line: the start-up
// links their values in through geometrySettings. Unlinked values read as zoom 1, shrink 1,
// every mode off, a 1280 x 1024 screen and no window.
#pragma once

#include <cstdint>
#include <string>

struct ImageSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const ImageSize&) const = default;
};

// Values decided here; effectiveShrink, displayWidth and displayHeight live in imageBuffer.
struct DisplayGeometry {
  uint32_t viewWidth = 0;   // the part of the displayed picture the window shows
  uint32_t viewHeight = 0;
  int32_t windowX = 0;      // screen position, chosen while no picture buffer exists
  int32_t windowY = 0;
  ImageSize largestImageSize;  // sequence mode: what the buffers were made for
  ImageSize lastImageSize;     // what the next image's size is compared with
  int32_t pictureWidth = 0;    // picture area after a size change in place (client - margins)
  int32_t pictureHeight = 0;
  std::string titleName;
  std::string titleSuffix;  // " - <w>x<h> - <zoom>:<shrink>"
  bool titleChanged = false;
  bool newImageMark = false;  // raised before each file and on a reload
  bool relayoutMark = false;  // the viewer lays its window out afresh
  bool clearRequest = false;  // the viewer clears the window before it next draws
  // The screen the file's images are fitted to, read at its first tile; 0 until then. Every
  // tile of an image is placed at one shrink even when the screen query changes its answer.
  int32_t screenWidth = 0;
  int32_t screenHeight = 0;
};
extern DisplayGeometry displayGeometry;

constexpr int GEOMETRY_FALLBACK_SCREEN_WIDTH = 1280;
constexpr int GEOMETRY_FALLBACK_SCREEN_HEIGHT = 1024;
// Widest and tallest window a -F view opens with, in screen pixels.
constexpr int GEOMETRY_FULL_VIEW_WIDTH = 1200;
constexpr int GEOMETRY_FULL_VIEW_HEIGHT = 960;

// Where the inputs come from. Pointers name the owner's live values; null ones read as the
// defaults above (and written values are dropped).
struct GeometrySettings {
  // The view state.
  const int32_t* zoom = nullptr;
  const int32_t* shrink = nullptr;  // the -s value
  float* scrollX = nullptr;
  float* scrollY = nullptr;
  int32_t* marginX = nullptr;
  int32_t* marginY = nullptr;
  // The options -S, -F, -d.
  const int32_t* sequenceMode = nullptr;
  const int32_t* fullResolution = nullptr;
  const int32_t* demo = nullptr;
  // Screen size from the window layer; null or false: the fallback size.
  bool (*screenSize)(int* width, int* height) = nullptr;
  // The image window's client size; null or false: there is no window.
  bool (*clientSize)(int* width, int* height) = nullptr;
  // Frees the viewer's pictures derived from the image buffer.
  void (*freeDerivedPicture)() = nullptr;
  // Name of the stream being read ("stdin" for the standard input); null: no name.
  const char* (*streamName)() = nullptr;
};
extern GeometrySettings geometrySettings;

// The geometry hook for imgPlaceTile: afterwards imageBuffer.effectiveShrink, displayWidth and
// displayHeight are valid for the tile's copy. Re-reading is analyserSettings.reloadQuiet.
void settleGeometry();

// Start-up: before each file (new-image mark raised, relayout lowered) ...
void geometryNewFile();
// ... and for a still image outside sequence mode (the largest size seen is forgotten).
void geometryStillImage();
