// ALSA path of the engine. Each port owns a PCM on the "default" device and one device thread:
// the thread pushes submitted blocks into the PCM with non-blocking writes and hands a block back
// (waveDone) once the device's delay shows its last frame has been played, so the port's queued
// byte count falls as the sound plays out.
#include "sound/port.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>

namespace {

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

struct Pending {
  WaveHeader* header;
  size_t offset;  // bytes already in the PCM
};

struct InFlight {
  WaveHeader* header;
  uint64_t endFrame;  // the block is played once the device has played this many frames
};

}  // namespace

void silenceAlsaErrors() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(quietAlsa); });
}

class AlsaDevice {
 public:
  AlsaDevice(SoundPort* port, snd_pcm_t* pcm, unsigned frameBytes)
      : port_(port), pcm_(pcm), frameBytes_(frameBytes) {
    thread_ = std::thread([this] { run(); });
  }

  void submit(WaveHeader* header) {
    {
      std::lock_guard lk(m_);
      submitted_.push_back(header);
    }
    cv_.notify_one();
  }

  // Drops what the PCM holds and everything submitted; returns once it is done, the PCM ready for
  // the next block.
  void flush() {
    std::unique_lock lk(m_);
    flushAsked_ = true;
    cv_.notify_one();
    flushedCv_.wait(lk, [&] { return !flushAsked_ || resetAsked_; });
  }

  uint64_t played() const { return played_.load(); }

