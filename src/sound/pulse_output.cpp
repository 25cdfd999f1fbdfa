// PulseAudio path of the engine. The client library is never linked: its entry points are looked
// up in a library loaded at run time, so the program starts and plays through ALSA on machines
// without it. The headers only give the types.
//
// A port is one playback stream whose target length is the port's ring size; what is queued is
// that length minus what the server asks for. The server plays silence when a stream runs dry,
// so no stale sound can loop; a tail shorter than the prebuffer is started by a timer that fires
// 250 ms after the last write.
#include "sound/port.h"
#include "sound/runtime_library.h"

#include <pulse/pulseaudio.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// The types come from the PulseAudio headers through decltype, which never evaluates its operand,
// so naming a function here leaves no link-time reference. Each member also needs its bindOne line
// in pulseBind, or it stays null.
struct Api {
  decltype(&pa_threaded_mainloop_new) mainloopNew;
  decltype(&pa_threaded_mainloop_free) mainloopFree;
  decltype(&pa_threaded_mainloop_start) mainloopStart;
  decltype(&pa_threaded_mainloop_stop) mainloopStop;
  decltype(&pa_threaded_mainloop_lock) mainloopLock;
  decltype(&pa_threaded_mainloop_unlock) mainloopUnlock;
  decltype(&pa_threaded_mainloop_get_api) mainloopGetApi;
  decltype(&pa_context_new) contextNew;
  decltype(&pa_context_connect) contextConnect;
  decltype(&pa_context_get_state) contextGetState;
  decltype(&pa_context_disconnect) contextDisconnect;
  decltype(&pa_context_unref) contextUnref;
  decltype(&pa_context_set_sink_input_volume) contextSetSinkInputVolume;
  decltype(&pa_stream_new) streamNew;
  decltype(&pa_stream_connect_playback) streamConnectPlayback;
  decltype(&pa_stream_get_state) streamGetState;
  decltype(&pa_stream_writable_size) streamWritableSize;
  decltype(&pa_stream_write) streamWrite;
  decltype(&pa_stream_get_buffer_attr) streamGetBufferAttr;
  decltype(&pa_stream_trigger) streamTrigger;
  decltype(&pa_stream_flush) streamFlush;
  decltype(&pa_operation_get_state) operationGetState;
  decltype(&pa_stream_disconnect) streamDisconnect;
  decltype(&pa_stream_unref) streamUnref;
  decltype(&pa_stream_get_index) streamGetIndex;
  decltype(&pa_operation_unref) operationUnref;
  decltype(&pa_sw_volume_from_dB) volumeFromDb;
};

Api api;
bool bound = false;
pa_threaded_mainloop* mainloop = nullptr;
// Set only after the server has reported ready, so while it is non-null the mainloop exists and
// its thread has been started.
pa_context* context = nullptr;
int curVolume = 0;
int curPan = 0;

// Keeps the mainloop thread out while the calling thread uses PulseAudio objects. mainloop must
// stay valid for the whole scope, because the destructor unlocks through it.
struct Locked {
  Locked() { api.mainloopLock(mainloop); }
  ~Locked() { api.mainloopUnlock(mainloop); }
};

template <class F>
bool bindOne(const RuntimeLibrary& lib, F& fn, const char* name) {
  fn = reinterpret_cast<F>(lib.symbol(name));
  return fn != nullptr;
}

// Waits, with the mainloop lock held, until done() holds or the time is up.
template <class Pred>
bool waitFor(Pred done, int ms) {
  // The lock is given up for a millisecond per round because the mainloop thread needs it to take
  // in the server's answers; done() runs with it held. The lock is recursive, so a caller holding
  // it twice would keep that thread shut out and wait the full time for nothing.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    api.mainloopUnlock(mainloop);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    api.mainloopLock(mainloop);
  }
  return true;
}

