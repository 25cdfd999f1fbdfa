// The engine's process-wide state, its configuration records and the port operations; the
// device work itself is in the ALSA and PulseAudio back-ends.
#include "sound/output.h"

#include "sound/port.h"
#include "sound/runtime_library.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Chooses between an ALSA and a PulseAudio path for the whole process, then opens, feeds, measures
// and closes ports on whichever was chosen. initSoundOutput settles the path in one shared
// SoundSystem, and openPort reads it to give a port either an ALSA device or a Pulse stream; the
// later port calls branch on which of the two is set. On the ALSA path a block travels from
// takeHeader through convertSamples to the device thread, and comes back through waveDone, which
// makes its header reusable. Volume and pan live in the shared state and can be changed only while
// the Pulse connection is up.
constexpr const char* kPulseLibrary = "libpulse.so.0";

struct SoundSystem {
  bool useWaveOut = true;
  bool firstInit = true;
  long outputRate = 22050;
  std::unique_ptr<RuntimeLibrary> library;
  // Stays set once a library has been passed in, so openPort can later call initDevice with null
  // and still keep the Pulse path.
  bool everHadLibrary = false;
  bool bound = false;       // the library's entry points have been looked up
  bool haveVolume = false;  // the PulseAudio connection carries volume and pan
  int volume = 0;           // hundredths of a decibel, -10000..0
  int pan = 0;              // hundredths of a decibel, -10000..10000
  // Raised only when openPort succeeds and lowered by closePort; shutdownSoundOutput refuses to
  // run while it is above zero.
  int openPorts = 0;
};

SoundSystem& sys() {
  static SoundSystem s;
  return s;
}

// Chooses the device path and readies PulseAudio when it is wanted. A missing server falls back
// to ALSA silently; a library without its entry points is a failure.
bool initDevice(RuntimeLibrary* library) {
  SoundSystem& s = sys();
  // The environment is consulted on the first call only. Without the variable useWaveOut stays
  // true and the Pulse code below is not reached.
  if (s.firstInit) {
    if (std::getenv("ZENORA_USE_DIRECTSOUND")) s.useWaveOut = false;
    s.firstInit = false;
  }
  if (library) s.everHadLibrary = true;
  if (!s.everHadLibrary) s.useWaveOut = true;
  if (s.haveVolume || s.useWaveOut) return true;

  if (!s.bound) {
    if (!s.library || !pulseBind(*s.library)) return false;
    s.bound = true;
  }
  if (!pulseConnected() && !pulseConnect()) {
    // The fallback lasts: with useWaveOut true, later calls return early and do not try the server
    // again.
    s.useWaveOut = true;
    return true;
  }
  s.haveVolume = true;
  // A new connection gets the stored levels, so settings made before a shutdown carry over to the
  // reconnect.
  pulseSetVolume(s.volume, s.pan);
  return true;
}

// Integer multiply-then-divide, rounded half away from zero.
long mulDiv(long a, long b, long c) {
  // The product is formed in long long before dividing. Adding or subtracting half of c rounds
  // either sign, for a positive c: 5000 * 255 / 10000 is 127.5 and gives 128, and -5000 gives
  // -128.
  long long p = static_cast<long long>(a) * b;
  long long q = (p >= 0 ? p + c / 2 : p - c / 2) / c;
  return static_cast<long>(q);
}

}  // namespace

bool soundOutputUsesPulse() { return !sys().useWaveOut; }

bool initSoundOutput() {
  SoundSystem& s = sys();
  // A loaded library is kept for the life of the process, so calling this again after a shutdown
  // reuses it and its bound entry points.
  if (!s.library) {
    auto lib = std::make_unique<RuntimeLibrary>(kPulseLibrary, 0);
    if (lib->isLoaded()) s.library = std::move(lib);
  }
  silenceAlsaErrors();
  return initDevice(s.library.get());
}

// Returns false and changes nothing while ports are open. Clearing haveVolume makes the next
// openPort on the Pulse path connect again.
bool shutdownSoundOutput() {
  SoundSystem& s = sys();
  if (s.openPorts > 0) return false;
  if (s.haveVolume || pulseConnected()) pulseDisconnect();
  s.haveVolume = false;
  return true;
}

// ---- configuration -------------------------------------------------------------------------

PortConfig* newConfig() { return new PortConfig(); }

int freeConfig(PortConfig* config) {
  delete config;
  return 1;
}

// Answers from the sample width, not from the value setConfigSampleFormat stored; that value is
// used only by openPort, to decide on 8-bit conversion.
int configSampleFormat(const PortConfig* c) {
  return c->format->bitsPerSample == 8 ? SampleUnsigned : SampleTwosComplement;
}

