// Display geometry of a new image: the shrink that fits it on the screen, the size of the
// picture buffer, the part the window shows, where the window goes and its title. Runs from
// imgPlaceTile (a reader whose `settle` is settleGeometry) before a tile is copied.
//
// The library knows nothing of the viewer, the window layer or the command line: the owner of
// the reader gives their values as GeometryInputs before each parse, and the window layer's
// sizes and the viewer's setters as GeometryHooks. Defaults read as zoom 1, shrink 1, every
// mode off, a 1280 x 1024 screen and no window.
#pragma once

#include <cstdint>
#include <string>

struct ImageSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const ImageSize&) const = default;
};

struct ImageReader;

// Values decided here; effectiveShrink, displayWidth and displayHeight live in the reader's
// picture.
struct DisplayGeometry {
  uint32_t viewWidth = 0;  // the part of the displayed picture the window shows
  uint32_t viewHeight = 0;
  int32_t windowX = 0;  // screen position, chosen while no picture buffer exists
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

constexpr int GEOMETRY_FALLBACK_SCREEN_WIDTH = 1280;
constexpr int GEOMETRY_FALLBACK_SCREEN_HEIGHT = 1024;
// Widest and tallest window a -F view opens with, in screen pixels.
constexpr int GEOMETRY_FULL_VIEW_WIDTH = 1200;
constexpr int GEOMETRY_FULL_VIEW_HEIGHT = 960;

// The view state and options the geometry works from, as they are when a parse starts.
struct GeometryInputs {
  int32_t zoom = 1;
  int32_t shrink = 1;   // the -s value
  int32_t marginX = 0;  // the margins now: a size change in place moves them
  int32_t marginY = 0;
  bool sequenceMode = false;    // -S
  bool fullResolution = false;  // -F
  bool demo = false;            // -d
};

// What the geometry asks of the layers above while it runs. Null entries read as the defaults
// above; new margins and scroll positions are then dropped.
struct GeometryHooks {
  // Screen size from the window layer; null or false: the fallback size.
  bool (*screenSize)(int* width, int* height) = nullptr;
  // The image window's client size; null or false: there is no window.
  bool (*clientSize)(int* width, int* height) = nullptr;
  // Frees the viewer's pictures derived from the picture.
  void (*freeDerivedPicture)() = nullptr;
  // The view's new margins and scroll position.
  void (*setMargins)(int32_t x, int32_t y) = nullptr;
  void (*setScroll)(float x, float y) = nullptr;
};

// The settle function of a reader that fits images to the screen: afterwards the reader's
// picture.effectiveShrink, displayWidth and displayHeight are valid for the tile's copy.
// Re-reading is the reader's settings.reloadQuiet; the stream name is the tile level's name.
void settleGeometry(ImageReader* reader);

// The settle function of a reader that places every image at the shrink its owner fixed
// beforehand in geometryInputs.shrink, at the size that shrink gives (as a frame that fits into
// the buffers of a sequence is placed). It asks no hook and leaves the reader's geometry alone:
// a reader off the main thread decodes at the program reader's shrink with it.
void settleAtShrink(ImageReader* reader);

// Start-up: before each file (new-image mark raised, relayout lowered) ...
void geometryNewFile(DisplayGeometry* geometry);
// ... and for a still image outside sequence mode (the largest size seen is forgotten).
void geometryStillImage(DisplayGeometry* geometry);
