// Two sides timed in turns, round by round, and the figures they give against targets.
// A shared machine changes speed from one second to the next: a ratio taken inside one
// round, with the order of the sides swapped every round, sees both sides under the same
// load; the median of those ratios with their least and greatest is what a bench prints.
// A bench ends with one line saying whether every target it checked was met.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

// The load averages over 1, 5 and 15 minutes, as a bench prints them beside its figures.
inline std::string LoadText() {
  double l[3] = {0, 0, 0};
  if (getloadavg(l, 3) < 0) return "?";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", l[0], l[1], l[2]);
  return text;
}

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Values of several rounds: "median [min..max]".
struct Spread {
  std::vector<double> values;
  void add(double v) { values.push_back(v); }
  double median() const { return Median(values); }
  double min() const {
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
  }
  double max() const {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
  }
  std::string text(const char* unit = "x") const {
    char t[96];
    std::snprintf(t, sizeof t, "%.2f%s [%.2f..%.2f]", median(), unit, min(), max());
    return t;
  }
};

template <typename F>
double TimeMs(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Times ours and peer once each per round, ours first in even rounds and last in odd ones.
// ratio: ours / peer per round; oursMs, peerMs: the times themselves.
struct Paired {
  Spread ratio, oursMs, peerMs;
};

template <typename Ours, typename Peer>
Paired Alternate(int rounds, Ours&& ours, Peer&& peer) {
  Paired p;
  for (int r = 0; r < rounds; ++r) {
    double a, b;
    if (r % 2 == 0) {
      a = TimeMs(ours);
      b = TimeMs(peer);
    } else {
      b = TimeMs(peer);
      a = TimeMs(ours);
    }
    p.oursMs.add(a);
    p.peerMs.add(b);
    p.ratio.add(a / b);
  }
  return p;
}

// The targets a bench checks: each check prints nothing, it only remembers the figure; Verdict
// prints one "target:" line per check (scripts/bench.sh gathers them into its summary), then
// the closing line.
class Targets {
 public:
  // Whether value op target holds (op is "<=" or ">="), as the text to print beside the figure.
  std::string Check(const std::string& what, double value, const char* op, double target) {
    const bool met = std::string(op) == "<=" ? value <= target : value >= target;
    char line[240];
    std::snprintf(line, sizeof line, "%s %.2f, target %s %.2f: %s", what.c_str(), value, op, target,
                  met ? "met" : "NOT MET");
    checked_.push_back(line);
    char t[160];
    std::snprintf(t, sizeof t, "(target %s %.2f%s)", op, target, met ? "" : ": NOT MET");
    if (!met) {
      char m[200];
      std::snprintf(m, sizeof m, "%s %.2f, target %s %.2f", what.c_str(), value, op, target);
      missed_.push_back(m);
    }
    return t;
  }
  // The last line: every target met, or the ones that were not.
  void Verdict(const char* bench) const {
    for (const std::string& c : checked_) std::printf("target: %s: %s\n", bench, c.c_str());
    if (missed_.empty()) {
      std::printf("%s: every target met\n", bench);
      return;
    }
    std::string list;
    for (const std::string& m : missed_) list += (list.empty() ? "" : "; ") + m;
    std::printf("%s: TARGET NOT MET: %s\n", bench, list.c_str());
  }

 private:
  std::vector<std::string> missed_, checked_;
};

}  // namespace bench
