#include "patterns.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pixmo::tools {

namespace {

uint8_t clamp8(float v) { return uint8_t(std::clamp(v, 0.0f, 255.0f) + 0.5f); }

float smoothstep(float e0, float e1, float x) {
  float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

void setPixel(Raster& r, uint32_t x, uint32_t y, float red, float green, float blue, float alpha) {
  uint8_t* p = r.row(y) + size_t(x) * 4;
  p[0] = clamp8(red);
  p[1] = clamp8(green);
  p[2] = clamp8(blue);
  p[3] = r.hasAlpha ? clamp8(alpha) : 255;
}

// A gentle default depth: nearer at the bottom of the picture, farther towards the top.
void fillDepth(Raster& r) {
  if (!r.hasDepth) return;
  for (uint32_t y = 0; y < r.height; ++y)
    for (uint32_t x = 0; x < r.width; ++x)
      r.depth[size_t(y) * r.width + x] =
          1.0f + 9.0f * (1.0f - float(y) / float(std::max(1u, r.height - 1))) +
          float(x) / float(std::max(1u, r.width));
}

// Evening sky with three glowing orbs drifting with the frame; the matte is a rounded frame
// with soft edges.
void fillOrbs(Raster& r, const PatternParams& p, std::vector<uint8_t>*) {
  const float w = float(r.width), h = float(r.height), size = std::min(w, h);
  const float t = float(p.frame) * 0.15f;
  struct Orb {
    float x, y, radius, red, green, blue;
  } orbs[3] = {
      {0.30f + 0.05f * std::sin(t), 0.42f + 0.04f * std::cos(t), 0.22f, 255, 120, 60},
      {0.62f + 0.05f * std::cos(t * 0.8f), 0.60f + 0.05f * std::sin(t * 0.7f), 0.17f, 80, 200, 255},
      {0.72f + 0.04f * std::sin(t * 1.3f), 0.30f + 0.04f * std::cos(t * 1.1f), 0.12f, 255, 230, 90},
  };
  for (uint32_t y = 0; y < r.height; ++y) {
    const float v = float(y) / h;  // 0 at the top row
    for (uint32_t x = 0; x < r.width; ++x) {
      const float u = float(x) / w;
      float red = 30 + 200 * v * v, green = 20 + 90 * v, blue = 90 + 60 * (1 - v);
      for (const Orb& o : orbs) {
        float dx = (u - o.x) * w / size, dy = (v - o.y) * h / size;
        float d = std::sqrt(dx * dx + dy * dy) / o.radius;
        float core = 1.0f - smoothstep(0.85f, 1.0f, d), glow = 0.35f * std::exp(-3.0f * d * d);
        float shade = 0.75f + 0.25f * (1.0f - std::clamp(d, 0.0f, 1.0f));
        red = red * (1 - core) + o.red * shade * core + o.red * glow;
        green = green * (1 - core) + o.green * shade * core + o.green * glow;
        blue = blue * (1 - core) + o.blue * shade * core + o.blue * glow;
      }
      // Rounded rectangle inset by 6 % of the short side, edge 4 % wide.
      float inset = 0.06f * size, edge = 0.04f * size;
      float qx = std::max(std::abs(float(x) + 0.5f - w / 2) - (w / 2 - inset - edge), 0.0f);
      float qy = std::max(std::abs(float(y) + 0.5f - h / 2) - (h / 2 - inset - edge), 0.0f);
      float alpha = 255 * (1.0f - smoothstep(0.0f, edge, std::sqrt(qx * qx + qy * qy)));
      setPixel(r, x, y, red, green, blue, alpha);
    }
  }
  fillDepth(r);
}

// Eight vertical colour bars; the matte ramps from left to right.
void fillBars(Raster& r, const PatternParams&, std::vector<uint8_t>*) {
  static const uint8_t bars[8][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                     {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};
  for (uint32_t y = 0; y < r.height; ++y)
    for (uint32_t x = 0; x < r.width; ++x) {
      const uint8_t* c = bars[size_t(x) * 8 / r.width];
      setPixel(r, x, y, c[0], c[1], c[2], 255.0f * float(x) / float(std::max(1u, r.width - 1)));
    }
  fillDepth(r);
}

// Red grows to the right, green towards the top, blue along the diagonal, at 12-bit
// precision when asked; the matte ramps from bottom to top.
void fillRamp(Raster& r, const PatternParams&, std::vector<uint8_t>* low) {
  const uint32_t wx = std::max(1u, r.width - 1), wy = std::max(1u, r.height - 1);
  for (uint32_t y = 0; y < r.height; ++y) {
    uint8_t* p = r.row(y);
    uint8_t* l = low ? low->data() + size_t(y) * r.width * 4 : nullptr;
    for (uint32_t x = 0; x < r.width; ++x, p += 4) {
      const uint32_t up = r.height - 1 - y;  // rows counted from the bottom
      uint32_t v[4] = {x * 4095u / wx, up * 4095u / wy, (x * 4095u / wx + up * 4095u / wy) / 2,
                       up * 4095u / wy};
      for (int c = 0; c < 4; ++c) p[c] = uint8_t(v[c] >> 4);
      if (!r.hasAlpha) p[3] = 255;
      if (l)
        for (int c = 0; c < 4; ++c, ++l) *l = uint8_t((v[c] & 15) << 4);
    }
  }
  fillDepth(r);
}

// Pixels that never repeat (a hash of position and frame): the worst case for run lengths.
void fillNoise(Raster& r, const PatternParams& p, std::vector<uint8_t>*) {
  uint32_t seed = 0x9E3779B9u * uint32_t(p.frame);
  for (uint32_t y = 0; y < r.height; ++y)
    for (uint32_t x = 0; x < r.width; ++x) {
      uint32_t h = seed ^ (x * 0x85EBCA6Bu) ^ (y * 0xC2B2AE35u);
      h ^= h >> 16, h *= 0x7FEB352Du, h ^= h >> 15, h *= 0x846CA68Bu, h ^= h >> 16;
      uint8_t* q = r.row(y) + size_t(x) * 4;
      memcpy(q, &h, 4);
      if (!r.hasAlpha) q[3] = 255;
    }
  if (r.hasDepth)
    for (size_t i = 0; i < r.depth.size(); ++i) r.depth[i] = float(r.rgba[i * 4]) / 16.0f;
}

// A disc crossing a checkerboard from left to right, one step per frame; the matte is the
// disc and the depth puts it in front of the board.
void fillShape(Raster& r, const PatternParams& p, std::vector<uint8_t>*) {
  const float size = float(std::min(r.width, r.height));
  const float radius = size * 0.2f, travel = float(r.width) + 2 * radius;
  const float cx = std::fmod(float(p.frame - 1) * size * 0.05f, travel) - radius,
              cy = float(r.height) / 2;
  const uint32_t square = std::max(1u, uint32_t(size / 8));
  for (uint32_t y = 0; y < r.height; ++y)
    for (uint32_t x = 0; x < r.width; ++x) {
      float dx = float(x) + 0.5f - cx, dy = float(y) + 0.5f - cy;
      float inside = 1.0f - smoothstep(radius - 1.5f, radius + 0.5f, std::sqrt(dx * dx + dy * dy));
      float board = ((x / square + y / square) & 1) ? 200.0f : 60.0f;
      setPixel(r, x, y, board * (1 - inside) + 250 * inside, board * (1 - inside) + 200 * inside,
               board * (1 - inside) + 40 * inside, 255 * inside);
      if (r.hasDepth) r.depth[size_t(y) * r.width + x] = inside > 0.5f ? 2.0f : 10.0f;
    }
}

// A beat of 24 frames, to be seen against a click track: a hand turns once per beat, a row of
// 24 cells fills up, and the whole picture flashes on the beat's first frame, where the click is.
void fillBeat(Raster& r, const PatternParams& p, std::vector<uint8_t>*) {
  const int phase = ((p.frame - 1) % kBeatFrames + kBeatFrames) % kBeatFrames;
  const bool flash = phase == 0;
  const float w = float(r.width), h = float(r.height), size = std::min(w, h);
  const float cx = w / 2, cy = h * 0.45f, radius = size * 0.3f;
  const float angle = float(phase) / kBeatFrames * 6.2831853f;
  const float hx = std::sin(angle), hy = std::cos(angle);  // clockwise from the top
  const float cellW = w / kBeatFrames, cellTop = h * 0.86f, cellBottom = h * 0.94f;
  for (uint32_t y = 0; y < r.height; ++y)
    for (uint32_t x = 0; x < r.width; ++x) {
      // Rows run from the top down; the hand's y axis points up.
      float dx = float(x) + 0.5f - cx, dy = cy - (float(y) + 0.5f);
      float d = std::sqrt(dx * dx + dy * dy);
      float red = flash ? 235 : 24, green = flash ? 235 : 28, blue = flash ? 225 : 48;
      float ring = 1.0f - smoothstep(1.0f, 2.5f, std::fabs(d - radius));
      float along = dx * hx + dy * hy, across = std::fabs(dx * hy - dy * hx);
      float hand =
          (along > 0 && along < radius * 0.92f) ? 1.0f - smoothstep(1.5f, 3.0f, across) : 0.0f;
      float mark = std::max(ring, hand);
      red += (250 - red) * mark, green += (190 - green) * mark, blue += (60 - blue) * mark;
      float fy = float(y) + 0.5f;
      if (fy >= cellTop && fy < cellBottom) {
        int cell = int((float(x) + 0.5f) / cellW);
        float inset = std::fmod(float(x) + 0.5f, cellW);
        if (inset > 1.0f && inset < cellW - 1.0f) {
          bool lit = cell <= phase;
          red = lit ? 90 : 60, green = lit ? 220 : 64, blue = lit ? 160 : 80;
        }
      }
      setPixel(r, x, y, red, green, blue, 255);
    }
  fillDepth(r);
}

// One colour everywhere, matte full.
void fillSolid(Raster& r, const PatternParams& p, std::vector<uint8_t>*) {
  for (uint32_t y = 0; y < r.height; ++y)
    for (uint32_t x = 0; x < r.width; ++x)
      setPixel(r, x, y, float(p.colour >> 16 & 255), float(p.colour >> 8 & 255),
               float(p.colour & 255), 255);
  fillDepth(r);
}

}  // namespace

const Pattern kPatterns[] = {
    {"orbs", "glowing orbs in an evening sky, soft-edged matte (the default)", fillOrbs},
    {"bars", "eight colour bars, matte ramping left to right", fillBars},
    {"ramp", "red, green and blue gradients (12-bit with -t), matte ramping upwards", fillRamp},
    {"noise", "pixels that never repeat, different in every frame", fillNoise},
    {"shape", "a disc crossing a checkerboard with the frame number, matte on the disc", fillShape},
    {"solid", "one colour (-C RRGGBB)", fillSolid},
    {"beat", "a hand turning once every 24 frames, a flash on the first of each (see -S)",
     fillBeat},
    {nullptr, nullptr, nullptr},
};

const Pattern* findPattern(const char* name) {
  for (const Pattern* p = kPatterns; p->name; ++p)
    if (!strcmp(p->name, name)) return p;
  return nullptr;
}

}  // namespace pixmo::tools
