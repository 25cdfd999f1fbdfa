/*
 * Plays a sound file by having a worker thread read blocks of frames, resampled to the play speed,
 * and write them to an output port. One shared playback record holds the port, the block buffer,
 * the frame counters and the stop flag. A run needs prepareRange first, which stops the old
 * worker, empties the port, seeks and reads the first block ahead; startPlayback then starts the
 * worker on that block. stopPlayback joins the worker and discards the block, so a new run has to
 * be prepared again. Positions come from the frames sent less what the port still holds.
 */
#include "sound/track.h"

#include <cerrno>
#include <cstdio>

#include "audiofile/af.h"
#include "sound/output.h"
#include "sound/track_file.h"

#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

SoundPlayback& state() {
  static SoundPlayback s;
  return s;
}

// Samples of 24 bits are held in 32-bit integers, so a stereo frame of them takes 8 bytes in
// memory, not 6.
int memoryBytes(int bytesPerSample) { return bytesPerSample == 3 ? 4 : bytesPerSample; }

void signalEvent(SoundPlayback& s) {
  {
    std::lock_guard lk(s.eventLock);
    s.eventSet = true;
  }
  s.eventCv.notify_all();
}

bool waitEvent(SoundPlayback& s, std::chrono::milliseconds timeout) {
  std::unique_lock lk(s.eventLock);
  // The flag makes a signal sent before the wait count too, and clearing it afterwards uses that
  // signal up.
  bool got = s.eventCv.wait_for(lk, timeout, [&] { return s.eventSet; });
  s.eventSet = false;
  return got;
}

void releaseTrackFile(SoundTrack& t) {
  if (t.file) AFclosefile(t.file);
  t = SoundTrack{};
}

// PIXMO_SOUND_STALL_MS=N holds the worker back for N ms once per process, a second into a run,
// as a busy machine would: the device runs dry and the sound falls behind its schedule.
long stallOnceMs() {
  static long ms = [] {
    const char* v = std::getenv("PIXMO_SOUND_STALL_MS");
    return v && *v ? std::max(0L, std::strtol(v, nullptr, 10)) : 0L;
  }();
  return ms;
}
std::atomic<bool> stalled{false};

void worker() {
  SoundPlayback& s = state();
  long silence = s.leadInFrames;
  while (!s.stopRequested) {
    if (stallOnceMs() > 0 && s.framesSent >= s.rate && !stalled.exchange(true))
      std::this_thread::sleep_for(std::chrono::milliseconds(stallOnceMs()));
    while (fillableSamples(s.port) / s.channels < s.framesPerBlock) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (s.stopRequested) goto leave;
    }
    if (silence > 0) {
      // The silence goes out in pieces of at most one block and is not added to framesSent, which
      // counts track frames only; playedSeconds adds leadInFrames for it.
      const long n = std::min(silence, s.framesPerBlock);
      // In the caller's format: unsigned 8-bit samples rest at 0x80, all others at 0.
      const int zero =
          s.bytesPerSample == 1 && s.portTrack->sampleFormat == SampleUnsigned ? 0x80 : 0;
      std::vector<uint8_t> quiet(
          static_cast<size_t>(n) * s.channels * memoryBytes(s.bytesPerSample),
          static_cast<uint8_t>(zero));
      if (writeSamples(s.port, quiet.data(), s.channels * n) != 0) break;
      silence -= n;
      signalEvent(s);
      continue;
    }
    long frames;
    if (s.preRead) {
      // prepareRange has left this block in s.buffer, so it must be written before readNextBlock
      // overwrites it.
      frames = s.preReadFrames;
      s.preRead = false;
    } else {
      frames = readNextBlock();
      if (s.stopRequested) break;
    }
    bool done = false;
    if (frames > 0) {
      if (writeSamples(s.port, s.buffer.data(), s.channels * frames) != 0) done = true;
      s.framesSent += frames;
    }
    // A short block, or the -1 given at the end of the track, ends the run just as reaching
    // endFrame does.
    if (frames < s.framesPerBlock || s.framesSent >= s.endFrame) done = true;
    signalEvent(s);
    if (done) break;
  }
leave:
  // Also set when the run ends by itself: playedSeconds reads it as "nothing more will be sent".
  // The signal releases a startPlayback that is still waiting.
  s.stopRequested = true;
  signalEvent(s);
}