// Builds one level per channel from curVolume and curPan. With volume -600 and pan 200, the left
// channel of a stereo stream gets (-600 - 200) / 100 = -8 dB and the right one -6 dB; pan -200
// swaps them. Other channel counts ignore the pan.
pa_cvolume volumeFor(unsigned channels) {
  pa_cvolume cv{};
  cv.channels = static_cast<uint8_t>(channels);
  for (unsigned c = 0; c < channels && c < PA_CHANNELS_MAX; ++c) {
    int att = 0;  // pan attenuates the side it leans away from
    if (channels == 2) att = c == 0 ? std::max(curPan, 0) : std::max(-curPan, 0);
    cv.values[c] = api.volumeFromDb((curVolume - att) / 100.0);
  }
  return cv;
}

}  // namespace

class PulseStream {
 public:
  pa_stream* stream = nullptr;
  pa_time_event* tailTimer = nullptr;
  uint32_t ring = 0;
  unsigned channels = 0;
  uint64_t written = 0;  // bytes written since the stream opened or was last flushed
};

namespace {
std::vector<PulseStream*> streams;

// Runs on the mainloop thread, which already holds the lock, and asks the server to play what it
// has even if that is below the prebuffer. Dropping the operation reference does not cancel the
// request.
void startTail(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
  auto* ps = static_cast<PulseStream*>(data);
  if (pa_operation* op = api.streamTrigger(ps->stream, nullptr, nullptr)) api.operationUnref(op);
}
}  // namespace

// Stops at the first entry point missing, which leaves bound false and the table partly filled;
// pulseConnect then refuses to run. The pointers lead into the library, so it has to stay loaded
// while they are in use.
bool pulseBind(const RuntimeLibrary& lib) {
  if (bound) return true;
  bound = bindOne(lib, api.mainloopNew, "pa_threaded_mainloop_new") &&
          bindOne(lib, api.mainloopFree, "pa_threaded_mainloop_free") &&
          bindOne(lib, api.mainloopStart, "pa_threaded_mainloop_start") &&
          bindOne(lib, api.mainloopStop, "pa_threaded_mainloop_stop") &&
          bindOne(lib, api.mainloopLock, "pa_threaded_mainloop_lock") &&
          bindOne(lib, api.mainloopUnlock, "pa_threaded_mainloop_unlock") &&
          bindOne(lib, api.mainloopGetApi, "pa_threaded_mainloop_get_api") &&
          bindOne(lib, api.contextNew, "pa_context_new") &&
          bindOne(lib, api.contextConnect, "pa_context_connect") &&
          bindOne(lib, api.contextGetState, "pa_context_get_state") &&
          bindOne(lib, api.contextDisconnect, "pa_context_disconnect") &&
          bindOne(lib, api.contextUnref, "pa_context_unref") &&
          bindOne(lib, api.contextSetSinkInputVolume, "pa_context_set_sink_input_volume") &&
          bindOne(lib, api.streamNew, "pa_stream_new") &&
          bindOne(lib, api.streamConnectPlayback, "pa_stream_connect_playback") &&
          bindOne(lib, api.streamGetState, "pa_stream_get_state") &&
          bindOne(lib, api.streamWritableSize, "pa_stream_writable_size") &&
          bindOne(lib, api.streamWrite, "pa_stream_write") &&
          bindOne(lib, api.streamGetBufferAttr, "pa_stream_get_buffer_attr") &&
          bindOne(lib, api.streamTrigger, "pa_stream_trigger") &&
          bindOne(lib, api.streamFlush, "pa_stream_flush") &&
          bindOne(lib, api.operationGetState, "pa_operation_get_state") &&
          bindOne(lib, api.streamDisconnect, "pa_stream_disconnect") &&
          bindOne(lib, api.streamUnref, "pa_stream_unref") &&
          bindOne(lib, api.streamGetIndex, "pa_stream_get_index") &&
          bindOne(lib, api.operationUnref, "pa_operation_unref") &&
          bindOne(lib, api.volumeFromDb, "pa_sw_volume_from_dB");
  return bound;
}

bool pulseConnected() { return context != nullptr; }

