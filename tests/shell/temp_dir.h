// A private folder for one test, removed afterwards.
#pragma once

#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/process.h"

inline std::string ReadText(const std::string& path) {
  // A file that cannot be opened gives an empty string, the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The destructor deletes the folder, so hand this around by reference: a copy would delete the
// same folder a second time.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // mkdtemp replaces the X's in place, so this has to be a writable array.
    char tmpl[] = "/tmp/pixmo-shell-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
  void touch(const std::string& name, const std::string& content = "x") const {
    std::filesystem::create_directories((path / name).parent_path());
    std::ofstream(path / name, std::ios::binary) << content;
  }
};

// An executable shell script `name` in `d`.
inline void Script(const TempDir& d, const std::string& name, const std::string& body) {
  d.touch(name, "#!/bin/sh\n" + body);
  chmod((d / name).c_str(), 0755);
}

// Restores PATH and the program folder a test changed.
struct PathGuard {
  // PATH is read at construction, so declare the guard before changing it.
  std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  ~PathGuard() {
    setenv("PATH", saved.c_str(), 1);
    gProgramFolderOverride.clear();
  }
};