// Above every normal thread, below the sound server's own real-time threads. Best effort: without
// the privilege the worker simply runs at normal priority.
void raisePriority(std::thread& t) {
  sched_param sp{};
  sp.sched_priority = sched_get_priority_min(SCHED_RR);
  pthread_setschedparam(t.native_handle(), SCHED_RR, &sp);
}

}  // namespace

const SoundPlayback& soundPlayback() { return state(); }

// ---- file side -----------------------------------------------------------------------------

namespace {
void quietHook(int, const char*) {}
}  // namespace

bool openTrackFile(SoundTrack& track, const char* name) {
  if (!initSoundOutput() || !name || !notARegularFile(name).empty() ||
      !frameLayoutProblem(name).empty())
    return false;
  // Why a file is refused is trackFileProblem's to say; what the library reports of a file it
  // opens all the same (a streamed WAVE's size) is no error of the track.
  const AFerrorhook before = AFseterrorhook(quietHook);
  AFfilehandle* h = AFopenfile(name, "r", nullptr);
  AFseterrorhook(before);
  if (!h) return false;
  TrackFileFacts f;
  if (!inspectTrackFile(h, f).empty()) {
    AFclosefile(h);
    return false;
  }
  // Only now is the old file let go, so a refused file leaves the track as it was. From here the
  // track owns h.
  releaseTrackFile(track);
  track.file = h;
  track.fileFormat = f.fileFormat;
  track.sampleFormat = f.sampleFormat;
  track.bytesPerSample = f.bytes;
  track.channels = f.channels;
  track.rate = static_cast<int>(f.rate);
  track.frameCount = f.frames;
  track.currentFrame = 0;
  return true;
}

void seekTrackFrame(SoundTrack& track, int64_t frame) {
  if (!track.file || frame == track.currentFrame) return;
  if (frame <= 0)
    AFseekframe(track.file, DEFAULT_TRACK_ID, 0);
  else if (frame < track.frameCount)
    AFseekframe(track.file, DEFAULT_TRACK_ID, frame);
  // A frame at or past the end moves nothing in the file but is still recorded, so fillTrackBlock
  // then finds no frames available and returns -1.
  track.currentFrame = frame;
}

// Reads n * speed file frames and repeats or skips frames to make n. At speed 2, 1000 frames need
// 2000, more than dest is sized for, so they go through scratch. At speed 0.5 the 500 read sit at
// the front of dest and are spread from the end backwards, so no source frame is overwritten
// before its use.
long readResampled(SoundTrack& track, uint8_t* dest, long n, double speed, long& consumed) {
  const size_t frameBytes = static_cast<size_t>(track.channels) * memoryBytes(track.bytesPerSample);
  const long need = static_cast<long>(n * speed);
  consumed = 0;
  if (std::fabs(speed - 1.0) <= 1e-10) {
    consumed = AFreadframes(track.file, DEFAULT_TRACK_ID, dest, static_cast<int>(need));
    return consumed;
  }
  uint8_t* src = dest;
  if (speed > 1.0) {
    auto& scratch = state().scratch;
    scratch.resize(static_cast<size_t>(need) * frameBytes);
    src = scratch.data();
  }
  const long got =
      need > 0 ? AFreadframes(track.file, DEFAULT_TRACK_ID, src, static_cast<int>(need)) : 0;
  consumed = got;
  if (got <= 0) return -1;
  // A full read gives n directly, because dividing back can lose a frame: 5 frames at speed 1.5
  // need 7, and 7 / 1.5 truncates to 4.
  const long produced = got == need ? n : static_cast<long>(got / speed);
  // Nearest earlier frame; never one beyond those just read.
  auto from = [&](long i) { return std::min(static_cast<long>(i * speed), got - 1); };
  if (speed < 1.0) {
    for (long i = produced - 1; i >= 0; --i)  // backwards: expands in place
      std::memmove(dest + i * frameBytes, dest + from(i) * frameBytes, frameBytes);
  } else {
    for (long i = 0; i < produced; ++i)
      std::memcpy(dest + i * frameBytes, src + from(i) * frameBytes, frameBytes);
  }
  return produced;
}

