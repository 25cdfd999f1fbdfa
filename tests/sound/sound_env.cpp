/*
 * Writes sound files by collecting their bytes in memory and saving them in one go, and runs
 * helper programs as child processes. Temporary folders go into one list for the whole process,
 * which a static object deletes at exit. The ALSA and PulseAudio setups work through environment
 * variables that stay set and that children inherit, so tests make them before opening a device.
 */
#include "sound_env.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace soundtest {

namespace {
// Must stay above cleanup: statics are destroyed in reverse order, so the list is still alive when
// the destructor of cleanup walks it.
std::vector<std::string> dirs;
struct Cleanup {
  ~Cleanup() {
    // With an error code remove_all reports failure instead of throwing, which in a destructor
    // would end the program.
    std::error_code ec;
    for (auto& d : dirs) fs::remove_all(d, ec);
  }
} cleanup;

// Appends the low bytes of v, at most four. For 0x1234 in two bytes the shifts are 8, 0 in
// big-endian order (12 34) and 0, 8 in little-endian order (34 12). Negative samples arrive as
// two's complement, so -1 gives FF FF.
void put(std::vector<uint8_t>& b, uint32_t v, int bytes, bool bigEndian) {
  for (int i = 0; i < bytes; ++i) {
    int shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
    b.push_back(static_cast<uint8_t>(v >> shift));
  }
}
void tag(std::vector<uint8_t>& b, const char* t) { b.insert(b.end(), t, t + 4); }

void save(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

pid_t spawn(const std::vector<std::string>& args, const char* outFile = nullptr) {
  std::vector<char*> argv;
  // The strings stay owned by args, which outlives the call; the array itself must end in a null
  // pointer.
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (outFile)
    posix_spawn_file_actions_addopen(&fa, 1, outFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  else
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

void stop(int& pid) {
  // Besides skipping a process that never started, this keeps kill from getting 0 or -1, which
  // would signal a whole group or every process within reach.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int st;
  // Allows 200 x 10 ms, about two seconds, for a clean end before SIGKILL. Either way waitpid
  // collects the child, and pid becomes -1 so that a second stop does nothing.
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, &st, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &st, 0);
  pid = -1;
}
}  // namespace

std::string tempDir() {
  // mkdtemp overwrites the six X's in place, so it needs a writable string.
  std::string tmpl = (fs::temp_directory_path() / "pixmo-sound-XXXXXX").string();
  std::string d = mkdtemp(tmpl.data());
  dirs.push_back(d);
  return d;
}

void useAlsaCapture(const std::string& capture, const std::string& slave) {
  std::string conf = tempDir() + "/asound.conf";
  std::ofstream out(conf);
  if (!slave.empty()) {
    out << "pcm.!default {\n  type file\n  slave.pcm \"" << slave << "\"\n  file \"" << capture
        << "\"\n  format \"raw\"\n}\n";
    // ALSA_CONFIG_PATH takes the place of the usual configuration, so the devices a slave may name
    // have to be defined here.
    out << "pcm.null { type null }\n";
    out << "pcm.pulse { type pulse }\n";
  }
  out.close();
  setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, just like an empty file.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeWave(const std::string& path, int channels, int rate, int bits,
               const std::vector<int32_t>& samples) {
  const int bytes = bits / 8;
  const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * bytes);
  std::vector<uint8_t> b;
  tag(b, "RIFF");
  // 36 is "WAVE" (4), the fmt chunk (8 + 16) and the data header (8). Three 8-bit mono samples
  // give 36 + 3 + 1 = 40: the pad byte counts here but not in the data chunk's own size.
  put(b, 36 + dataBytes + (dataBytes & 1), 4, false);
  tag(b, "WAVE");
  tag(b, "fmt ");
  put(b, 16, 4, false);
  put(b, 1, 2, false);
  put(b, channels, 2, false);
  put(b, rate, 4, false);
  put(b, rate * channels * bytes, 4, false);
  put(b, channels * bytes, 2, false);
  put(b, bits, 2, false);
  tag(b, "data");
  put(b, dataBytes, 4, false);
  for (int32_t s : samples) put(b, static_cast<uint32_t>(s), bytes, false);
  if (dataBytes & 1) b.push_back(0);
  save(path, b);
}

void writeAiff(const std::string& path, int channels, int rate, int bits,
               const std::vector<int32_t>& samples) {
  const int bytes = bits / 8;
  const uint32_t frames = static_cast<uint32_t>(samples.size() / channels);
  const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * bytes);
  std::vector<uint8_t> b;
  tag(b, "FORM");
  // "AIFF" (4), COMM (8 + 18), and the SSND header with its offset and block size (8 + 8).
  put(b, 4 + 26 + 16 + dataBytes + (dataBytes & 1), 4, true);
  tag(b, "AIFF");
  tag(b, "COMM");
  put(b, 18, 4, true);
  put(b, channels, 2, true);
  put(b, frames, 4, true);
  put(b, bits, 2, true);
  // Rate as an 80-bit extended number: exponent, then the integer shifted up to bit 63.
  int e = 0;
  while ((static_cast<uint64_t>(rate) >> (e + 1)) != 0) ++e;
  // e is the index of the highest set bit. For 44100 it is 15, so the exponent is 16398 (40 0E)
  // and the mantissa starts AC 44.
  put(b, 16383 + e, 2, true);
  uint64_t mant = static_cast<uint64_t>(rate) << (63 - e);
  put(b, static_cast<uint32_t>(mant >> 32), 4, true);
  put(b, static_cast<uint32_t>(mant), 4, true);
  tag(b, "SSND");
  put(b, 8 + dataBytes, 4, true);
  put(b, 0, 4, true);
  put(b, 0, 4, true);
  for (int32_t s : samples) put(b, static_cast<uint32_t>(s), bytes, true);
  if (dataBytes & 1) b.push_back(0);
  save(path, b);
}

void writeAifc(const std::string& path, int channels, int rate, const char* type,
               const std::vector<int32_t>& samples) {
  const uint32_t frames = static_cast<uint32_t>(samples.size() / channels);
  const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
  std::vector<uint8_t> b;
  tag(b, "FORM");
  // "AIFC" (4), FVER (8 + 4), COMM (8 + 24) and the SSND header (16). No pad is needed, since
  // 16-bit samples always fill an even number of bytes.
  put(b, 4 + 12 + 32 + 16 + dataBytes, 4, true);
  tag(b, "AIFC");
  tag(b, "FVER");
  put(b, 4, 4, true);
  put(b, 0xA2805140u, 4, true);
  tag(b, "COMM");
  put(b, 24, 4, true);
  put(b, channels, 2, true);
  put(b, frames, 4, true);
  put(b, 16, 2, true);
  int e = 0;
  while ((static_cast<uint64_t>(rate) >> (e + 1)) != 0) ++e;
  put(b, 16383 + e, 2, true);
  const uint64_t mant = static_cast<uint64_t>(rate) << (63 - e);
  put(b, static_cast<uint32_t>(mant >> 32), 4, true);
  put(b, static_cast<uint32_t>(mant), 4, true);
  tag(b, type);
  put(b, 0, 2, true);  // an empty name and its pad byte
  tag(b, "SSND");
  put(b, 8 + dataBytes, 4, true);
  put(b, 0, 4, true);
  put(b, 0, 4, true);
  for (int32_t s : samples) put(b, static_cast<uint32_t>(s), 2, true);
  save(path, b);
}

std::vector<uint8_t> le16(const std::vector<int32_t>& samples) {
  std::vector<uint8_t> b;
  for (int32_t s : samples) put(b, static_cast<uint32_t>(s), 2, false);
  return b;
}

PrivatePulse::PrivatePulse() {
  dir_ = tempDir();
  server_ = "unix:" + dir_ + "/sock";
  // The environment must be set before the spawn below, as the server and pactl take it over when
  // they start.
  setenv("PULSE_SERVER", server_.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  setenv("PULSE_RUNTIME_PATH", dir_.c_str(), 1);
  setenv("PULSE_STATE_PATH", dir_.c_str(), 1);
  std::string home = dir_ + "/home";
  fs::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  // Neither the server nor its clients may reach for a desktop session bus.
  unsetenv("DISPLAY");
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir_ + "/no-bus").c_str(), 1);
  // With -n the default script is skipped, so only the two modules named here are loaded; the idle
  // time of -1 keeps the server up without clients.
  pid_ = spawn({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "-n",
                "--use-pid-file=no", "--system=false",
                "--load=module-native-protocol-unix auth-anonymous=1 socket=" + dir_ + "/sock",
                "--load=module-null-sink sink_name=ci rate=44100 channels=2 norewinds=1"});
  if (pid_ <= 0) return;
  // Ready once the control tool gets an answer.
  for (int i = 0; i < 100; ++i) {
    pid_t p = spawn({"pactl", "info"});
    int st = 0;
    if (p > 0) waitpid(p, &st, 0);
    if (p > 0 && WIFEXITED(st) && WEXITSTATUS(st) == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // No answer after 100 tries: stop sets pid_ to -1, so running() tells the caller that the setup
  // failed.
  stop(pid_);
}

PrivatePulse::~PrivatePulse() {
  stopRecording();
  stop(pid_);
}

void PrivatePulse::startRecording(const std::string& path, int rate) {
  recorder_ = spawn({"parec", "-d", "ci.monitor", "--raw", "--format=s16le", "--channels=2",
                     "--rate=" + std::to_string(rate), "--latency-msec=20"},
                    path.c_str());
  // spawn returns before parec has connected, and sound played until then would be absent from the
  // recording.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// Returns once the recorder has ended, so the file no longer grows when a test reads it. The
// destructor may call this again without harm.
void PrivatePulse::stopRecording() { stop(recorder_); }

}  // namespace soundtest
