#pragma once
// The real pixmo's picture window: its client area read back from the screen.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gui_support.h"
#include "pixmo_program.h"

// The client area of the picture window: screen rectangle under the menu bar.
struct Client {
  int x = 0, y = 0, w = 0, h = 0;
};
Client ClientOf(XSender& x, unsigned long top);

// The window titled `title` once it shows (0 when it never does) and its client area, the
// pointer parked in the client's corner, away from what the test looks at.
unsigned long Shown(XSender& x, const std::string& title, Client* c);

// w x h pixels (0xRRGGBB) of the screen whose lower-left corner is (left, bottom) in client
// coordinates counted from the client's lower-left corner; rows bottom-up.
std::vector<uint32_t> Grab(_XDisplay* d, const Client& c, int left, int bottom, int w, int h);

bool All(const std::vector<uint32_t>& px, uint32_t value);
bool Any(const std::vector<uint32_t>& px, uint32_t value);

inline constexpr uint32_t kBackground = 0x202020;

// A test with a folder of its own for images made by samplegen.
class Viewer : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  void Samplegen(const std::string& args);
  std::filesystem::path dir_;
};
