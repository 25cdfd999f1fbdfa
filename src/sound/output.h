// Sound output engine: a small port interface over the sound device.
//
// A PortConfig describes the wanted sample format and queue size, a SoundPort is opened from it,
// interleaved samples are written to the port, and the port reports what is still queued and how
// much more fits. Ports play through ALSA's default device; when ZENORA_USE_DIRECTSOUND is set
// (read once, at the first initialisation) and a PulseAudio server answers, through PulseAudio,
// whose client library is loaded at run time. Nothing here prints anything: failures are results.
#pragma once

#include <cstdint>
#include <memory>

#include "audiofile/af.h"  // the sample format codes a caller gives

// The 18-byte PCM wave format description.
struct WaveFormat {
  uint16_t formatTag = 1;
  uint16_t channels = 2;
  uint32_t framesPerSecond = 22050;
  uint32_t bytesPerSecond = 88200;
  uint16_t blockAlign = 4;
  uint16_t bitsPerSample = 16;
  uint16_t extraSize = 0;
};

struct PortConfig {
  uint32_t size = 20;
  uint32_t flags = 0x10000;
  uint32_t queueBytes = 100000;
  // Format of the samples the caller will write (SampleTwosComplement, SampleUnsigned, or 0
  // for unspecified); consumed by openPort.
  uint32_t sampleFormat = 0;
  std::unique_ptr<WaveFormat> format = std::make_unique<WaveFormat>();
};

struct SoundPort;

// Picks the device path (once) and readies it. False only when the PulseAudio library was
// requested, loaded, and lacks its entry points; a missing library or server falls back to ALSA.
bool initSoundOutput();
// False while a port is open; otherwise releases the PulseAudio connection.
bool shutdownSoundOutput();

PortConfig* newConfig();
int freeConfig(PortConfig* config);  // accepts null; returns 1
int configSampleFormat(
    const PortConfig* config);  // SampleUnsigned for 8 bits, else SampleTwosComplement
int setConfigSampleFormat(PortConfig* config, int format);
int configChannels(const PortConfig* config);
int setConfigChannels(PortConfig* config, int channels);
int configWidth(const PortConfig* config);          // 1, 2, 3 bytes; -1 otherwise
int setConfigWidth(PortConfig* config, int width);  // -1 for a width other than 1..3
long configQueueSize(const PortConfig* config);     // queue bytes / block align
// Queue bytes = n x the block align as it stands (recomputed only when a port is opened).
int setConfigQueueSize(PortConfig* config, long n);

// `device` and `mode` are not used. Null when no device could be opened.
SoundPort* openPort(const char* device, const char* mode, PortConfig* config);
int closePort(SoundPort* port);  // accepts null; discards what is still queued
// Queues `count` samples in the caller's format (8-bit bytes, 16-bit integers, or 32-bit
// integers holding 24-bit values when the config asked for 24 bits). 0, or -1 when the
// PulseAudio stream refuses the data.
int writeSamples(SoundPort* port, const void* buffer, long count);
// Drops what the port still holds, so that the next write is heard at once. 0, or -1 for a port
// without a device.
int flushPort(SoundPort* port);
// Frames played since the port opened or was last flushed; -1 for a port without a device.
long playedFrames(SoundPort* port);
// Samples written and not yet played.
long filledSamples(SoundPort* port);
// Room left: bytes on the ALSA path, samples on the PulseAudio path.
long fillableSamples(SoundPort* port);

// (parameter, value) pairs; the port argument is ignored. 0..3 pan and volume (PulseAudio
// path only), 4 reads 6, 7 the output rate of ports opened from now on.
int getParams(long port, long* pairs, long count);
int setParams(long port, const long* pairs, long count);
