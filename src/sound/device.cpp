/*
 * Tries out ALSA's default playback device by opening it and closing it at once.
 */
#include "sound/device.h"

#include "sound/port.h"

#include <alsa/asoundlib.h>

bool soundDeviceAvailable() {
  silenceAlsaErrors();
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return false;
  snd_pcm_close(pcm);
  return true;
}
