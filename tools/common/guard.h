// One clear line instead of an abort when memory runs out anywhere in a converter.
#pragma once
#include <cstdio>
#include <exception>
#include <new>

namespace pixmo::tools {

// Runs `body` (the program's work, returning its status); a failed allocation or any other
// escaping exception ends the program with "PROGRAM: LABEL: reason" and status 1.
template <typename Body>
int guarded(const char* program, const char* label, Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    fprintf(stderr, "%s: %s: out of memory\n", program, label);
  } catch (const std::exception& e) {
    fprintf(stderr, "%s: %s: %s\n", program, label, e.what());
  }
  return 1;
}

}  // namespace pixmo::tools
