// Writer to reader: every kind of picture comes back with the same pixels, on files and pipes,
// whichever way the lines arrived.
#include <gtest/gtest.h>

#include <cstring>

#include "common/native_in.h"
#include "imagefile/writer.h"
#include "stream_walk.h"

using namespace testing_stream;
using pixmo::tools::Raster;

namespace {

// One picture and the way it is sent: `topDown` hands the lines over from the top row, `pipe`
// makes the output unseekable, and `noisy` selects changing samples instead of smooth ones.
struct Case {
  const char* name;
  uint32_t w, h, flags;
  bool topDown, pipe, noisy;
};

// Blue, green, red, alpha; rows from the bottom. Smooth pictures take the run-length path,
// noisy ones the plain one.
void makeLines(const Case& c, Bytes& bgra, std::vector<float>& depth) {
  // Four bytes are made for each pixel whatever the flags say, so one index works for all cases
  // and unused channels are ignored when comparing.
  bgra.resize(size_t(c.w) * c.h * 4);
  depth.resize(size_t(c.w) * c.h);
  uint32_t s = 99;
  for (size_t i = 0; i < size_t(c.w) * c.h; ++i) {
    uint32_t x = uint32_t(i % c.w), y = uint32_t(i / c.w);
    // The generator steps once per pixel from a fixed seed, wrapping modulo 2^32, so a failing
    // case fails the same way on the next run.
    s = s * 1664525u + 1013904223u;
    uint8_t* q = &bgra[i * 4];
    q[0] = c.noisy ? uint8_t(s >> 24) : uint8_t(x / 3);
    q[1] = c.noisy ? uint8_t(s >> 16) : uint8_t(y / 5 + 1);
    q[2] = c.noisy ? uint8_t(s >> 8) : uint8_t(200 - x / 7);
    q[3] = c.noisy ? uint8_t(s) : uint8_t((x + y) & 0xF0);
    // `s >> 9` leaves 23 bits, which a float holds exactly. The value is compared bit for bit
    // later, so only the stored float matters, not its rounding.
    depth[i] = c.noisy ? float(s >> 9) * 1e-3f : 0.5f + float(x / 10);
  }
}

TEST(WriterRoundTrip, PixelsComeBackUnchanged) {
  const Case cases[] = {
      {"colour", 130, 70, IMG_COLOR, true, false, false},
      {"colour noisy on a pipe", 130, 70, IMG_COLOR, false, true, true},
      {"colour and matte", 65, 129, IMG_COLOR | IMG_MATTE, false, false, false},
      {"colour and matte noisy", 64, 64, IMG_COLOR | IMG_MATTE, true, false, true},
      {"black and white", 100, 40, 0, false, false, false},
      {"black and white with matte on a pipe", 33, 77, IMG_MATTE, true, true, false},
      {"matte only", 90, 66, IMG_MATTE_ONLY | IMG_MATTE, false, false, false},
      {"with Z", 70, 70, IMG_COLOR | IMG_ZBUF, true, false, false},
      {"with Z noisy on a pipe", 70, 70, IMG_COLOR | IMG_MATTE | IMG_ZBUF, false, true, true},
      {"one pixel", 1, 1, IMG_COLOR | IMG_MATTE, true, false, false},
      {"wide tiles", 5000, 3, IMG_COLOR, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bgra;
    std::vector<float> depth;
    makeLines(c, bgra, depth);

    Capture out(c.pipe);
    auto* image = new ImageWriter{};
    image->root.stream = out.stream();
    ASSERT_EQ(imgOpenWrite(image), 0);
    // The direction is set after opening and before the header; the loop below must then supply
    // rows in the same order.
    if (c.topDown) image->state |= IMG_STATE_TOP_DOWN;
    ASSERT_EQ(imgWriteHeader(image, c.w, c.h, c.flags, 0), 0);
    // False only for a matte-only picture without matte, where the writer refuses colour bytes.
    // Matte alone still travels in the fourth byte of the same line.
    const bool colour = !(c.flags & IMG_MATTE_ONLY) || (c.flags & IMG_MATTE);
    for (uint32_t i = 0; i < c.h; ++i) {
      // With 70 rows sent from the top, i = 0 picks row 69, because row 0 of the buffer is the
      // bottom one.
      uint32_t y = c.topDown ? c.h - 1 - i : i;
      ASSERT_EQ(imgWriteLine(image, colour ? &bgra[size_t(y) * c.w * 4] : nullptr,
                             (c.flags & IMG_ZBUF) ? &depth[size_t(y) * c.w] : nullptr, nullptr),
                0);
    }
    ASSERT_EQ(imgCloseWrite(image), 0);

    const Bytes& bytes = out.bytes();
    // The reader wants a real file or pipe.
    char name[] = "/tmp/pixmo-roundtrip-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    // Writing left the offset at the end, and the FILE made next starts from the descriptor's
    // offset.
    lseek(fd, 0, SEEK_SET);
    FILE* f = fdopen(fd, "rb");
    Raster r;
    std::string error;
    ASSERT_TRUE(pixmo::tools::readNative(f, name, r, error)) << error;
    fclose(f);
    unlink(name);

    ASSERT_EQ(r.width, c.w);
    ASSERT_EQ(r.height, c.h);
    size_t wrong = 0;
    for (uint32_t y = 0; y < c.h; ++y)
      for (uint32_t x = 0; x < c.w; ++x) {
        const uint8_t* s = &bgra[(size_t(y) * c.w + x) * 4];
        // The raster counts rows from the top and the buffer from the bottom: for 70 rows, y = 0
        // is compared with raster row 69.
        const uint8_t* d = r.row(c.h - 1 - y) + size_t(x) * 4;
        uint8_t want[4];
        if (c.flags & IMG_MATTE_ONLY) {
          want[0] = want[1] = want[2] = 0;
        } else if (c.flags & IMG_COLOR) {
          want[0] = s[2], want[1] = s[1], want[2] = s[0];
        } else {
          want[0] = want[1] = want[2] = s[1];  // the grey value is green's slot
        }
        // A picture written without matte must come back fully opaque.
        want[3] = (c.flags & IMG_MATTE) ? s[3] : 255;
        // Mismatches are counted rather than reported one by one, so a broken case gives a single
        // failure. A pixel wrong in both colour and depth counts twice.
        if (memcmp(d, want, 4) != 0) ++wrong;
        if ((c.flags & IMG_ZBUF) &&
            r.depth[size_t(c.h - 1 - y) * c.w + x] != depth[size_t(y) * c.w + x])
          ++wrong;
      }
    EXPECT_EQ(wrong, 0u);
  }
}

}  // namespace