bool pulseConnect() {
  if (!bound) return false;
  if (context) return true;
  mainloop = api.mainloopNew();
  if (!mainloop) return false;
  pa_context* ctx = api.contextNew(api.mainloopGetApi(mainloop), "pixmo");
  bool ready = false;
  // PA_CONTEXT_NOAUTOSPAWN keeps the client from starting a server itself, so a machine without a
  // running one ends up in the cleanup below.
  if (ctx && api.contextConnect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
      api.mainloopStart(mainloop) >= 0) {
    Locked lk;
    // The wait ends on a failed or terminated state as well as on ready, so the second state check
    // is what tells success from failure.
    ready = waitFor(
                [&] {
                  pa_context_state_t st = api.contextGetState(ctx);
                  return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
                },
                3000) &&
            api.contextGetState(ctx) == PA_CONTEXT_READY;
  }
  if (ready) {
    context = ctx;
    return true;
  }
  // Stopping joins the mainloop thread, so the context can then be released without the lock.
  // Doing this inside the Locked scope would deadlock.
  api.mainloopStop(mainloop);
  if (ctx) {
    api.contextDisconnect(ctx);
    api.contextUnref(ctx);
  }
  api.mainloopFree(mainloop);
  mainloop = nullptr;
  return false;
}

void pulseDisconnect() {
  if (!context) return;
  {
    // The lock has to be released before the mainloop is stopped, as the thread being joined may
    // need it, and before it is freed, as the unlock goes through it.
    Locked lk;
    api.contextDisconnect(context);
    api.contextUnref(context);
    context = nullptr;
  }
  api.mainloopStop(mainloop);
  api.mainloopFree(mainloop);
  mainloop = nullptr;
}

PulseStream* pulseOpenStream(const WaveFormat& f, uint32_t ringBytes) {
  if (!context || f.channels == 0 || f.channels > PA_CHANNELS_MAX || f.blockAlign == 0)
    return nullptr;
  pa_sample_spec sample{};
  sample.format = f.bitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
  sample.rate = f.framesPerSecond;
  sample.channels = static_cast<uint8_t>(f.channels);

  // Rounds down to whole frames but never below one. In the default 22050 Hz 16-bit stereo format
  // a hundredth of a second is 882 bytes, which becomes 220 x 4 = 880.
  auto frames = [&](uint32_t bytes) {
    return std::max<uint32_t>(bytes / f.blockAlign, 1) * f.blockAlign;
  };
  ringBytes = frames(std::max<uint32_t>(ringBytes, f.blockAlign));
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = ringBytes;
  // Playback begins once this much is queued: a tenth of a second, or half the ring if that is
  // less. The default format gives 8820 bytes with a ring of 20000, but 5000 with a ring of 10000.
  attr.prebuf = std::min(frames(f.bytesPerSecond / 10), ringBytes / 2);  // at most one block
  attr.minreq = frames(f.bytesPerSecond / 100);
  attr.fragsize = static_cast<uint32_t>(-1);

  Locked lk;
  pa_stream* s = api.streamNew(context, "pixmo", &sample, nullptr);
  if (!s) return nullptr;
  pa_cvolume cv = volumeFor(f.channels);
  if (api.streamConnectPlayback(s, nullptr, &attr, PA_STREAM_NOFLAGS, &cv, nullptr) < 0) {
    api.streamUnref(s);
    return nullptr;
  }
  bool ready = waitFor(
                   [&] {
                     pa_stream_state_t st = api.streamGetState(s);
                     return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
                   },
                   3000) &&
               api.streamGetState(s) == PA_STREAM_READY;
  // The server's first request tells how much it takes; until then nothing seems to fit.
  if (ready) waitFor([&] { return api.streamWritableSize(s) > 0; }, 1000);
  if (!ready) {
    api.streamDisconnect(s);
    api.streamUnref(s);
    return nullptr;
  }
  auto* ps = new PulseStream;
  ps->stream = s;
  ps->channels = f.channels;
  // The server may grant another length than the one asked for. The queued amount is ring minus
  // the server's request, so ring has to be the server's figure; the requested length serves only
  // when none is reported.
  const pa_buffer_attr* granted = api.streamGetBufferAttr(s);
  ps->ring =
      granted && granted->tlength != static_cast<uint32_t>(-1) ? granted->tlength : ringBytes;
  streams.push_back(ps);
  return ps;
}

