// The port record and the two device back-ends behind it; shared by the engine, its back-ends and
// their tests.
#pragma once

#include "sound/output.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

class RuntimeLibrary;

// One block handed to the ALSA path. The buffer's size is the block length.
struct WaveHeader {
  enum : int { Free = 0, Played = -1 };  // > 0: in use, slot index + 1
  std::vector<uint8_t> data;
  int state = Free;
  bool prepared = false;
};

class AlsaDevice;
class PulseStream;

struct SoundPort {
  // Guards the counters and the pool against the device thread; recursive so a holder may
  // nest writes.
  std::recursive_mutex lock;
  PulseStream* stream = nullptr;  // PulseAudio path
  AlsaDevice* device = nullptr;   // ALSA path
  long bytesQueued = 0;           // written and not yet returned by the device
  long queueSize = 0;             // bytes, from the config
  std::vector<std::unique_ptr<WaveHeader>> pool;
  WaveFormat format;
  bool convert8 = false;  // caller writes signed 8-bit samples; the device wants unsigned
  bool narrow24 = false;  // caller writes 24-bit values in 32-bit integers; the device gets 16
  uint8_t silence = 0;
};

// Converts `count` caller samples into device samples at `out` (count x device bytes).
void convertSamples(const SoundPort& port, const void* in, long count, uint8_t* out);

// Called by the ALSA device thread when a block has been played (or discarded on reset).
void waveDone(SoundPort* port, WaveHeader* header);

// Takes a header whose buffer holds exactly `bytes` bytes from the pool, under the port lock.
WaveHeader* takeHeader(SoundPort* port, size_t bytes);

// True when the engine sends ports through PulseAudio.
bool soundOutputUsesPulse();

// ALSA back-end: one device thread per port feeds the PCM and returns played blocks.
AlsaDevice* alsaOpen(SoundPort* port);
void alsaSubmit(AlsaDevice* device, WaveHeader* header);
// Drops everything queued; every submitted header comes back through waveDone.
void alsaReset(AlsaDevice* device);
void alsaClose(AlsaDevice* device);
// Drops what the PCM holds (every submitted header comes back) and readies it for the next block.
void alsaFlush(AlsaDevice* device);
// Frames the PCM has played since it opened or was last flushed.
uint64_t alsaPlayedFrames(const AlsaDevice* device);
// Keeps alsa-lib's own error prints off standard error.
void silenceAlsaErrors();

// PulseAudio back-end, reached only through the entry points of a run-time loaded library.
bool pulseBind(const RuntimeLibrary& library);  // false when an entry point is missing
bool pulseConnect();                            // true when a server answered
bool pulseConnected();
void pulseDisconnect();
PulseStream* pulseOpenStream(const WaveFormat& format, uint32_t ringBytes);
int pulseWrite(PulseStream* stream, const uint8_t* data, size_t bytes);
long pulseFilledBytes(PulseStream* stream);
uint32_t pulseRingBytes(PulseStream* stream);
void pulseCloseStream(PulseStream* stream);
// Drops what the server still holds of the stream; returns once the server has done it.
void pulseFlush(PulseStream* stream);
// Bytes of the stream played since it opened or was last flushed.
long pulsePlayedBytes(PulseStream* stream);
// Volume and pan in hundredths of a decibel, applied to every stream, open or future.
void pulseSetVolume(int volume, int pan);
