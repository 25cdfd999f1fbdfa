// Packets of the tile encoder: each case is one plane of samples and the bytes it must become.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "imagefile/writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Encodes `samples` as one plane of a len x 1 tile; `raw` is the length to beat.
Bytes encode(const Bytes& samples, size_t raw) {
  RlePlanes planes{samples.data(), samples.size(), 1, 1, samples.size(), 1, {0}};
  Bytes out(raw), scratch(samples.size());
  size_t n = rleEncodeTile(planes, raw, out.data(), scratch.data());
  out.resize(n);
  return out;
}

Bytes repeat(size_t n, uint8_t v) { return Bytes(n, v); }
Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
Bytes counting(size_t n, uint8_t from = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(from + i);
  return b;
}

struct PacketCase {
  const char* name;
  Bytes samples;
  Bytes packets;
};

TEST(RleEncoder, PacketsFollowTheRunAndLiteralRules) {
  const PacketCase cases[] = {
      {"one sample", {7}, {0x00, 7}},
      {"two equal make a run", {5, 5}, {0x81, 5}},
      {"two different stay literal", {1, 2}, {0x01, 1, 2}},
      {"three equal end a literal", {1, 2, 2, 2}, {0x00, 1, 0x82, 2}},
      {"two equal inside a literal do not", {1, 2, 2, 3}, {0x03, 1, 2, 2, 3}},
      {"a run ends at a different sample", {4, 4, 4, 9}, {0x82, 4, 0x00, 9}},
      {"run then literal then run", {3, 3, 1, 2, 6, 6, 6}, {0x81, 3, 0x01, 1, 2, 0x82, 6}},
      {"run of 128", repeat(128, 9), {0xFF, 9}},
      {"run of 129 splits", repeat(129, 9), {0xFF, 9, 0x00, 9}},
      {"run of 130 splits into two runs", repeat(130, 9), {0xFF, 9, 0x81, 9}},
      {"literal of 128", counting(128), join({{0x7F}, counting(128)})},
      {"literal of 129 splits", counting(129), join({{0x7F}, counting(128), {0x00, 128}})},
      {"a triple completing a full hand", join({counting(126, 10), {200, 200, 200}}),
       join({{0x7D}, counting(126, 10), {0x82, 200}})},
  };
  for (const PacketCase& c : cases) {
    // A generous limit so that the packets themselves are compared.
    EXPECT_EQ(encode(c.samples, 4096), c.packets) << c.name;
  }
}

// The packet rules sample by sample, as plainly as they can be written.
Bytes reference(const Bytes& s) {
  Bytes out;
  size_t start = 0, n = 0;  // samples in hand: s[start .. start + n)
  bool run = false;
  auto flush = [&] {
    if (n == 0) return;
    if (run) {
      out.push_back(uint8_t(0x80 | (n - 1)));
      out.push_back(s[start]);
    } else {
      out.push_back(uint8_t(n - 1));
      out.insert(out.end(), s.begin() + long(start), s.begin() + long(start + n));
    }
    n = 0;
    run = false;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    if (n == 0) {
      start = i, n = 1;
    } else if (run) {
      if (s[i] == s[start] && n < 128) {
        ++n;
      } else {
        flush();
        start = i, n = 1;
      }
    } else if (n == 1 && s[i] == s[start]) {
      run = true, n = 2;
    } else if (n >= 2 && s[i] == s[i - 1] && s[i] == s[i - 2]) {
      n -= 2;
      flush();
      start = i - 2, n = 3, run = true;
    } else if (n == 128) {
      flush();
      start = i, n = 1;
    } else {
      ++n;
    }
  }
  flush();
  return out;
}

TEST(RleEncoder, AgreesWithThePlainRulesOnRandomPlanes) {
  uint32_t seed = 7;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u, seed >> 8; };
  for (int round = 0; round < 400; ++round) {
    // Stretches of runs, pairs and noise, with few or many distinct values.
    Bytes s;
    size_t length = 1 + next() % 3000;
    uint32_t values = 1 + next() % (round % 3 == 0 ? 3 : 256);
    while (s.size() < length) {
      uint8_t v = uint8_t(next() % values);
      size_t repeat = next() % 4 == 0 ? 1 + next() % 300 : 1 + next() % 3;
      s.insert(s.end(), std::min(repeat, length - s.size()), v);
    }
    Bytes want = reference(s);
    Bytes got = encode(s, want.size() + 1);
    ASSERT_EQ(got, want) << "round " << round;
    EXPECT_TRUE(encode(s, want.size()).empty()) << "round " << round;
  }
}