int pulseWrite(PulseStream* ps, const uint8_t* data, size_t bytes) {
  Locked lk;
  if (api.streamGetState(ps->stream) != PA_STREAM_READY) return -1;
  // With no free callback the library copies the data, so the caller may reuse its buffer on
  // return.
  if (api.streamWrite(ps->stream, data, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) return -1;
  ps->written += bytes;
  // Every write pushes the tail timer back; it only fires once the writer has stopped.
  timeval tv;
  gettimeofday(&tv, nullptr);
  // A timeval needs its microseconds below one million: 900000 + 250000 = 1150000 becomes one more
  // second and 150000.
  tv.tv_usec += 250000;
  if (tv.tv_usec >= 1000000) {
    tv.tv_sec += 1;
    tv.tv_usec -= 1000000;
  }
  pa_mainloop_api* ml = api.mainloopGetApi(mainloop);
  if (ps->tailTimer)
    ml->time_restart(ps->tailTimer, &tv);
  else
    ps->tailTimer = ml->time_new(ml, &tv, startTail, ps);
  return 0;
}

long pulseFilledBytes(PulseStream* ps) {
  Locked lk;
  if (api.streamGetState(ps->stream) != PA_STREAM_READY) return 0;
  size_t writable = api.streamWritableSize(ps->stream);
  // With a ring of 26460 and 8820 bytes asked for, 17640 are still queued. A request for the whole
  // ring or more means the stream has run dry; giving 0 there also keeps the unsigned subtraction
  // from wrapping.
  if (writable == static_cast<size_t>(-1) || writable >= ps->ring) return 0;
  return static_cast<long>(ps->ring - writable);
}

uint32_t pulseRingBytes(PulseStream* ps) { return ps->ring; }

long pulsePlayedBytes(PulseStream* ps) {
  const long filled = pulseFilledBytes(ps);
  Locked lk;
  return ps->written > static_cast<uint64_t>(filled) ? static_cast<long>(ps->written - filled) : 0;
}

void pulseFlush(PulseStream* ps) {
  Locked lk;
  if (api.streamGetState(ps->stream) != PA_STREAM_READY) return;
  pa_operation* op = api.streamFlush(ps->stream, nullptr, nullptr);
  if (!op) return;
  // Until the server has done it, what it asks for still counts the old queue.
  waitFor([&] { return api.operationGetState(op) != PA_OPERATION_RUNNING; }, 500);
  api.operationUnref(op);
  // Played bytes are worked out as written less queued, so the count restarts together with the
  // emptied queue.
  ps->written = 0;
}

void pulseCloseStream(PulseStream* ps) {
  {
    Locked lk;
    // The timer's callback would use ps and its stream, so the timer goes first, and under the
    // lock because it belongs to the mainloop thread.
    if (ps->tailTimer) api.mainloopGetApi(mainloop)->time_free(ps->tailTimer);
    api.streamDisconnect(ps->stream);
    api.streamUnref(ps->stream);
  }
  std::erase(streams, ps);
  delete ps;
}

void pulseSetVolume(int volume, int pan) {
  curVolume = volume;
  curPan = pan;
  // The values are stored before this check, so without a connection they still reach later
  // streams: pulseOpenStream applies them through volumeFor.
  if (!context) return;
  Locked lk;
  for (PulseStream* ps : streams) {
    pa_cvolume cv = volumeFor(ps->channels);
    if (pa_operation* op = api.contextSetSinkInputVolume(context, api.streamGetIndex(ps->stream),
                                                         &cv, nullptr, nullptr))
      api.operationUnref(op);
  }
}