int setConfigSampleFormat(PortConfig* c, int format) {
  c->sampleFormat = static_cast<uint32_t>(format);
  return 0;
}

int configChannels(const PortConfig* c) { return c->format->channels; }

int setConfigChannels(PortConfig* c, int channels) {
  c->format->channels = static_cast<uint16_t>(channels);
  return 0;
}

int configWidth(const PortConfig* c) {
  switch (c->format->bitsPerSample) {
    case 8:
      return 1;
    case 16:
      return 2;
    case 24:
      return 3;
    default:
      return -1;
  }
}

// Width is in bytes per sample, 1 to 3; anything else returns -1 and leaves the config as it was.
int setConfigWidth(PortConfig* c, int width) {
  if (width < 1 || width > 3) return -1;
  c->format->bitsPerSample = static_cast<uint16_t>(width * 8);
  return 0;
}

long configQueueSize(const PortConfig* c) {
  return c->format->blockAlign ? static_cast<long>(c->queueBytes / c->format->blockAlign) : 0;
}

// Turns frames into bytes with the block size stored at this moment: 1000 frames at a blockAlign
// of 4 give 4000 bytes. The channel and width setters do not update blockAlign; openPort
// recalculates it.
int setConfigQueueSize(PortConfig* c, long n) {
  c->queueBytes = static_cast<uint32_t>(n * c->format->blockAlign);
  return 0;
}

// ---- ports ---------------------------------------------------------------------------------

SoundPort* openPort(const char* /*device*/, const char* /*mode*/, PortConfig* config) {
  if (!config) return nullptr;
  SoundSystem& s = sys();
  auto port = std::make_unique<SoundPort>();
  // Reconnects after a shutdown. The result shows in the shared state rather than the return
  // value: initDevice either sets haveVolume or may switch useWaveOut on, and both are tested
  // below.
  if (!s.haveVolume && !s.useWaveOut) initDevice(nullptr);

  const uint32_t sampleFormat = config->sampleFormat;
  config->sampleFormat = 0;
  // This is a reference into the caller's config, so the narrowing to 16 bits, the output rate and
  // the block size chosen here remain visible there after the call, as does the cleared
  // sampleFormat.
  WaveFormat& f = *config->format;
  if (f.bitsPerSample == 24) {
    port->narrow24 = true;
    f.bitsPerSample = 16;
  }
  f.framesPerSecond = static_cast<uint32_t>(s.outputRate);
  f.blockAlign = static_cast<uint16_t>(f.bitsPerSample * f.channels / 8);
  // The 32-bit field saturates; users of the byte rate compute it in 64 bits.
  f.bytesPerSecond = static_cast<uint32_t>(
      std::min<uint64_t>(uint64_t(f.blockAlign) * f.framesPerSecond, UINT32_MAX));

  if (s.useWaveOut) {
    // Format and queue size must be in place before alsaOpen, which reads both from the port to
    // set up the device.
    port->format = f;
    port->queueSize = config->queueBytes;
    port->device = alsaOpen(port.get());
    if (!port->device) return nullptr;
  } else {
    if (!s.haveVolume) return nullptr;
    port->stream = pulseOpenStream(f, config->queueBytes);
    if (!port->stream) return nullptr;
    port->format = f;
  }
  // 8-bit samples are unsigned with their midpoint at 0x80, while 16-bit samples rest at 0.
  port->silence = port->format.bitsPerSample == 8 ? 0x80 : 0;
  // Needed only when the caller declared a format other than unsigned for 8-bit samples, since the
  // ALSA device is opened as unsigned 8-bit.
  port->convert8 =
      sampleFormat != 0 && sampleFormat != SampleUnsigned && port->format.bitsPerSample == 8;
  ++s.openPorts;
  return port.release();
}

// The ALSA reset runs without port->lock held, because it joins the device thread, and that thread
// takes the lock in waveDone for each block it returns.
int closePort(SoundPort* port) {
  if (!port) return 0;
  if (port->device) {
    // The reset hands every queued block back; wait for the count to agree before closing.
    alsaReset(port->device);
    for (;;) {
      {
        std::lock_guard lk(port->lock);
        if (port->bytesQueued <= 0) break;
      }
      std::this_thread::yield();
    }
    alsaClose(port->device);
    port->device = nullptr;
    // The device holds raw pointers to these headers, so the pool is emptied only after the device
    // is gone.
    port->pool.clear();
  }
  if (port->stream) {
    // The guard's scope ends before the port is deleted below, so the mutex is released while it
    // still exists.
    std::lock_guard lk(port->lock);
    pulseCloseStream(port->stream);
    port->stream = nullptr;
  }
  --sys().openPorts;
  delete port;
  return 0;
}