long fillTrackBlock(SoundTrack& track, uint8_t* dest, long n, double speed) {
  if (!track.file) return 0;
  // Counted in output frames: 3000 file frames left at speed 2 make 1500. currentFrame below
  // advances by file frames instead.
  const long available = static_cast<long>((track.frameCount - track.currentFrame) / speed);
  if (available <= 0) return -1;
  n = std::min(n, available);
  long consumed = 0;
  long produced = readResampled(track, dest, n, speed, consumed);
  if (consumed > 0) track.currentFrame += consumed;
  return produced;
}

long readNextBlock() {
  SoundPlayback& s = state();
  if (!s.portTrack) return 0;
  long n = s.framesPerBlock;
  if (s.endFrame - s.framesSent < n) n = static_cast<long>(s.endFrame - s.framesSent);
  return fillTrackBlock(*s.portTrack, s.buffer.data(), n, s.speed);
}

// ---- port side -----------------------------------------------------------------------------

bool openTrackPort(SoundTrack& track) {
  if (!initSoundOutput() || !track.file) return false;
  SoundPlayback& s = state();
  PortConfig* config = newConfig();
  long rateParam[2] = {7, track.rate};
  setParams(-1, rateParam, 2);
  bool ok = setConfigWidth(config, track.bytesPerSample) == 0 &&
            setConfigChannels(config, track.channels) == 0 &&
            setConfigSampleFormat(config, track.sampleFormat) == 0;
  // Samples over all channels for 150 ms: 22050 Hz stereo gives 44100 * 3 / 20 = 6615, within the
  // limits below.
  long q = static_cast<long>(track.rate) * track.channels * 3 / 20;
  q = track.channels == 1 ? std::clamp(q, 1019L, 262139L) : std::clamp(q, 510L, 131069L);
  ok = ok && setConfigQueueSize(config, q) == 0;
  if (!ok) {
    freeConfig(config);
    return false;
  }
  closeTrackPort(false);
  s.port = openPort("audio", "w", config);
  if (s.port) {
    s.bytesPerSample = track.bytesPerSample;
    s.channels = track.channels;
    s.rate = track.rate;
    s.portTrack = &track;
    const long b = (q * 2 / 3) * track.bytesPerSample;
    // A block is two thirds of q: 4410 samples, or 2205 stereo frames, for q = 6615. Four times b
    // leaves room for 24-bit samples, which b counts as 3 bytes but which take 4.
    s.buffer.assign(static_cast<size_t>(4 * b), 0);
    s.framesPerBlock = (b & ~3L) / (track.channels * track.bytesPerSample);
  }
  freeConfig(config);
  return s.port != nullptr;
}

