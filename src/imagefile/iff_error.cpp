// The single table of library result codes and their texts.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "imagefile/iff.h"

namespace {

// Turns numeric result codes into text. A linear table pairs codes with messages; the lookup
// answers null for a code it lacks, the formatter builds on that lookup and writes into the
// caller's buffer, and the reporter prints one line to stderr behind the last part of the path.
// Nothing is allocated, but the text for IFF_IO reads errno, so it has to be requested before
// another library call changes it.
struct ErrorEntry {
  int code;
  const char* message;
};

// Walked in order; ended by an entry with no message.
const ErrorEntry errorTable[] = {
    {IFF_OK, "no error"},
    {IFF_END, "end of group or file"},
    {IFF_DONE, "parsing complete"},
    {IFF_IO, "IO error"},
    {IFF_NOT_IFF, "not an IFF file"},
    {IFF_ABORTED, "IO aborted"},
    {IFF_CLIENT, "client error"},
    {IFF_BAD_BLOCK, "bad block"},
    {IFF_SHORT, "block too short"},
    {IFF_BAD_FILE, "bad IFF file"},
    {IFF_BROKEN_PIPE, "broken pipe"},
    {IFF_INCOMPLETE, "file incomplete"},
    {IFF_PARTIAL, "partial IO"},
    {IFF_NOT_IMPLEMENTED, "function not yet implemented"},
    {IFF_IGNORED, "block ignored"},
    {IFF_NOT_A_FILE, "not a file"},
    {IFF_BAD_ROOT, "bad root block"},
    {IFF_PAST_BOUNDARY, "IO past block boundary"},
    {IFF_UNEXPECTED, "unexpected block"},
    {IFF_NO_END_MARKER, "no end marker"},
    {IFF_BAD_SIZE, "bad size"},
    {IFF_BAD_OPEN, "opening context not valid"},
    {IFF_BAD_CLOSE, "closing context not valid"},
    {IFF_BAD_END_MARKER, "bad end marker"},
    {IFF_BAD_BLOCK_END, "bad block end"},
    {IFF_ON_FIFO, "invalid function on a fifo"},
    {IFF_BAD_POINTER, "bad pointer location"},
    {IFF_ALIGNMENT, "alignment error"},
    {IFF_COMPRESSION, "compression error"},
    {IFF_NO_PARENT, "no parent"},
    {IFF_READ_ONLY, "file is read only"},
    {IFF_WRITE_ONLY, "file is write only"},
    {IFF_IN_USE, "file in use"},
    {IFF_NO_LIST, "list or concatenation not allowed"},
    {IFF_NO_MEMORY, "no memory"},
    {IFF_USER, "user error"},
    {IFF_INTERNAL, "internal error"},
    {IFF_DEBUG, "debug marker"},
    {IMG_NO_HEADER, "no image header"},
    {IMG_BAD_HEADER, "bad image header"},
    {IMG_BAD_SIZE, "bad image size"},
    {IMG_PAGE_IN_SCANLINE, "page IO in scanline mode"},
    {IMG_LINE_IN_PAGE, "line IO in page mode"},
    {IMG_COLOR_ON_BLACK, "color IO on a black image"},
    {IMG_NO_Z, "image has no Z plane"},
    {IMG_PARTIAL, "partial image IO"},
    {IMG_AFTER_END, "IO after image end"},
    {IMG_NO_MASK, "image has no mask"},
    {IMG_BAD_TILING, "bad image tiling"},
    {IMG_MAP_TOO_LARGE, "image too large to be used as a map"},
    {IMG_MAP_UNORDERED, "unordered image can not be used as a map"},
    {IMG_NO_16BITS, "image has no 16 bits channel"},
    {0, nullptr},
};

}  // namespace

// The returned text is a string literal and must not be freed. Code 0 matches the first row, never
// the closing entry, because the scan stops on the null message.
const char* iffErrorMessage(int code) {
  for (const ErrorEntry* e = errorTable; e->message; ++e)
    if (e->code == code) return e->message;
  return nullptr;
}

char* iffErrorText(long code, char* buffer) {
  // Negating LONG_MIN would overflow, so it is clamped; any other negative code is shown without
  // its sign, -7 as (7).
  const long negated = code == LONG_MIN ? LONG_MAX : -code;
  if (code > 0) {
    std::snprintf(buffer, IFF_ERROR_TEXT_SIZE, "invalid error code");
  } else if (code == IFF_IO) {
    std::snprintf(buffer, IFF_ERROR_TEXT_SIZE, "(%ld) %s", 3L, std::strerror(errno));
  } else if (const char* m = code >= -1000 ? iffErrorMessage(int(code)) : nullptr) {
    // Only codes from -1000 up reach the lookup, so narrowing to int cannot turn a huge negative
    // long into a code of the table.
    std::snprintf(buffer, IFF_ERROR_TEXT_SIZE, "(%ld) %s", negated, m);
  } else {
    std::snprintf(buffer, IFF_ERROR_TEXT_SIZE, "(%ld) unknown error code", negated);
  }
  return buffer;
}

void iffReportError(const char* path, long code) {
  char text[IFF_ERROR_TEXT_SIZE];
  const char* base = iffBaseName(path);
  std::fprintf(stderr, "%s : %s\n", base ? base : "(null)", iffErrorText(code, text));
}

// The result points into path and lives only as long as it does. A path ending in a separator
// gives an empty string, not null.
const char* iffBaseName(const char* path) {
  if (!path) return nullptr;
  const char* base = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
}
