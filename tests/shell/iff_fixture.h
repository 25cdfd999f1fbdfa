// Small native streams written with the container's write side.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "imagefile/iff.h"

struct FixtureChunk {
  const char* id;
  std::string data;
};
using FixtureForm = std::vector<FixtureChunk>;

// One FOR4 CIMG form, or several inside a CAT4 group when `cat` is set.
inline bool WriteFixture(const std::string& path, const std::vector<FixtureForm>& forms,
                         bool cat = false) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  IffFile root;
  root.stream = f;
  root.name = path.c_str();
  bool ok = iffInitWrite(&root) == 0;
  auto writeForm = [&](IffFile& level, const FixtureForm& form) {
    level.blockId = iffId("FOR4");
    level.blockSize = IFF_SIZE_UNKNOWN;
    level.groupType = iffId("CIMG");
    IffFile child;
    ok = ok && iffBeginGroup(&level, &child) == 0;
    for (const FixtureChunk& c : form) {
      char id[5] = {};
      std::snprintf(id, sizeof id, "%s", c.id);
      ok = ok && iffWriteChunk(&child, iffId(id), static_cast<int32_t>(c.data.size()),
                               c.data.data()) == 0;
    }
    ok = ok && iffEndGroup(&child) == 0;
  };
  if (cat) {
    root.blockId = iffId("CAT4");
    root.blockSize = IFF_SIZE_UNKNOWN;
    root.groupType = iffId("CIMG");
    IffFile group;
    ok = ok && iffBeginGroup(&root, &group) == 0;
    for (const FixtureForm& form : forms) writeForm(group, form);
    ok = ok && iffEndGroup(&group) == 0;
  } else {
    writeForm(root, forms.at(0));
  }
  return std::fclose(f) == 0 && ok;
}

// A form whose NAME chunk tells it apart.
inline FixtureForm NamedForm(const std::string& name) {
  return {{"NAME", name}, {"USER", std::string(5, 'u')}};
}