TEST(RleEncoder, GivesUpUnlessAtLeastOneByteShorter) {
  // {1,2,2,2} encodes to 4 bytes: fine below a raw length of 5, not at 4.
  EXPECT_EQ(encode({1, 2, 2, 2}, 5).size(), 4u);
  EXPECT_TRUE(encode({1, 2, 2, 2}, 4).empty());
  EXPECT_TRUE(encode(counting(64), 64).empty());
}

TEST(RleEncoder, OneColourTileIsThirtyTwoRunsPerPlane) {
  // A 64 x 64 colour tile without matte, strip pixels alpha, blue, green, red.
  const size_t w = 64, h = 64, stripWidth = 100;
  Bytes strip(stripWidth * h * 4);
  for (size_t i = 0; i < stripWidth * h; ++i) {
    strip[i * 4 + 1] = 0x10;
    strip[i * 4 + 2] = 0x20;
    strip[i * 4 + 3] = 0x30;
  }
  RlePlanes planes{strip.data(), w, h, 4, stripWidth * 4, 3, {1, 2, 3}};
  Bytes out(w * h * 3), scratch(w * h * 3);
  size_t n = rleEncodeTile(planes, out.size(), out.data(), scratch.data());
  ASSERT_EQ(n, 192u);
  for (size_t i = 0; i < 192; i += 2) {
    EXPECT_EQ(out[i], 0xFF);
    EXPECT_EQ(out[i + 1], i < 64 ? 0x10 : i < 128 ? 0x20 : 0x30) << i;
  }
}

TEST(RleEncoder, PlanesRunOnAcrossRowEndsAndSkipTheRowGap) {
  // A 2 x 3 tile in a strip 5 pixels wide, one byte per pixel: rows {1,1},{1,1},{1,2}.
  Bytes strip = {1, 1, 9, 9, 9,  //
                 1, 1, 9, 9, 9,  //
                 1, 2, 9, 9, 9};
  RlePlanes planes{strip.data(), 2, 3, 1, 5, 1, {0}};
  Bytes out(6), scratch(6);
  size_t n = rleEncodeTile(planes, out.size(), out.data(), scratch.data());
  out.resize(n);
  EXPECT_EQ(out, (Bytes{0x84, 1, 0x00, 2}));
}

// Four-byte pixels are split into planes sixteen at a time and the rest one by one: every
// width around those blocks, with a row gap, each set of planes a tile can take (colour with
// matte, colour, matte only, depth's reversed bytes), encodes as the planes split by hand.
TEST(RleEncoder, PixelTilesEncodeAsTheirPlanesSplitByHand) {
  struct PlaneSet {
    const char* label;
    int count;
    size_t offsets[4];
  } sets[] = {{"colour and matte", 4, {0, 1, 2, 3}},
              {"colour", 3, {1, 2, 3}},
              {"matte", 1, {0}},
              {"depth bytes", 4, {3, 2, 1, 0}}};
  const size_t widths[] = {1, 15, 16, 17, 31, 33, 64};
  const size_t h = 5, gap = 3;
  uint32_t seed = 11;
  for (const PlaneSet& set : sets) {
    for (size_t w : widths) {
      const size_t stride = (w + gap) * 4;
      Bytes strip(stride * h);
      // Runs of a few equal pixels among changing ones, so both packet kinds occur.
      for (size_t i = 0; i < strip.size(); ++i) {
        if (i % 16 < 8) seed = seed * 1664525u + 1013904223u;
        strip[i] = uint8_t(seed >> (24 + (i % 4)));
      }
      Bytes expected;
      for (int p = 0; p < set.count; ++p) {
        Bytes plane;
        for (size_t y = 0; y < h; ++y)
          for (size_t x = 0; x < w; ++x)
            plane.push_back(strip[y * stride + x * 4 + set.offsets[p]]);
        RlePlanes one{plane.data(), plane.size(), 1, 1, plane.size(), 1, {0}};
        Bytes out(plane.size() * 2 + 16), scratch(plane.size());
        out.resize(rleEncodeTile(one, out.size(), out.data(), scratch.data()));
        expected.insert(expected.end(), out.begin(), out.end());
      }
      RlePlanes planes{strip.data(), w, h, 4, stride, set.count, {}};
      std::copy(set.offsets, set.offsets + 4, planes.offsets);
      Bytes out(expected.size() + 1), scratch(w * h * size_t(set.count));
      out.resize(rleEncodeTile(planes, out.size(), out.data(), scratch.data()));
      EXPECT_EQ(out, expected) << set.label << ", width " << w;
    }
  }
}

}  // namespace
