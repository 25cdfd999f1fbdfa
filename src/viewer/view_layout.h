// Window arithmetic of the viewer: margins around the picture, scrolling, zoom and titles.
#pragma once

#include <cstdint>
#include <string>

#include "viewer/viewstate.h"

struct Margins {
  int x = 0, y = 0;
};

// Still images get a window of at least 192 x 144, animations 230 x 172 with margins of at
// least 20 unless borderOff; demo mode centres the picture on the screen.
Margins ComputeMargins(int zoom, int width, int height, bool animation, bool borderOff, bool demo,
                       int screenWidth, int screenHeight);

// The margin on each side of a picture `picture` pixels wide (or high) in a client area of
// `client` pixels: the laid-out margin, or more when the client is larger than the picture
// with its margins (a minimum window width, a smaller frame in a window made for a larger
// one), so that the picture sits in the middle.
int CentredMargin(int client, int picture, int laidOut);

// Image pixels a keypad scroll key moves: Ctrl 0, Shift with Alt 20, Shift 5, Alt 10, else 1.
int ScrollStep(Modifiers mods);
// The keypad digit keys 1 to 4 and 6 to 9 move the picture the way their arrows point.
// False for any other key.
bool KeypadScroll(int digit, int step, float& scrollX, float& scrollY);

// scroll <= display - (client - 2 margin) / zoom, so the last column or row can be scrolled
// into view, then >= 0.
float ClampScroll(float scroll, int displaySize, int clientSize, int margin, int zoom);

// Keypad 0 and keypad period: the new zoom.
int ZoomOut(int zoom, int initialZoom);
int ZoomIn(int zoom);
// Moves the scroll so that the centre of a W x H picture area stays in place.
void KeepCentre(float& scrollX, float& scrollY, int areaWidth, int areaHeight, int oldZoom,
                int newZoom);

// Home: the largest zoom at which a width x height picture fits a client of clientWidth x
// clientHeight, never below the initial zoom.
int FitZoom(int width, int height, int clientWidth, int clientHeight, int initialZoom);
// The mouse wheel, along one axis: the scroll at which the image pixel under the pointer
// (`pointer` client pixels from the window's edge) stays under it when the zoom goes from
// oldZoom to newZoom and the picture's margin from oldMargin to newMargin.
float ScrollKeepingPoint(float scroll, int pointer, int oldMargin, int newMargin, int oldZoom,
                         int newZoom);

// The pixel readout at image column x and row y (row 0 at the bottom of a width x height
// picture of 4-byte red, green, blue, matte pixels, bottom row first): "x=X y=Y R=r G=g B=b
// A=a", y counted from the top as picture tools count it, and " Z=z" when there is a Z
// plane. Empty when the point lies outside the picture.
std::string PixelReadoutText(const uint8_t* pixels, const float* depth, int width, int height,
                             int x, int y);

// The title's suffix " - WxH - zoom:shrink" with the zoom as it now is, then the marks of
// the states the user must see: " - overwrite" (W writes over the file), " - incomplete"
// (the picture did not load whole).
std::string TitleSuffixNow(const std::string& suffix, int zoom, bool overwrite, bool incomplete);

// "Pixmo: name[:form][ (count)]suffix"; form 0 when the file holds one image, count 0 when
// the image has not been reloaded.
std::string TitleText(const std::string& name, const std::string& suffix, int form, int count);
