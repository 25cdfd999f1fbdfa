// Sample rates of AIFF files: the 80-bit extended format, most significant byte first
// (sign, 15-bit exponent biased by 16383, 64-bit mantissa with an explicit leading bit).
#pragma once

double extendedToDouble(const unsigned char bytes[10]);
void extendedFromDouble(double value, unsigned char bytes[10]);
