/*
 * Turns the names of numbered frames into a range and a name pattern, and a pattern plus a frame
 * number back into a file name. ListSequence groups the names of one folder by what follows their
 * number, and DetectAnimation and DetectPatternFrames pass the result on to SetSequenceBounds and
 * SetPadWidth. BuildFrameName reads the pad width in gFrameSequence, so detection has to come
 * before names are built. A file chosen as first frame takes another path: PatternFromFirstFrame
 * fills gPendingOpen by probing the disk through FrameFileName, which reads gPendingOpen while it
 * is being filled.
 */
#include "shell/frames.h"

#include <dirent.h>
#include <sys/stat.h>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numeric>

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

// Digits of a zero-padded number, else 0.
int32_t PadOf(std::string_view digits) {
  // A lone 0 is not padding: 0010 gives 4, while 10 and 0 both give 0.
  return digits.size() > 1 && digits[0] == '0' ? int32_t(digits.size()) : 0;
}

// Folder part (with its slash) and last part of a name.
std::pair<std::string, std::string> SplitName(const std::string& name) {
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos) return {std::string(), name};
  return {name.substr(0, slash + 1), name.substr(slash + 1)};
}

// Names of one folder; false when it cannot be read.
bool FolderNames(const std::string& folder, std::vector<std::string>& names) {
  DIR* d = opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return false;
  while (struct dirent* e = readdir(d)) {
    const std::string_view entry(e->d_name);
    if (entry != "." && entry != "..") names.emplace_back(entry);
  }
  closedir(d);
  return true;
}

struct Form {
  std::vector<int32_t> numbers;
  int32_t pad = 0;
  std::vector<std::string> members;  // the names, for when the form is not the one chosen
};

void AddNumber(Form& form, std::string_view digits, const std::string& entry) {
  // Any nine digits fit an int32_t; a longer run counts as INT32_MAX. The copy gives ReadInt a
  // terminated text, which a view into the middle of a name is not.
  form.numbers.push_back(digits.size() > 9 ? INT32_MAX : ReadInt(std::string(digits).c_str()));
  if (!form.pad) form.pad = PadOf(digits);
  form.members.push_back(entry);
}

void Finish(Form& form, SequenceListing& found) {
  std::sort(form.numbers.begin(), form.numbers.end());
  // unique drops only neighbours, hence the sort before it. Repeats come from names such as
  // shot.1.exr and shot.01.exr, both frame 1.
  form.numbers.erase(std::unique(form.numbers.begin(), form.numbers.end()), form.numbers.end());
  found.numbers = std::move(form.numbers);
  found.padWidth = form.pad;
}

}  // namespace

bool IsFramePattern(const std::string& name) {
  const std::string last = SplitName(name).second;
  return last.find_first_of("#@") != std::string::npos;
}

int32_t GridStep(const std::vector<int32_t>& numbers) {
  // Starting from 0 works because gcd(0, x) is x: 1, 5, 11 gives 4, then gcd(4, 6) = 2.
  int64_t step = 0;
  for (size_t i = 1; i < numbers.size(); ++i)
    step = std::gcd(step, int64_t(numbers[i]) - numbers[i - 1]);
  return step >= 1 && step <= INT32_MAX ? int32_t(step) : 1;
}

bool ListSequence(const std::string& name, SequenceListing& found) {
  found = SequenceListing{};
  const auto [dir, base] = SplitName(name);
  const bool dotted = !base.empty() && base.back() == '.';
  const size_t first = base.find_first_of("#@");
  if (!dotted && first == std::string::npos) return false;
  const char mark = dotted ? 0 : base[first];
  // The run reaches from the first mark to the last of the same kind: shot.####.exr leaves "shot."
  // before and ".exr" after. A final period wins over marks, and the whole base then stands before
  // the number.
  const size_t last = dotted ? 0 : base.rfind(mark);
  const std::string before = dotted ? base : base.substr(0, first);
  const std::string after = dotted ? std::string() : base.substr(last + 1);
  for (const std::string& prefix : gSearchPrefixes.entry) {
    std::vector<std::string> names;
    if (!FolderNames(prefix + dir, names)) continue;
    std::map<std::string, Form> forms;  // by the ending after the number
    std::vector<std::string> others;
    for (const std::string& entry : names) {
      if (entry.size() <= before.size() || !entry.starts_with(before)) continue;
      const std::string_view rest = std::string_view(entry).substr(before.size());
      size_t digits = 0;
      while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits])))
        ++digits;
      const std::string_view ending = rest.substr(digits);
      // A trailing-period name accepts each ending and counts them apart; a pattern accepts only
      // its own, so forms then holds one entry at most.
      if (digits && (dotted || ending == after))
        AddNumber(forms[std::string(ending)], rest.substr(0, digits), entry);
      else if (!before.empty())
        others.push_back(dir + entry);
    }
    if (forms.empty()) continue;
    // The ending most frames share; on a tie the shorter (no ending first).
    auto chosen = forms.begin();
    // Only a larger count replaces the choice, so on a tie the ending that sorts first in the map
    // stays; the empty one sorts before the others.
    for (auto it = forms.begin(); it != forms.end(); ++it)
      if (it->second.members.size() > chosen->second.members.size()) chosen = it;
    for (auto it = forms.begin(); it != forms.end(); ++it)
      if (it != chosen)
        for (const std::string& entry : it->second.members) others.push_back(dir + entry);
    // For "shot.", frames shot.1 and shot.2 give "shot", as BuildFrameName adds the period itself;
    // shot.1.exr gives "shot.@.exr".
    if (dotted)
      found.frameName =
          chosen->first.empty() ? name.substr(0, name.size() - 1) : name + "@" + chosen->first;
    else
      found.frameName = name;
    Finish(chosen->second, found);
    std::sort(others.begin(), others.end());
    found.others = std::move(others);
    return true;
  }
  return false;
}

