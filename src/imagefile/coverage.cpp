#include "imagefile/coverage.h"

#include <algorithm>

namespace {

struct Span {
  uint32_t x1, x2;  // inclusive
  bool operator==(const Span&) const = default;
};

// The columns of [0, width) that none of the spans covers.
std::vector<Span> Gaps(std::vector<Span> covered, uint32_t width) {
  std::sort(covered.begin(), covered.end(),
            [](const Span& a, const Span& b) { return a.x1 < b.x1; });
  std::vector<Span> gaps;
  uint32_t next = 0;  // first column not yet known to be covered
  for (const Span& s : covered) {
    if (s.x1 > next) gaps.push_back({next, s.x1 - 1});
    next = std::max(next, s.x2 + 1);
  }
  if (next < width) gaps.push_back({next, width - 1});
  return gaps;
}

}  // namespace

TileCoverage imgTileCoverage(uint32_t width, uint32_t height, const std::vector<TileRect>& tiles,
                             size_t limit) {
  TileCoverage c;
  std::vector<TileRect> inside;
  for (const TileRect& t : tiles) {
    if (t.x1 > t.x2 || t.y1 > t.y2 || t.x2 >= width || t.y2 >= height) {
      if (c.outside.size() < limit) c.outside.push_back(t);
      ++c.outsideCount;
    }
    // The part inside the picture still covers it.
    if (t.x1 <= t.x2 && t.y1 <= t.y2 && t.x1 < width && t.y1 < height)
      inside.push_back({t.x1, t.y1, uint16_t(std::min<uint32_t>(t.x2, width - 1)),
                        uint16_t(std::min<uint32_t>(t.y2, height - 1))});
  }
  if (width == 0 || height == 0) return c;
  // Rows where the set of tiles crossing them changes; between two such rows the gaps are the
  // same.
  std::vector<uint32_t> edges{0, height};
  for (const TileRect& t : inside) {
    edges.push_back(t.y1);
    edges.push_back(uint32_t(t.y2) + 1);
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  std::vector<Span> open;  // gaps of the band being grown, and where it started
  uint32_t openFrom = 0;
  auto close = [&](uint32_t to) {
    for (const Span& g : open) {
      if (c.uncovered.size() < limit)
        c.uncovered.push_back({uint16_t(g.x1), uint16_t(openFrom), uint16_t(g.x2), uint16_t(to)});
      ++c.uncoveredCount;
      c.uncoveredPixels += uint64_t(g.x2 - g.x1 + 1) * (to - openFrom + 1);
    }
  };
  for (size_t i = 0; i + 1 < edges.size() && edges[i] < height; ++i) {
    const uint32_t y = edges[i], next = std::min(edges[i + 1], height);
    std::vector<Span> covered;
    for (const TileRect& t : inside)
      if (t.y1 <= y && y <= t.y2) covered.push_back({t.x1, t.x2});
    std::vector<Span> gaps = Gaps(std::move(covered), width);
    if (gaps != open) {
      close(y - 1);
      open = std::move(gaps);
      openFrom = y;
    }
    if (next >= height) close(height - 1);
  }
  return c;
}
