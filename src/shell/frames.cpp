#include "shell/frames.h"

#include <dirent.h>
#include <sys/stat.h>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "shell/options.h"
#include "viewer/sequence_setup.h"

PendingOpen gPendingOpen;
std::string gPendingOpenName;

namespace {

std::string Padded(int32_t frame, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*d", width, frame);
  return buf;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string BuildFrameName(const std::string& name, int32_t frame) {
  const FrameSequence& fs = gFrameSequence;
  size_t hash = name.find('#');
  if (hash != std::string::npos) {
    size_t last = name.rfind('#');
    return name.substr(0, hash) + Padded(frame, fs.padWidth ? fs.padWidth : 4) +
           name.substr(last + 1);
  }
  size_t at = name.find('@');
  if (at != std::string::npos) {
    size_t last = name.rfind('@');
    if (fs.padWidth <= 0) SetPadWidth(static_cast<int32_t>(last - at + 1));
    return name.substr(0, at) + Padded(frame, fs.padWidth) + name.substr(last + 1);
  }
  if (gOptions.padFrameNumbers) return name + "." + Padded(frame, fs.padWidth ? fs.padWidth : 4);
  if (fs.padWidth == 0) return name + "." + std::to_string(frame);
  return name + "." + Padded(frame, fs.padWidth);
}

int ListFrames(const std::string& prefix, const std::string& name, std::vector<int32_t>& numbers) {
  numbers.clear();
  size_t slash = name.rfind('/');
  if (slash == std::string::npos) slash = name.rfind('\\');
  std::string dir = slash == std::string::npos ? std::string() : name.substr(0, slash);
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (slash == 0) dir = "/";

  std::string folder = prefix + dir;
  if (folder.empty()) folder = ".";
  DIR* d = opendir(folder.c_str());
  if (!d) return 0;
  while (struct dirent* e = readdir(d)) {
    std::string_view entry(e->d_name);
    if (entry == "." || entry == "..") continue;
    if (entry.size() <= base.size() || entry.compare(0, base.size(), base) != 0) continue;
    // The argument itself ("img.") is not one of its frames.
    const char* rest = e->d_name + base.size();
    numbers.push_back(ReadInt(rest));
    if (rest[0] == '0' && gFrameSequence.padWidth == 0) {
      int digits = 0;
      while (std::isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
      SetPadWidth(digits);
    }
  }
  closedir(d);
  return static_cast<int>(numbers.size());
}

int DetectAnimation(const std::string& name) {
  std::vector<int32_t> numbers;
  for (int i = 0; i < 5; ++i) {
    if (ListFrames(gSearchPrefixes.entry[i], name, numbers) > 0) {
      std::sort(numbers.begin(), numbers.end());
      int64_t diff = numbers.size() > 1 ? int64_t(numbers[1]) - numbers[0] : 0;
      SetSequenceBounds(numbers.front(), numbers.back(),
                        diff >= 1 && diff <= INT32_MAX ? static_cast<int32_t>(diff) : 1);
      gStart.isAnimation = 1;
      return 1;
    }
  }
  gStart.isAnimation = 0;
  return 0;
}

int DetectPatternFrames(const std::string& pattern) {
  const size_t slash = pattern.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t first = pattern.find('#', nameStart);
  if (first == std::string::npos) return 0;
  const size_t last = pattern.rfind('#');
  const std::string dir = nameStart ? pattern.substr(0, nameStart) : std::string();
  const std::string before = pattern.substr(nameStart, first - nameStart);
  const std::string after = pattern.substr(last + 1);
  for (int i = 0; i < 5; ++i) {
    const std::string folder = gSearchPrefixes.entry[i] + dir;
    DIR* d = opendir(folder.empty() ? "." : folder.c_str());
    if (!d) continue;
    std::vector<int32_t> numbers;
    int32_t pad = 1;
    while (struct dirent* e = readdir(d)) {
      const std::string_view entry(e->d_name);
      if (entry.size() <= before.size() + after.size() || !entry.starts_with(before) ||
          !entry.ends_with(after))
        continue;
      const std::string_view digits =
          entry.substr(before.size(), entry.size() - before.size() - after.size());
      if (digits.size() > 9 || !std::all_of(digits.begin(), digits.end(),
                                            [](char c) { return std::isdigit((unsigned char)c); }))
        continue;
      numbers.push_back(ReadInt(std::string(digits).c_str()));
      if (digits[0] == '0' && digits.size() > 1) pad = int32_t(digits.size());
    }
    closedir(d);
    if (numbers.empty()) continue;
    std::sort(numbers.begin(), numbers.end());
    const int64_t diff = numbers.size() > 1 ? int64_t(numbers[1]) - numbers[0] : 0;
    SetSequenceBounds(numbers.front(), numbers.back(),
                      diff >= 1 && diff <= INT32_MAX ? int32_t(diff) : 1);
    SetPadWidth(pad);
    return 1;
  }
  return 0;
}

std::optional<std::string> FrameFileName(const std::string& pattern, int32_t n) {
  size_t hash = pattern.find('#');
  if (hash == std::string::npos) return std::nullopt;
  const PendingOpen& p = gPendingOpen;
  if (n == -1) n = p.step ? std::abs((p.end - p.start) / p.step) : 0;
  bool descending = p.end > 0 && p.end < p.start;
  int64_t frame =
      descending ? int64_t(p.start) - int64_t(p.step) * n : int64_t(p.start) + int64_t(p.step) * n;
  if (p.end > 0) {
    if (p.end >= p.start && frame > p.end) return std::nullopt;
    if (p.end <= p.start && frame < p.end) return std::nullopt;
  }
  if (frame > INT32_MAX || frame < INT32_MIN) return std::nullopt;
  return pattern.substr(0, hash) + Padded(static_cast<int32_t>(frame), gFrameSequence.padWidth) +
         pattern.substr(hash + 1);
}

void PatternFromFirstFrame(std::string& name) {
  size_t from = name.rfind('/');
  from = from == std::string::npos ? 0 : from;
  size_t runEnd = std::string::npos;
  for (size_t i = name.size(); i > from; --i) {
    if (std::isdigit(static_cast<unsigned char>(name[i - 1]))) {
      runEnd = i;
      break;
    }
  }
  PendingOpen& p = gPendingOpen;
  if (runEnd == std::string::npos) {
    p.start = p.end = p.step = 0;
    SetPadWidth(1);
    return;
  }
  size_t runStart = runEnd;
  while (runStart > from && std::isdigit(static_cast<unsigned char>(name[runStart - 1])))
    --runStart;
  std::string digits = name.substr(runStart, runEnd - runStart);
  p.start = ReadInt(digits.c_str());
  SetPadWidth(digits[0] == '0' ? static_cast<int32_t>(digits.size()) : 1);
  name.replace(runStart, runEnd - runStart, "#");

  p.step = 1;
  for (int s = 1; s <= 9; ++s) {
    std::optional<std::string> f = FrameFileName(name, s);
    if (!f || FileExists(*f)) {
      p.step = s;
      break;
    }
  }
  if (p.end == 0) {
    int k = 1;
    for (;;) {
      std::optional<std::string> f = FrameFileName(name, k);
      if (!f || !FileExists(*f)) break;
      ++k;
    }
    p.end = p.start + (k - 1) * p.step;
  }
}