std::string BuildFrameName(const std::string& name, int32_t frame) {
  const FrameSequence& fs = gFrameSequence;
  size_t hash = name.find('#');
  if (hash != std::string::npos) {
    size_t last = name.rfind('#');
    // The number of # marks does not matter: with no pad width set, shot.#.exr and shot.####.exr
    // both give shot.0007.exr for frame 7.
    return name.substr(0, hash) + Padded(frame, fs.padWidth ? fs.padWidth : 4) +
           name.substr(last + 1);
  }
  size_t at = name.find('@');
  if (at != std::string::npos) {
    size_t last = name.rfind('@');
    // Here the length of the run counts: with no width set, shot.@@@.exr sets 3. The width is
    // shared, so it holds for later names too.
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

int DetectAnimation(const std::string& name, std::string* frameName) {
  // Frames with an ending of their own (shot.0001.exr) are named with it; the others keep the
  // listing's first-number rule, every name of the base counting.
  SequenceListing listing;
  // A frameName equal to the name without its period means frames with no ending; these go on to
  // ListFrames below, as does a name for which nothing was listed.
  if (ListSequence(name, listing) && listing.frameName != name.substr(0, name.size() - 1)) {
    if (gFrameSequence.padWidth == 0 && listing.padWidth) SetPadWidth(listing.padWidth);
    const std::vector<int32_t>& n = listing.numbers;
    // The step is the gap between the two lowest numbers, not GridStep: 1, 3, 4 gives start 1, end
    // 4, step 2.
    const int64_t diff = n.size() > 1 ? int64_t(n[1]) - n[0] : 0;
    SetSequenceBounds(n.front(), n.back(), diff >= 1 && diff <= INT32_MAX ? int32_t(diff) : 1);
    gStart.isAnimation = 1;
    if (frameName) *frameName = listing.frameName;
    return 1;
  }
  std::vector<int32_t> numbers;
  for (int i = 0; i < 5; ++i) {
    if (ListFrames(gSearchPrefixes.entry[i], name, numbers) > 0) {
      // ListFrames keeps folder order and repeats. A repeated lowest number makes the gap 0, and
      // the step falls back to 1.
      std::sort(numbers.begin(), numbers.end());
      int64_t diff = numbers.size() > 1 ? int64_t(numbers[1]) - numbers[0] : 0;
      SetSequenceBounds(numbers.front(), numbers.back(),
                        diff >= 1 && diff <= INT32_MAX ? static_cast<int32_t>(diff) : 1);
      gStart.isAnimation = 1;
      if (frameName) *frameName = name.substr(0, name.size() - 1);
      return 1;
    }
  }
  gStart.isAnimation = 0;
  return 0;
}

int DetectPatternFrames(const std::string& pattern) {
  SequenceListing listing;
  if (!IsFramePattern(pattern) || !ListSequence(pattern, listing)) return 0;
  const std::vector<int32_t>& n = listing.numbers;
  const int64_t diff = n.size() > 1 ? int64_t(n[1]) - n[0] : 0;
  SetSequenceBounds(n.front(), n.back(), diff >= 1 && diff <= INT32_MAX ? int32_t(diff) : 1);
  // 1 and not 0 for unpadded frames: BuildFrameName takes 0 in a # pattern as four digits and
  // would look for shot.0007.exr instead of shot.7.exr.
  SetPadWidth(listing.padWidth ? listing.padWidth : 1);
  return 1;
}

std::optional<std::string> FrameFileName(const std::string& pattern, int32_t n) {
  size_t hash = pattern.find('#');
  if (hash == std::string::npos) return std::nullopt;
  const PendingOpen& p = gPendingOpen;
  // -1 asks for the last frame: 1 to 10 by 2 gives 9 / 2 = 4, which is frame 9.
  if (n == -1) n = p.step ? std::abs((p.end - p.start) / p.step) : 0;
  // The step is subtracted when the end lies below the start: 10 down to 1 by 3 gives 7 for n = 1.
  // An end of 0 is not yet known, so no end is checked.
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
  // Looks backwards for the last digit run of the last part: dir/v2.0010.exr becomes dir/v2.#.exr
  // with start 10 and width 4.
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

  // With the step at 1, FrameFileName(name, s) is frame start + s, so the loop finds the nearest
  // existing frame up to nine ahead: 10, 13, 16 gives step 3. Running past a given end also
  // settles the step at that s; with neither, it stays 1.
  p.step = 1;
  for (int s = 1; s <= 9; ++s) {
    std::optional<std::string> f = FrameFileName(name, s);
    if (!f || FileExists(*f)) {
      p.step = s;
      break;
    }
  }
  if (p.end == 0) {
    // k counts the frames present in a row, the first taken for granted: with 10, 13, 16 the probe
    // for 19 fails at k = 3, and the end is 10 + 2 * 3 = 16.
    int k = 1;
    for (;;) {
      std::optional<std::string> f = FrameFileName(name, k);
      if (!f || !FileExists(*f)) break;
      ++k;
    }
    p.end = p.start + (k - 1) * p.step;
  }
}