void closeTrackPort(bool drain) {
  SoundPlayback& s = state();
  if (!s.port) return;
  stopPlayback();
  if (drain) {
    long last = filledSamples(s.port);
    int unchanged = 0;
    // Gives up after 251 polls without progress, so a stuck device cannot hang the close. That is
    // just longer than the 250 ms after which the PulseAudio path starts a short tail.
    while (last > 0 && unchanged < 251) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      long now = filledSamples(s.port);
      unchanged = now == last ? unchanged + 1 : 0;
      last = now;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  closePort(s.port);
  s.port = nullptr;
  s.buffer.clear();
  s.buffer.shrink_to_fit();
  s.portTrack = nullptr;
}

// ---- playback ------------------------------------------------------------------------------

void prepareRange(int firstSecond, int lastSecond) {
  SoundPlayback& s = state();
  if (!s.portTrack || !s.portTrack->file || !s.port) return;
  stopPlayback();
  // What the port still holds belongs to the last run: heard now, it would put this one late.
  flushPort(s.port);
  // The flush restarted the port's count of played frames, so the count of sent frames restarts
  // with it.
  s.framesSent = 0;
  s.leadInFrames = 0;
  s.endFrame = 0;
  s.preReadFrames = 0;
  s.preRead = false;
  const int64_t first = static_cast<int64_t>(s.rate) * firstSecond;
  const int64_t last = static_cast<int64_t>(s.rate) * lastSecond;
  if (first < last) {
    seekTrackFrame(*s.portTrack, first);
    if (s.portTrack->currentFrame < s.portTrack->frameCount) {
      // Counted in output frames, like framesSent: 10 seconds at 22050 Hz and speed 2 end after
      // 220500 / 2 = 110250.
      s.endFrame = static_cast<int64_t>((last - first) / s.speed);
      s.preReadFrames = readNextBlock();
    }
  }
}

bool startPlayback() {
  SoundPlayback& s = state();
  if (!s.portTrack || !s.portTrack->file || !s.port) return false;
  // If a run was still marked as running, this also clears preReadFrames, and the check below
  // returns false: a second start without a new prepareRange ends the sound. After prepareRange it
  // does nothing and the block survives.
  stopPlayback();
  if (s.preReadFrames <= 0) return false;
  s.preRead = true;
  s.running = true;
  s.stopRequested = false;
  {
    std::lock_guard lk(s.eventLock);
    s.eventSet = false;
  }
  try {
    s.worker = std::thread(worker);
  } catch (const std::system_error&) {
    s.running = false;
    s.stopRequested = true;
    return false;
  }
  raisePriority(s.worker);
  waitEvent(s, std::chrono::milliseconds(1000));
  std::this_thread::yield();
  return true;
}

void stopPlayback() {
  SoundPlayback& s = state();
  // running stays true after the worker has ended by itself, so its thread is still joined here;
  // assigning a new thread over a joinable one would terminate the program.
  if (!s.running) return;
  s.running = false;
  s.stopRequested = true;
  if (s.worker.joinable()) s.worker.join();
  s.preReadFrames = 0;
}

void setPlaySpeed(double speed) {
  if (speed > 1e-10) state().speed = speed;
}

// ---- the viewer's operations ---------------------------------------------------------------

void setSoundFileName(const char* name) {
  state().fileName = name ? std::string(name).substr(0, 255) : std::string();
}

void loadSoundTrack() {
  SoundPlayback& s = state();
  if (s.fileName.empty()) return;
  // The old track goes completely, its file included, before the new one is read.
  closeTrackPort(false);
  if (s.track) releaseTrackFile(*s.track);
  s.track = std::make_unique<SoundTrack>();
  if (openTrackFile(*s.track, s.fileName.c_str())) openTrackPort(*s.track);
}

void unloadSoundTrack() {
  SoundPlayback& s = state();
  closeTrackPort(false);
  if (s.track) releaseTrackFile(*s.track);
  s.track.reset();
}

void reloadSoundAtSpeed(double speed) {
  unloadSoundTrack();
  loadSoundTrack();
  setPlaySpeed(speed);
  startPlayback();
}

bool restartSound() { return restartSoundAfter(0.0); }

bool restartSoundAfter(double seconds) {
  prepareRange(0, 10000);
  SoundPlayback& s = state();
  // Must follow prepareRange, which sets leadInFrames to 0. A delay of 1.5 seconds at 22050 Hz
  // gives 33075 frames; values outside 0 to 10 give none.
  if (seconds > 0.0 && seconds < 10.0) s.leadInFrames = std::lround(seconds * s.rate);
  return startPlayback();
}

void stopSound() { stopPlayback(); }

double soundPosition() {
  SoundPlayback& s = state();
  if (!s.port || s.framesSent == 0 || s.rate <= 0) return 0.0;
  // With 44100 frames sent and 13230 stereo samples queued, 44100 - 6615 = 37485 frames have been
  // heard: 1.7 seconds at 22050 Hz, or 3.4 seconds of the track at speed 2.
  const double frames = static_cast<double>(s.framesSent) - filledSamples(s.port) / s.channels;
  return frames > 0 ? frames / s.rate * s.speed : 0.0;  // not below 0 in the silence first
}

double playedSeconds() {
  SoundPlayback& s = state();
  if (!s.port || s.rate <= 0) return -1.0;
  const int64_t sent = s.framesSent + s.leadInFrames;  // the silence first is played too
  if (sent == 0) return -1.0;
  const long played = playedFrames(s.port);
  // Once the worker has ended, the time is still reported until the port has played all that was
  // sent; then the result is -1.
  if (played < 0 || (s.stopRequested && played >= sent)) return -1.0;
  return static_cast<double>(std::min<int64_t>(played, sent)) / s.rate;
}

bool soundTrackHasPort() { return state().port != nullptr; }

bool isSoundPlaying() { return filledSamples(state().port) > 0; }

double trackDuration() {
  SoundPlayback& s = state();
  if (!s.track || !s.track->file || s.track->rate <= 0) return 0.0;
  return static_cast<double>(s.track->frameCount) / s.track->rate;
}
