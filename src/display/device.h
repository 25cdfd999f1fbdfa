#pragma once
// Direct queries of the pointer, the keys and the buttons, and the cursor.
#include <cstdint>

int16_t QueryDevice(int code);
void QueryDevices(int count, const int* codes, int16_t* values);
void SetCrossCursor(int on);
