// The folders of src/ in the direction of dependency, shared by the layering tests.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// Lowest first. Folders of one rank know nothing of each other.
inline const std::vector<std::pair<std::string, int>> kLayers = {
    {"imagefile", 0}, {"audiofile", 0},     {"platform", 0}, {"sound", 1}, {"display", 2},
    {"viewer", 3},    {"viewer/window", 4}, {"ui", 5},       {"shell", 6}, {"app", 7},
};

// The layer of a path below src/ ("viewer/window/x.cpp" or "viewer/x.h"); empty when the
// path names no layer.
inline std::string LayerOf(const std::string& path) {
  std::string best;
  for (const auto& [name, rank] : kLayers)
    if (path.compare(0, name.size() + 1, name + "/") == 0 && name.size() > best.size()) best = name;
  return best;
}

inline int RankOf(const std::string& layer) {
  for (const auto& [name, rank] : kLayers)
    if (name == layer) return rank;
  return -1;
}

// Calls `visit(path, relative)` for every .cpp and .h file below `src` (relative: its path from
// `src`, with "/"); returns how many there were.
template <class Visit>
int ForEachSource(const std::filesystem::path& src, Visit visit) {
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
    const std::string ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    ++files;
    visit(entry.path(), std::filesystem::relative(entry.path(), src).generic_string());
  }
  return files;
}
