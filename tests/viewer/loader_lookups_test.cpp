// With the frame cache off (-k 0) the lookup tables are applied while images
// are decoded: a file read through the loader then shows the same picture as
// the plain decode passed through the tables.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "imagefile/image.h"
#include "imagefile/writer.h"
#include "shell/loader.h"
#include "shell/options.h"
#include "viewer/lookups.h"
#include "viewer/playback.h"

namespace {

std::vector<uint8_t> gSeen;
void KeepPixels() {
  gSeen.assign(LoaderReader().picture.pixels.begin(), LoaderReader().picture.pixels.end());
}

constexpr int kW = 9, kH = 5;

// A colour picture with matte, run-length coded by the writer.
std::string WritePicture() {
  std::string path = (std::filesystem::temp_directory_path() /
                      ("pixmo-viewer-lookups-" + std::to_string(getpid()) + ".iff"))
                         .string();
  auto* image = new ImageWriter;
  image->root.stream = std::fopen(path.c_str(), "wb");
  image->root.name = path.c_str();
  EXPECT_NE(image->root.stream, nullptr);
  EXPECT_EQ(imgOpenWrite(image), 0);
  imgSetCompression(image, 1);
  EXPECT_EQ(imgWriteHeader(image, kW, kH, IMG_COLOR | IMG_MATTE, 0), 0);
  std::vector<uint8_t> line(kW * 4);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      uint8_t* p = &line[4 * x];  // blue, green, red, alpha
      p[0] = static_cast<uint8_t>(x * 28);
      p[1] = static_cast<uint8_t>(y * 60 + x);
      p[2] = static_cast<uint8_t>(255 - x * 20 - y);
      p[3] = static_cast<uint8_t>(x < 4 ? 255 : y * 40);
    }
    EXPECT_EQ(imgWriteLine(image, line.data(), nullptr, nullptr), 0);
  }
  EXPECT_EQ(imgCloseWrite(image), 0);
  return path;
}

std::vector<uint8_t> Load(const std::string& path, float gamma, float cache) {
  ResetOptions();
  gLoaderHooks = LoaderHooks{};
  gLoaderHooks.runViewer = KeepPixels;
  viewState = ViewState{};
  viewState.negate[CH_GREEN] = 1;
  gOptions.gamma = gamma;
  cacheFactor = cache;
  FinishOptions();
  gSeen.clear();
  EXPECT_EQ(LoadImage(path.c_str()), 0);
  return gSeen;
}

TEST(LoaderLookups, WithoutCacheTheDecoderAppliesTheTables) {
  std::string path = WritePicture();
  std::vector<uint8_t> plain = Load(path, 2.2f, 0.9f);
  ASSERT_EQ(plain.size(), static_cast<size_t>(kW * kH * 4));
  EXPECT_EQ(plain[0], 255);  // red of the first pixel, as written
  EXPECT_EQ(plain[3], 255);

  std::vector<uint8_t> decoded = Load(path, 2.2f, 0.0f);
  ASSERT_EQ(decoded.size(), plain.size());
  viewState.viewMode = VIEW_COLOR;
  const uint8_t* looked = ApplyLookups(plain.data(), kW, kH);
  EXPECT_EQ(std::vector<uint8_t>(looked, looked + plain.size()), decoded);
  EXPECT_NE(decoded, plain);
  for (size_t i = 3; i < plain.size(); i += 4) ASSERT_EQ(decoded[i], plain[i]) << "matte at " << i;

  InstallDecodeLookups(false);
  std::filesystem::remove(path);
}

}  // namespace
