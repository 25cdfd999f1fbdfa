#pragma once
// The real pixmo driven as a user would: started in a folder with its standard output and
// error on a pipe, its window's client area read back from the screen.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gui_support.h"

struct Program {
  pid_t pid = -1;
  int out = -1;  // the program's standard output and error
};

// pixmo with `args`, in `dir`; `env` entries ("NAME=value") are set for it alone.
Program Start(const std::vector<std::string>& args, const std::filesystem::path& dir,
              const std::vector<std::string>& env = {});
// Adds what the program has printed so far.
void ReadSome(Program& r, std::string* out);
// Exit status and what the program printed; -1 when it did not end in time.
int Finish(Program& r, int seconds, std::string* out);

// The client area of the picture window: screen rectangle under the menu bar.
struct Client {
  int x = 0, y = 0, w = 0, h = 0;
};
Client ClientOf(XSender& x, unsigned long top);

// w x h pixels (0xRRGGBB) of the screen whose lower-left corner is (left, bottom) in client
// coordinates counted from the client's lower-left corner; rows bottom-up.
std::vector<uint32_t> Grab(_XDisplay* d, const Client& c, int left, int bottom, int w, int h);

// Polls until `ok` holds; never a timed assertion, only a limit for a hung program.
bool PollFor(const std::function<bool()>& ok, int limitMs = 5000);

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
