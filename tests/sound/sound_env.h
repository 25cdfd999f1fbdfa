// Test surroundings for sound: a private ALSA configuration whose default device records what is
// played into a file, sound files written byte by byte, and a private PulseAudio server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace soundtest {

// A fresh temporary folder, removed at exit.
std::string tempDir();

// Points ALSA_CONFIG_PATH at a configuration of our own whose default device is `slave`
// ("null" plays instantly, "pulse" at the pace of a PulseAudio server) recorded into `capture`
// as raw samples. An empty `slave` defines no default device at all.
void useAlsaCapture(const std::string& capture, const std::string& slave = "null");

std::vector<uint8_t> readFile(const std::string& path);

// WAVE file with integer samples of `bits` bits (8: unsigned bytes as given; 16, 24: signed,
// given as int32 values), interleaved.
void writeWave(const std::string& path, int channels, int rate, int bits,
               const std::vector<int32_t>& samples);
// AIFF file, signed samples, big-endian.
void writeAiff(const std::string& path, int channels, int rate, int bits,
               const std::vector<int32_t>& samples);

// AIFF-C file whose COMM names the coding `type` ("NONE", "ulaw", ...), with 16-bit samples
// stored big-endian as given.
void writeAifc(const std::string& path, int channels, int rate, const char* type,
               const std::vector<int32_t>& samples);

// 16-bit samples as little-endian bytes (what a 16-bit device receives).
std::vector<uint8_t> le16(const std::vector<int32_t>& samples);

// A private PulseAudio server with one null sink "ci"; stopped by the destructor.
class PrivatePulse {
 public:
  PrivatePulse();
  ~PrivatePulse();
  bool running() const { return pid_ > 0; }
  const std::string& server() const { return server_; }  // "unix:DIR/sock"
  // Records the sink's monitor, 16-bit stereo at `rate`, into `path` until stopRecording.
  void startRecording(const std::string& path, int rate);
  void stopRecording();

 private:
  int pid_ = -1;
  int recorder_ = -1;
  std::string dir_, server_;
};

}  // namespace soundtest
