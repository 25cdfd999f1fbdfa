// Internal: the group identifier table shared by the reading and writing sides.
#pragma once

#include <cstdint>

#include "imagefile/iff.h"

namespace iffdetail {

struct GroupKind {
  int32_t id;
  uint32_t familyFlags;
  uint32_t alignMask;  // 0 leaves the mask in force unchanged
};

constexpr GroupKind groupTable[14] = {
    {iffId("FOR4"), IFF_F_FORM, 3},
    {iffId("FORM"), IFF_F_FORM, 1},
    {iffId("FOR8"), IFF_F_FORM, 7},
    {iffId("CAT4"), IFF_F_CAT, 3},
    {iffId("CAT "), IFF_F_CAT, 1},
    {iffId("CAT8"), IFF_F_CAT, 7},
    {iffId("LIS4"), IFF_F_LIST | IFF_F_LISTLIKE, 3},
    {iffId("LIST"), IFF_F_LIST | IFF_F_LISTLIKE, 1},
    {iffId("LIS8"), IFF_F_LIST | IFF_F_LISTLIKE, 7},
    {iffId("PRO4"), IFF_F_PROP, 3},
    {iffId("PROP"), IFF_F_PROP, 1},
    {iffId("PRO8"), IFF_F_PROP, 7},
    {iffId("PATH"), 0, 0},
    {iffId("INCL"), 0, 0},
};

constexpr int kFirstProp = 9;
constexpr int kPath = 12;
constexpr int kIncl = 13;

inline uint32_t readBE32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void writeBE32(unsigned char* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
inline uint32_t padded(uint32_t size, uint32_t mask) {
  return uint32_t((uint64_t(size) + mask) & ~uint64_t(mask));
}
// Stream status taken at initialisation: flags for reading/writing, or an error.
int initRoot(IffFile* root, uint32_t readWriteFlag);

}  // namespace iffdetail
