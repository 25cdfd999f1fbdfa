/*
 * Checks how Unix library names turn into Windows names, and how a loaded library behaves through
 * loading, symbol lookup, unloading and failure. The loading tests open the real libasound.so.2,
 * so they need it on the machine; the mapping test only compares strings.
 */
#include "sound/runtime_library.h"

#include <gtest/gtest.h>

#include <string>

// The "lib" prefix matches in either letter case and takes any folder before it along, but ".so"
// must be lower case and come last. A name that misses either part comes back unchanged.
TEST(MapLibraryName, TurnsUnixNamesIntoWindowsNames) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"libdsound.so", "dsound.dll"}, {"lib/libfoo.so", "foo.dll"}, {"LIBX.so", "X.dll"},
      {"LiBwinmm.so", "winmm.dll"},   {"dsound.dll", "dsound.dll"}, {"libfoo.so.1", "libfoo.so.1"},
      {"libfoo.SO", "libfoo.SO"},     {"foo.so", "foo.so"},
  };
  for (auto& c : cases) EXPECT_EQ(mapLibraryName(c.in), c.out) << c.in;
}

TEST(RuntimeLibrary, LoadsLooksUpAndUnloads) {
  RuntimeLibrary lib("libasound.so.2");
  ASSERT_TRUE(lib.isLoaded());
  EXPECT_NE(lib.symbol("snd_pcm_open"), nullptr);
  EXPECT_EQ(lib.symbol("no_such_entry_point"), nullptr);
  EXPECT_TRUE(lib.unload());
  EXPECT_FALSE(lib.isLoaded());
  EXPECT_FALSE(lib.unload());
  EXPECT_EQ(lib.symbol("snd_pcm_open"), nullptr);
}

TEST(RuntimeLibrary, FailuresLeaveItUnloaded) {
  RuntimeLibrary lib(nullptr);
  EXPECT_FALSE(lib.isLoaded());
  EXPECT_FALSE(lib.unload());
  EXPECT_FALSE(lib.load("libno-such-library.so.9"));
  EXPECT_EQ(lib.symbol("pa_context_new"), nullptr);
  // A failed load forgets what was loaded before.
  ASSERT_TRUE(lib.load("libasound.so.2"));
  EXPECT_FALSE(lib.load(nullptr));
  EXPECT_FALSE(lib.isLoaded());
}

TEST(RuntimeLibrary, DropsTheFirstPercentSign) {
  RuntimeLibrary lib("libasound%.so.2");
  EXPECT_TRUE(lib.isLoaded());
  EXPECT_FALSE(RuntimeLibrary("libasound%.so%.2").isLoaded());  // only the first goes
}

TEST(RuntimeLibrary, RefusesJoinedNamesOver383Characters) {
  // Extra slashes keep the path valid whatever its length.
  auto pathOfLength = [](size_t n) {
    std::string tail = "/libasound.so.2";
    // The folder has 25 characters and the tail 15, so n = 383 adds 343 slashes. The '%' comes on
    // top of n because it is dropped before the names are joined.
    return "/usr/lib/x86_64-linux-gnu" + std::string(n - 25 - tail.size(), '/') + tail + "%";
  };
  RuntimeLibrary lib(nullptr);
  EXPECT_TRUE(lib.load(pathOfLength(383).c_str()));
  EXPECT_FALSE(lib.load(pathOfLength(384).c_str()));
  // Without a '%' nothing is joined and the length is the system's business.
  std::string plain = pathOfLength(400);
  plain.pop_back();
  EXPECT_TRUE(lib.load(plain.c_str()));
}
