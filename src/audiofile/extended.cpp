/*
 * Converts between double and the ten-byte extended form with integer and ldexp steps, handling
 * the 64-bit mantissa as two 32-bit halves.
 */
#include "audiofile/extended.h"

#include "audiofile/af_io.h"

#include <cmath>
#include <cstring>
#include <limits>

double extendedToDouble(const unsigned char b[10]) {
  int exponent = ((b[0] & 0x7f) << 8) | b[1];
  uint32_t hi = afBe32(b + 2);
  uint32_t lo = afBe32(b + 6);
  if (exponent == 0 && hi == 0 && lo == 0) return 0.0;
  if (exponent == 0x7fff) return std::numeric_limits<double>::infinity();
  exponent -= 16383;
  // For 44100 the exponent field 16398 gives 15 and hi is 0xAC440000, which scaled by 2 to the
  // power -16 is 44100.
  double v = std::ldexp(double(hi), exponent - 31) + std::ldexp(double(lo), exponent - 63);
  return (b[0] & 0x80) ? -v : v;
}

void extendedFromDouble(double value, unsigned char b[10]) {
  std::memset(b, 0, 10);
  int sign = 0;
  if (value < 0) {
    sign = 0x8000;
    value = -value;
  }
  if (value == 0) return;
  int e = 0;
  double f = std::frexp(value, &e);
  int expField;
  uint32_t hi = 0, lo = 0;
  if (e >= 16385 || !(f < 1)) {  // too large, infinite or not a number
    expField = 0x7fff;
  } else {
    // frexp returns a fraction from 0.5 up to 1, hence 16382 and not 16383: 44100 has e = 16 and
    // the field 16398.
    expField = e + 16382;
    if (expField < 0) {
      f = std::ldexp(f, expField);
      expField = 0;
    }
    double scaled = std::ldexp(f, 32);
    double h = std::floor(scaled);
    hi = uint32_t(h);
    lo = uint32_t(std::floor(std::ldexp(scaled - h, 32)));
  }
  afPutBe16(b, uint32_t(expField | sign));
  afPutBe32(b + 2, hi);
  afPutBe32(b + 6, lo);
}