// Count is in single samples, not frames, and out must have room for all of them at the port's
// width. 24-bit input arrives as one int32_t per sample and loses its low 8 bits: 0x123456 becomes
// 0x1234. Signed 8-bit input is shifted to unsigned: 0 becomes 0x80 and -128 becomes 0.
void convertSamples(const SoundPort& port, const void* in, long count, uint8_t* out) {
  if (port.narrow24) {
    const auto* src = static_cast<const int32_t*>(in);
    for (long i = 0; i < count; ++i) {
      auto v = static_cast<int16_t>(src[i] >> 8);
      std::memcpy(out + 2 * i, &v, 2);
    }
  } else if (port.convert8) {
    const auto* src = static_cast<const uint8_t*>(in);
    for (long i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(src[i] - 0x80);
  } else {
    std::memcpy(out, in, static_cast<size_t>(count) * port.format.bitsPerSample / 8);
  }
}

// Picks a free header in order of preference: one whose buffer already has the right size, one
// with no buffer yet, then the first free one, which is resized. If none is free the pool grows by
// ten. Headers are held by pointer, so growth does not move those the device thread is using.
WaveHeader* takeHeader(SoundPort* port, size_t bytes) {
  std::lock_guard lk(port->lock);
  auto& pool = port->pool;
  WaveHeader* taken = nullptr;
  size_t takenSlot = 0;
  WaveHeader* unused = nullptr;  // a header that never held a buffer
  size_t unusedSlot = 0;
  for (size_t i = 0; i < pool.size(); ++i) {
    WaveHeader* h = pool[i].get();
    if (h->state == WaveHeader::Played) {
      h->prepared = false;
      h->state = WaveHeader::Free;
    }
    if (h->state != WaveHeader::Free) continue;
    if (h->data.size() == bytes && bytes != 0) {
      taken = h;
      takenSlot = i;
      break;
    }
    if (h->data.empty()) {
      unused = h;
      unusedSlot = i;
    }
  }
  if (!taken && unused) {
    taken = unused;
    takenSlot = unusedSlot;
  }
  if (!taken) {
    for (size_t i = 0; i < pool.size(); ++i)
      if (pool[i]->state == WaveHeader::Free) {
        taken = pool[i].get();
        takenSlot = i;
        break;
      }
  }
  if (!taken) {
    takenSlot = pool.size();
    for (int i = 0; i < 10; ++i) pool.push_back(std::make_unique<WaveHeader>());
    taken = pool[takenSlot].get();
  }
  if (taken->data.size() != bytes) taken->data.assign(bytes, 0);
  // Marks the header as taken before the lock is released, so a second caller cannot pick it too.
  taken->state = static_cast<int>(takenSlot) + 1;
  return taken;
}

// Runs on the device thread. The buffer size subtracted equals what writeSamples added, because
// takeHeader sized the buffer to exactly that many bytes.
void waveDone(SoundPort* port, WaveHeader* header) {
  std::lock_guard lk(port->lock);
  port->bytesQueued -= static_cast<long>(header->data.size());
  header->state = WaveHeader::Played;
}

int writeSamples(SoundPort* port, const void* buffer, long count) {
  if (!port || !buffer || count <= 0 || port->format.channels == 0) return 0;
  const WaveFormat& f = port->format;
  // Count covers all channels together: 1000 samples of 16-bit stereo, with a blockAlign of 4,
  // make 2000 bytes.
  const size_t bytes = static_cast<size_t>(count) * f.blockAlign / f.channels;
  if (port->device) {
    WaveHeader* h = takeHeader(port, bytes);
    convertSamples(*port, buffer, count, h->data.data());
    {
      std::lock_guard lk(port->lock);
      // The count must rise before the block is submitted, as the device thread may finish it and
      // subtract its size straight away.
      port->bytesQueued += static_cast<long>(bytes);
      h->prepared = true;
    }
    alsaSubmit(port->device, h);
    return 0;
  }
  if (port->stream) {
    std::vector<uint8_t> out(bytes);
    convertSamples(*port, buffer, count, out.data());
    std::lock_guard lk(port->lock);
    const size_t ring = pulseRingBytes(port->stream);
    return pulseWrite(port->stream, out.data(), std::min(bytes, ring));
  }
  return 0;
}

int flushPort(SoundPort* port) {
  if (!port) return -1;
  if (port->device) {
    // Called without port->lock, since the flush waits for the device thread, which needs that
    // lock to return blocks.
    alsaFlush(port->device);  // every block comes back through waveDone
    return 0;
  }
  if (port->stream) {
    std::lock_guard lk(port->lock);
    pulseFlush(port->stream);
    return 0;
  }
  return -1;
}

long playedFrames(SoundPort* port) {
  if (!port || port->format.blockAlign == 0) return -1;
  if (port->device) return static_cast<long>(alsaPlayedFrames(port->device));
  if (port->stream) {
    std::lock_guard lk(port->lock);
    return pulsePlayedBytes(port->stream) / port->format.blockAlign;
  }
  return -1;
}

long filledSamples(SoundPort* port) {
  if (!port) return 0;
  std::lock_guard lk(port->lock);
  // Bytes become single samples over all channels: 4000 queued bytes at 16 bits are 2000 samples.
  if (port->device) return port->bytesQueued * 8 / port->format.bitsPerSample;
  if (port->stream) return pulseFilledBytes(port->stream) * 8 / port->format.bitsPerSample;
  return 0;
}

long fillableSamples(SoundPort* port) {
  if (!port) return 0;
  std::lock_guard lk(port->lock);
  if (port->device) return port->queueSize - port->bytesQueued;
  if (port->stream) {
    const long ringSamples =
        static_cast<long>(pulseRingBytes(port->stream)) * 8 / port->format.bitsPerSample;
    // A quarter second stays in reserve, but never more than half the ring: a small ring
    // (a mono track's) would otherwise never have room for a block.
    const long reserve = std::min<long>(port->format.framesPerSecond / 4, ringSamples / 2);
    const long room = ringSamples - reserve - filledSamples(port);
    // Sound already queued can reach into the reserve: a ring of 8000 samples with 4000 reserved
    // and 5000 filled gives -1000, reported as 0.
    return room > 0 ? room : 0;
  }
  return 0;
}

// ---- parameters ----------------------------------------------------------------------------

int getParams(long /*port*/, long* pairs, long count) {
  SoundSystem& s = sys();
  for (long i = 0; i + 1 < count; i += 2) {
    const long p = pairs[i];
    long& value = pairs[i + 1];
    if (p >= 0 && p <= 3 && !s.haveVolume) return 0;
    const long panRight = s.pan > 0 ? s.pan : 0;
    const long panLeft = s.pan < 0 ? s.pan : 0;
    switch (p) {
      case 0:
        value = mulDiv(panRight, 255, 10000);
        break;
      case 1:
        value = mulDiv(-panLeft, 255, 10000);
        break;
      case 2:
        // Panning right lowers this side: full volume with a pan of 5000 gives 128 here and 255
        // for parameter 3.
        value = mulDiv(s.volume + 10000 - panRight, 255, 10000);
        break;
      case 3:
        value = mulDiv(s.volume + 10000 + panLeft, 255, 10000);
        break;
      case 4:
        value = 6;
        break;
      case 7:
        value = s.outputRate;
        break;
      default:
        value = 0;
        break;
    }
  }
  return 1;
}

// Returns 0 on success and 1 on failure, the reverse of getParams. Pairs handled before a failure
// stay applied.
int setParams(long /*port*/, const long* pairs, long count) {
  SoundSystem& s = sys();
  for (long i = 0; i + 1 < count; i += 2) {
    const long p = pairs[i];
    const long value = pairs[i + 1];
    if (p >= 0 && p <= 3 && !s.haveVolume) return 1;
    switch (p) {
      case 0:
        // Parameters 0 and 1 write the same pan field with opposite signs, so the later pair in
        // the array decides.
        s.pan = static_cast<int>(std::clamp(mulDiv(value, 10000, 255), -10000L, 10000L));
        break;
      case 1:
        s.pan = static_cast<int>(std::clamp(-mulDiv(value, 10000, 255), -10000L, 10000L));
        break;
      case 2:
      case 3:
        // Both parameters set the one shared volume: 255 maps to 0, 0 to -10000, and 127 to -5020.
        s.volume = static_cast<int>(std::clamp(mulDiv(value, 10000, 255) - 10000, -10000L, 0L));
        break;
      case 7:
        // Takes effect for ports opened afterwards; an open port keeps the rate copied into its
        // format.
        s.outputRate = value;
        break;
      default:
        break;
    }
    if (p >= 0 && p <= 3) pulseSetVolume(s.volume, s.pan);
  }
  return 0;
}
