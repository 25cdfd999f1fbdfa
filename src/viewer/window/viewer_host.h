// What the window loop needs from the program above it: the reader whose picture it shows, the
// settings of the image being shown, and the few ways back into the loader. The program fills
// it in once (SetViewerHost) and the viewer knows nothing else of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ImageReader;

// Read afresh whenever they are needed: the program changes them between images and while the
// viewer runs (a menu opening another file).
struct ViewerSettings {
  bool isAnimation = false;  // the image is a frame of an animation
  bool borderOff = false;    // no margins around the picture
  bool demo = false;
  bool sequenceMode = false;  // -S: images follow each other in one window
  int32_t sequenceDelay = 0;  // seconds an image of a sequence stays
  float gamma = 1.0f;
  bool padFrameNumbers = false;      // written frame numbers are zero-padded
  bool sequenceAdvance = false;      // the image follows the last one of a sequence in its window
  std::string imageName;             // the shown image as it was named: what a reload reads
  std::string outputFolder;          // where written frames go unless a name was chosen
  bool streamIsPipe = false;         // the image came from a pipe or a converter
  bool loadZ = false;                // Z planes are read with the pictures
  bool singleFileAnimation = false;  // every frame is in one file
  bool watch = false;                // --watch: frames written while it plays join the sequence
  bool rangeGiven = false;           // the range was given (-n), not found on disk
  bool foreignFile = false;          // the shown file came through an input converter
  int storedBits = 0;                // bits per sample the shown file holds, 0 unknown
  bool incomplete = false;           // the picture's file ended or broke off before its last tile
  std::string loadError;  // a load error for the window (standard error is not a terminal)
};

struct ViewerHost {
  // The reader whose picture the viewer shows and draws from; it lives as long as the program.
  ImageReader* reader = nullptr;
  ViewerSettings (*settings)() = nullptr;
  // Quiet re-reads into the reader: a frame of the animation, or the still image again.
  // 0, or the loader's error.
  int (*reloadFrame)(int32_t frame) = nullptr;
  int (*reloadImage)() = nullptr;
  // The file the loader would open for a frame of the shown animation.
  std::string (*framePath)(int32_t frame) = nullptr;
  // The numbers of the shown animation's frames on disk now, ascending.
  std::vector<int32_t> (*framesOnDisk)() = nullptr;
  // The converter command line the loader would start for a frame's file (program found, no
  // shell), empty for a native file; safe on the read-ahead's workers.
  std::vector<std::string> (*frameCommand)(const std::string& path) = nullptr;
  // The viewer's lookups applied while tiles are decoded (when frames are not cached), or not.
  void (*decodeWithLookups)(bool on) = nullptr;
  // The layers of the shown file (OpenEXR layers, parts and views), in the file's order; empty
  // for a file of one picture.
  std::vector<std::string> (*layersOfShownFile)() = nullptr;
};

void SetViewerHost(const ViewerHost& host);

// For the window loop: the host's reader (an empty one of the viewer's own when none was
// given) and its settings (the defaults when none were given).
ImageReader& ShownReader();
ViewerSettings HostSettings();
int HostReloadFrame(int32_t frame);
int HostReloadImage();
std::string HostFramePath(int32_t frame);
std::vector<int32_t> HostFramesOnDisk();
// The host's frame command, or null when it has none (frames are then read only as native).
using HostCommand = std::vector<std::string> (*)(const std::string& path);
HostCommand HostFrameCommand();
void HostDecodeWithLookups(bool on);
std::vector<std::string> HostLayersOfShownFile();
