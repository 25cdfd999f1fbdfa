#pragma once
// A test of the converter programs with a folder of its own for their inputs and outputs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/native_in.h"
#include "common/raster.h"

class ConverterFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pixmo-conv-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string at(const std::string& name) const { return dir + "/" + name; }
  // Writes `bytes` to `name` in the folder and returns its path.
  std::string put(const std::string& name, const std::string& bytes) {
    std::ofstream(at(name), std::ios::binary) << bytes;
    return at(name);
  }

  // Reads a native stream that a program left in a file.
  bool readStream(const std::string& path, pixmo::tools::Raster& r) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    std::string error;
    bool ok = pixmo::tools::readNative(f, path.c_str(), r, error);
    fclose(f);
    EXPECT_TRUE(ok) << path << ": " << error;
    return ok;
  }

  std::string dir;
};
