/*
 * Makes the next layout open a window, as LayOut() does for a handle below 1.
 */
#include "viewer/window/next_image.h"

#include "viewer/window/viewer_loop.h"

void OpenWindowAnewForNextImage() { gSession.imageWindow = 0; }
