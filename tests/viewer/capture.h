// Captures what a print-out function writes to a FILE*.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

template <typename F>
std::string Capture(F&& print) {
  char* data = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  print(f);
  std::fclose(f);
  std::string s(data, size);
  std::free(data);
  return s;
}
