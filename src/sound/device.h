// Whether sound can be played at all on this machine.
#pragma once

// True when ALSA's default device can be opened for playback. Quiet: alsa-lib's own messages are
// kept off standard error.
bool soundDeviceAvailable();
