/*
 * Keeps one table pairing each type word with a format name and answers lookups by walking it up
 * to its null row. OutputTypeOfName chains the other two steps: NameExtension cuts out and lowers
 * the extension, FindOutputType finds its row.
 */
#include "imagefile/output_types.h"

#include <strings.h>

namespace {

const OutputType kTypes[] = {
    {"iff", nullptr}, {"bmp", "bmp"},  {"dib", "bmp"},     {"rgb", "sgi"}, {"sgi", "sgi"},
    {"tga", "targa"}, {"tif", "tiff"}, {"tiff", "tiff"},   {"gif", "gif"}, {"rla", "rla"},
    {"ppm", "pnm"},   {"jpg", "jpeg"}, {"jpeg", "jpeg"},   {"png", "png"}, {"exr", "openexr"},
    {"dpx", "dpx"},   {"hdr", "hdr"},  {nullptr, nullptr},
};

}  // namespace

const OutputType* OutputTypes() { return kTypes; }

const OutputType* FindOutputType(const std::string& type) {
  for (const OutputType* t = kTypes; t->type; ++t)
    if (!strcasecmp(t->type, type.c_str())) return t;
  return nullptr;
}

std::string NameExtension(const std::string& name) {
  const size_t slash = name.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = name.rfind('.');
  // Empty for "/a.b/shot" (the period at 2 lies before start, 5), for ".iff" (period at start) and
  // for "shot." (nothing follows).
  if (dot == std::string::npos || dot <= start || dot + 1 >= name.size()) return {};
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

std::string OutputTypeOfName(const std::string& name) {
  const OutputType* t = FindOutputType(NameExtension(name));
  return t ? t->type : std::string();
}
