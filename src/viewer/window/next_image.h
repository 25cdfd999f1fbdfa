// What the program above asks of the window loop between images.
#pragma once

// The next image opens the image window anew instead of showing in the one open now.
void OpenWindowAnewForNextImage();
