/*
 * Formats each reported failure into a bounded text and passes it with its code to one
 * process-wide hook, which prints on standard error until another is set; a null hook silences
 * reports.
 */
#include "audiofile/af.h"

#include <cstdarg>
#include <cstdio>

namespace {

void defaultHook(int code, const char* message) {
  std::fprintf(stderr, "Audio File Library error %d:  %s\n", code, message);
}

AFerrorhook currentHook = defaultHook;

}  // namespace

void AFreporterror(int code, const char* format, ...) {
  char text[1001];  // at most 1000 characters; longer messages are cut
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (currentHook) currentHook(code, text);
}

AFerrorhook AFseterrorhook(AFerrorhook hook) {
  AFerrorhook previous = currentHook;
  currentHook = hook;
  return previous;
}
