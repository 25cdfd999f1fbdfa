// The direction of dependency between the folders of src/, read from their #include lines:
// a folder may include its own headers and those of the folders below it, never one above
// or beside it; window-system and GL headers stay in the layers that own the window.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "layers.h"

namespace {

namespace fs = std::filesystem;

// The path below src/ that an include of the project names, with "." and ".." taken out:
// one that starts with a layer's folder (angled or quoted) as it stands, any other quoted one
// from the including file's folder. Empty for a header of the system or a library.
std::string ProjectPath(const std::string& from, const std::string& header, bool angled) {
  if (!LayerOf(header).empty()) return fs::path(header).lexically_normal().generic_string();
  if (angled) return {};
  return (fs::path(from).parent_path() / header).lexically_normal().generic_string();
}

// Why the file `from` (below src/) may not include `header`; empty when it may. `angled`
// for <...> includes.
std::string Refusal(const std::string& from, const std::string& header, bool angled) {
  const std::string layer = LayerOf(from);
  if (layer.empty()) return "the folder of " + from + " has no place in the layering";
  if (angled) {
    const bool gl = header.rfind("GL/", 0) == 0, x = header.rfind("X11/", 0) == 0;
    const bool fltk = header.rfind("FL/", 0) == 0;
    if ((gl || x) && layer != "display") return "GL and X headers belong to display";
    if (fltk && layer != "display" && layer != "ui") return "FLTK headers belong to display and ui";
  }
  const std::string path = ProjectPath(from, header, angled);
  if (path.empty()) return {};
  if (path.rfind("..", 0) == 0) return header + " lies outside src/";
  const std::string target = LayerOf(path);
  if (target.empty() || target == layer) return {};
  if (RankOf(target) < RankOf(layer)) return {};
  return layer + " may not include " + target;
}

TEST(IncludeDirection, Rule) {
  struct Case {
    const char* from;
    const char* header;
    bool angled;
    bool allowed;
  } cases[] = {
      {"viewer/paint.cpp", "imagefile/writer.h", false, true},
      {"viewer/paint.cpp", "viewer/paint.h", false, true},
      {"viewer/paint.cpp", "shell/options.h", false, false},
      {"viewer/paint.cpp", "viewer/window/viewer_loop.h", false, false},
      {"viewer/window/bindings.cpp", "viewer/paint.h", false, true},
      {"viewer/window/bindings.cpp", "display/draw.h", false, true},
      {"viewer/window/bindings.cpp", "ui/menus.h", false, false},
      {"viewer/window/show_frame.cpp", "shell/loader.h", false, false},
      {"imagefile/image.cpp", "audiofile/af.h", false, false},
      {"sound/track.cpp", "audiofile/af.h", false, true},
      {"shell/loader.cpp", "viewer/viewstate.h", false, true},
      {"shell/loader.cpp", "app/install.h", false, false},
      {"app/main.cpp", "shell/shell.h", false, true},
      {"display/draw.cpp", "GL/gl.h", true, true},
      {"viewer/window/viewer_loop.cpp", "GL/gl.h", true, false},
      {"viewer/window/viewer_loop.cpp", "X11/Xlib.h", true, false},
      {"ui/menu.cpp", "FL/Fl_Menu_Bar.H", true, true},
      {"shell/shell.cpp", "FL/Fl.H", true, false},
      {"sound/output.cpp", "pulse/simple.h", true, true},
      {"stray/x.cpp", "cstdio", true, false},
      // Angled, relative and beside-the-file spellings of a project header count alike.
      {"viewer/paint.cpp", "shell/options.h", true, false},
      {"shell/loader.cpp", "viewer/viewstate.h", true, true},
      {"viewer/paint.cpp", "../shell/options.h", false, false},
      {"viewer/paint.cpp", "viewer/../shell/options.h", false, false},
      {"shell/loader.cpp", "../viewer/viewstate.h", false, true},
      {"viewer/window/bindings.cpp", "../paint.h", false, true},
      {"viewer/paint.cpp", "window/viewer_loop.h", false, false},
      {"viewer/paint.cpp", "./paint.h", false, true},
      {"viewer/paint.cpp", "paint.h", false, true},
      {"viewer/paint.cpp", "../../tests/x.h", false, false},
      {"sound/output.cpp", "alsa/asoundlib.h", true, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Refusal(c.from, c.header, c.angled).empty(), c.allowed)
        << c.from << " -> " << c.header;
}

TEST(IncludeDirection, EveryIncludeOfTheSources) {
  const fs::path src = fs::path(PIXMO_SOURCE_DIR) / "src";
  const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  const int files = ForEachSource(src, [&](const fs::path& path, const std::string& from) {
    std::ifstream in(path);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      std::smatch m;
      if (!std::regex_search(line, m, include)) continue;
      const std::string why = Refusal(from, m[2], m[1] == "<");
      EXPECT_EQ(why, "") << "src/" << from << ":" << n << ": " << line;
    }
  });
  EXPECT_GT(files, 0) << src;
}

}  // namespace
