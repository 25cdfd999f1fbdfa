// The sound track: one sound file streamed to an output port by a worker thread, beside an
// animation, at a speed that follows the frame rate (rate / 24). One track per process.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sound/track_file.h"

struct AFfilehandle;
struct SoundPort;

// The file side of the track.
struct SoundTrack {
  AFfilehandle* file = nullptr;
  int fileFormat = 0;
  int sampleFormat = 0;    // SampleTwosComplement or SampleUnsigned
  int bytesPerSample = 0;  // 1, 2 or 3 in the file
  int channels = 0;        // 1, 2 or 4
  int rate = 0;            // frames per second, truncated
  int64_t frameCount = 0;
  int64_t currentFrame = 0;  // next file frame to read
};

// Used by the viewer. Nothing here prints; failures leave the animation silent.
void setSoundFileName(const char* name);  // kept up to 255 characters
void loadSoundTrack();                    // opens the file and its port; plays nothing yet
void reloadSoundAtSpeed(double speed);    // reload at a new speed; follow with restartSound
bool restartSound();                      // plays from the first frame
// Plays from the first frame after `seconds` of silence, so it starts with a picture that is
// due that much later.
bool restartSoundAfter(double seconds);
void stopSound();
void unloadSoundTrack();

double soundPosition();  // seconds played since the last restart
// Seconds of output the device has played since the last restart, on the device's own clock;
// negative while no run plays (none started yet, or it has played out).
double playedSeconds();
// The loaded track found a device to play on.
bool soundTrackHasPort();
bool isSoundPlaying();
double trackDuration();

// The steps the operations above are made of.
bool openTrackFile(SoundTrack& track, const char* name);
bool openTrackPort(SoundTrack& track);
void closeTrackPort(bool drain);
void seekTrackFrame(SoundTrack& track, int64_t frame);
long readResampled(SoundTrack& track, uint8_t* dest, long frames, double speed, long& consumed);
long fillTrackBlock(SoundTrack& track, uint8_t* dest, long frames, double speed);
long readNextBlock();
void prepareRange(int firstSecond, int lastSecond);
bool startPlayback();
void stopPlayback();
void setPlaySpeed(double speed);

// Process-wide playback state, readable for tests and the queries.
struct SoundPlayback {
  std::string fileName;
  std::unique_ptr<SoundTrack> track;
  SoundPort* port = nullptr;
  SoundTrack* portTrack = nullptr;  // the track the port was opened for
  int bytesPerSample = 0;
  int channels = 0;
  int rate = 0;
  std::vector<uint8_t> buffer;   // 4 x block bytes
  std::vector<uint8_t> scratch;  // file frames read ahead of a speed-up
  long framesPerBlock = 0;
  double speed = 1.0;
  std::atomic<int64_t> framesSent{0};
  long leadInFrames = 0;  // output frames of silence before the run's first frame
  int64_t endFrame = 0;
  long preReadFrames = 0;
  bool preRead = false;
  bool running = false;
  std::atomic<bool> stopRequested{true};
  std::thread worker;
  // Auto-reset event: the worker signals after queuing a block.
  std::mutex eventLock;
  std::condition_variable eventCv;
  bool eventSet = false;
};

const SoundPlayback& soundPlayback();