  void reset() {
    {
      std::lock_guard lk(m_);
      resetAsked_ = true;
    }
    cv_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  ~AlsaDevice() {
    reset();
    snd_pcm_close(pcm_);
  }

 private:
  void run() {
    std::deque<Pending> writing;
    std::deque<InFlight> inFlight;
    uint64_t written = 0;  // frames pushed into the PCM since open
    for (;;) {
      {
        std::unique_lock lk(m_);
        if (!resetAsked_ && !flushAsked_ && submitted_.empty() && writing.empty() &&
            inFlight.empty())
          cv_.wait(lk, [&] { return resetAsked_ || flushAsked_ || !submitted_.empty(); });
        if (resetAsked_) break;
        if (flushAsked_) {
          lk.unlock();
          drop(writing, inFlight);
          written = 0;
          played_ = 0;
          snd_pcm_prepare(pcm_);
          lk.lock();
          flushAsked_ = false;
          flushedCv_.notify_all();
          continue;
        }
        for (WaveHeader* h : submitted_) writing.push_back({h, 0});
        submitted_.clear();
      }

      push(writing, inFlight, written);
      const uint64_t now = playedFrames(written);
      played_ = now;
      retire(inFlight, now);

      // Wake for new blocks at once; otherwise look again when a little sound has played.
      if (!writing.empty() || !inFlight.empty()) {
        std::unique_lock lk(m_);
        cv_.wait_for(lk, std::chrono::milliseconds(3),
                     [&] { return resetAsked_ || flushAsked_ || !submitted_.empty(); });
      }
    }
    drop(writing, inFlight);
    std::lock_guard lk(m_);
    flushAsked_ = false;
    flushedCv_.notify_all();
  }

  // Stops the PCM at once, discarding what it holds, and hands every block back.
  void drop(std::deque<Pending>& writing, std::deque<InFlight>& inFlight) {
    snd_pcm_drop(pcm_);
    std::deque<WaveHeader*> late;
    {
      std::lock_guard lk(m_);
      late.swap(submitted_);
    }
    for (auto& f : inFlight) waveDone(port_, f.header);
    for (auto& p : writing) waveDone(port_, p.header);
    for (WaveHeader* h : late) waveDone(port_, h);
    inFlight.clear();
    writing.clear();
  }

  void push(std::deque<Pending>& writing, std::deque<InFlight>& inFlight, uint64_t& written) {
    while (!writing.empty()) {
      Pending& p = writing.front();
      const size_t left = (p.header->data.size() - p.offset) / frameBytes_;
      snd_pcm_sframes_t r = left ? snd_pcm_writei(pcm_, p.header->data.data() + p.offset, left) : 0;
      if (r == -EAGAIN || (r == 0 && left > 0)) return;
      if (r < 0) {
        if (r == -EPIPE) {  // ran dry: everything written so far has been played
          retire(inFlight, written);
        }
        if (snd_pcm_recover(pcm_, static_cast<int>(r), 1) < 0) {
          // A device that cannot go on: give the block back unplayed rather than hang the port.
          waveDone(port_, p.header);
          writing.pop_front();
        }
        continue;
      }
      p.offset += static_cast<size_t>(r) * frameBytes_;
      written += static_cast<uint64_t>(r);
      if (p.offset + frameBytes_ > p.header->data.size()) {
        inFlight.push_back({p.header, written});
        writing.pop_front();
      }
    }
  }

  uint64_t playedFrames(uint64_t written) {
    // Some plugins still report a small delay once they have run dry: the state decides.
    const snd_pcm_state_t state = snd_pcm_state(pcm_);
    if (state == SND_PCM_STATE_XRUN || state == SND_PCM_STATE_SUSPENDED) {
      snd_pcm_recover(pcm_, state == SND_PCM_STATE_XRUN ? -EPIPE : -ESTRPIPE, 1);
      return written;
    }
    snd_pcm_sframes_t delay = 0;
    int err = snd_pcm_delay(pcm_, &delay);
    if (err == 0) {
      delay = std::clamp<snd_pcm_sframes_t>(delay, 0, static_cast<snd_pcm_sframes_t>(written));
      return written - static_cast<uint64_t>(delay);
    }
    if (err == -EPIPE || err == -ESTRPIPE) snd_pcm_recover(pcm_, err, 1);
    return written;  // stopped or broken: nothing more will come out of it
  }

  void retire(std::deque<InFlight>& inFlight, uint64_t played) {
    while (!inFlight.empty() && inFlight.front().endFrame <= played) {
      waveDone(port_, inFlight.front().header);
      inFlight.pop_front();
    }
  }

  SoundPort* port_;
  snd_pcm_t* pcm_;
  unsigned frameBytes_;
  std::mutex m_;
  std::condition_variable cv_;
  std::condition_variable flushedCv_;
  std::deque<WaveHeader*> submitted_;
  bool resetAsked_ = false;
  bool flushAsked_ = false;
  std::atomic<uint64_t> played_{0};  // frames the device has played since open or the last flush
  std::thread thread_;
};

AlsaDevice* alsaOpen(SoundPort* port) {
  silenceAlsaErrors();
  const WaveFormat& f = port->format;
  snd_pcm_format_t format;
  switch (f.bitsPerSample) {
    case 8:
      format = SND_PCM_FORMAT_U8;
      break;
    case 16:
      format = SND_PCM_FORMAT_S16_LE;
      break;
    default:
      return nullptr;
  }
  if (f.channels == 0 || f.framesPerSecond == 0 || f.blockAlign == 0) return nullptr;

  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return nullptr;

  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  unsigned rate = f.framesPerSecond;
  bool ok = snd_pcm_hw_params_any(pcm, hw) >= 0 &&
            snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
            snd_pcm_hw_params_set_format(pcm, hw, format) >= 0 &&
            snd_pcm_hw_params_set_channels(pcm, hw, f.channels) >= 0 &&
            snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr) >= 0;
  if (ok) {
    // Room in the device for the whole port queue (at least 0.1 s), in four periods. Best effort:
    // a device that insists on other sizes still plays.
    // In 64 bits: a rate times a frame size may not fit the format's own 32-bit field.
    const uint64_t bytesPerSecond = uint64_t(f.blockAlign) * f.framesPerSecond;
    uint64_t queueUs = static_cast<uint64_t>(port->queueSize) * 1000000 / bytesPerSecond;
    unsigned bufferUs = static_cast<unsigned>(std::clamp<uint64_t>(queueUs, 100000, 2000000));
    unsigned periodUs = bufferUs / 4;
    snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferUs, nullptr);
    snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodUs, nullptr);
    ok = snd_pcm_hw_params(pcm, hw) >= 0;
  }
  if (ok) {
    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(pcm, sw) >= 0) {
      snd_pcm_sw_params_set_start_threshold(pcm, sw, 1);  // start with the first block
      snd_pcm_sw_params(pcm, sw);
    }
    ok = snd_pcm_prepare(pcm) >= 0;
  }
  if (!ok) {
    snd_pcm_close(pcm);
    return nullptr;
  }
  return new AlsaDevice(port, pcm, f.blockAlign);
}

void alsaSubmit(AlsaDevice* device, WaveHeader* header) { device->submit(header); }
void alsaReset(AlsaDevice* device) { device->reset(); }
void alsaFlush(AlsaDevice* device) { device->flush(); }
uint64_t alsaPlayedFrames(const AlsaDevice* device) { return device->played(); }
void alsaClose(AlsaDevice* device) { delete device; }
