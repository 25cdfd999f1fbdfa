// The formats renders come in, played from the first frame: pixmo's first pass through 1920x1080
// sequences of OpenEXR (half, zip), PNG (8 and 16 bits), TIFF (LZW) and JPEG against
// `mpv --vo=x11 mf://` on the same files, at -r 24 and unthrottled (-r 300), free and on two
// cores (`taskset -c 0,1`, converters and all); then a 2048x1556 native RLE sequence's first
// pass against its own process's cached pass. Rates come from presented frames: pixmo's
// PIXMO_PRESENT_LOG, and for mpv a script of its own that notes the time of every frame shown.
// The two sides run in turns, their order swapped every round; figures are medians [min..max].
// mpv is installed with apt-get when missing; when it cannot be, its side is skipped, said so.
// Usage: bench_sequences [rounds] [frames] [format ...]   (exr png8 png16 tiff jpeg rle)
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "rounds.h"
#include "xvfb_session.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
bench::Targets gTargets;
// Long enough for memory a process gave back to go back to the host (about two seconds).
constexpr int kColdPauseSeconds = 5;

struct Format {
  const char* key;
  const char* label;
  const char* ext;
  const char* oiioOutput;  // oiiotool's output options for it
};
const Format kFormats[] = {
    {"exr", "OpenEXR half zip", "exr", "--compression zip -o:type=half"},
    {"png8", "PNG 8-bit", "png", "-o:type=uint8"},
    {"png16", "PNG 16-bit", "png", "-o:type=uint16"},
    {"tiff", "TIFF LZW", "tif", "--compression lzw -o:type=uint8"},
    {"jpeg", "JPEG", "jpg", "--ch R,G,B --compression jpeg:90 -o:type=uint8"},
};

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// mpv on PATH, installed through apt-get when missing (as root, else with sudo that asks for no
// password); false when it cannot be had.
bool HaveMpv() {
  if (!FindProgram("mpv").empty()) return true;
  std::printf("mpv is missing: installing it with apt-get\n");
  std::fflush(stdout);
  const char* install = geteuid() == 0
                            ? "DEBIAN_FRONTEND=noninteractive apt-get install -y -q mpv > /dev/null"
                            : "sudo -n env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "
                              "mpv > /dev/null";
  if (std::system(install) != 0) return false;
  return !FindProgram("mpv").empty();
}

// Writes `frames` render-like 1920x1080 frames in every format asked for below `dir`, named
// KEY/f.0001.EXT ... (orbs moving with the frame number, with a matte).
bool MakeFrames(const fs::path& dir, int frames, const std::vector<const Format*>& formats) {
  const std::string bin = ExecutableFolder();
  std::string outputs;
  for (const Format* f : formats) {
    fs::create_directories(dir / f->key);
    // Double quotes: the frame number $n is the shell's.
    outputs += std::string(" ") + f->oiioOutput + " \"" + (dir / f->key / "f.").string() + "$n." +
               f->ext + "\"";
  }
  const std::string script = (dir / "make.sh").string();
  std::ofstream(script) << "set -e\nn=$(printf %04d \"$1\")\n"
                        << Quote(bin + "samplegen") << " -p orbs -W 1920 -H 1080 -f \"$1\" | "
                        << Quote(bin + "morphix") << " -t tif " << Quote((dir / "src.").string())
                        << "$n.tif\n"
                        << "oiiotool " << Quote((dir / "src.").string()) << "$n.tif" << outputs
                        << "\nrm " << Quote((dir / "src.").string()) << "$n.tif\n";
  const std::string cmd = "seq 1 " + std::to_string(frames) + " | xargs -P 8 -n 1 sh " +
                          Quote(script) + " > " + Quote((dir / "make.log").string()) + " 2>&1";
  if (std::system(cmd.c_str()) != 0) return false;
  for (const Format* f : formats)
    if (!fs::exists(dir / f->key / (std::string("f.0001.") + f->ext))) return false;
  return true;
}

// Starts argv (under taskset -c 0,1 when `twoCores`) with `env` added, output dropped.
pid_t Start(std::vector<std::string> argv, bool twoCores, const std::vector<std::string>& env) {
  if (twoCores) argv.insert(argv.begin(), {"taskset", "-c", "0,1"});
  const pid_t pid = fork();
  if (pid == 0) {
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

size_t Lines(const std::string& path) {
  std::ifstream in(path);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// pixmo playing `pattern` at `rate` until it has presented `presents` frames (or gives up);
// the times of its presents in seconds.
std::vector<double> PixmoPresents(const fs::path& dir, const std::string& pattern, int rate,
                                  size_t presents, bool twoCores) {
  const std::string log = (dir / "pixmo-presents.log").string();
  fs::remove(log);
  const pid_t pid = Start({ExecutableFolder() + "pixmo", "-r", std::to_string(rate), pattern},
                          twoCores, {"PIXMO_PRESENT_LOG=" + log, "HOME=" + dir.string()});
  const double limit = 60.0 + 4.0 * double(presents) / rate;
  const auto t0 = Clock::now();
  while (Lines(log) < presents &&
         std::chrono::duration<double>(Clock::now() - t0).count() < limit &&
         waitpid(pid, nullptr, WNOHANG) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  std::vector<double> times;
  std::ifstream in(log);
  for (long long us; in >> us;) times.push_back(double(us) / 1e6);
  return times;
}

// Frames per second between present `from` and present `to`; 0 when the log ends before.
double Rate(const std::vector<double>& t, size_t from, size_t to) {
  if (to >= t.size() || to <= from || t[to] <= t[from]) return 0;
  return double(to - from) / (t[to] - t[from]);
}

// pixmo's first pass: from its second present (the first frame is shown before playback
// starts) to its last frame.
double PixmoFirstPass(const fs::path& dir, const std::string& pattern, int rate, int frames,
                      bool twoCores) {
  return Rate(PixmoPresents(dir, pattern, rate, size_t(frames), twoCores), 1, size_t(frames) - 1);
}

// mpv showing the files once at `rate`, every frame (no dropping); frames per second from the
// times its script noted for each frame shown, from the second to the last.
double MpvPass(const fs::path& dir, const std::vector<std::string>& files, int rate,
               bool twoCores) {
  const std::string list = (dir / "mpv-list.txt").string();
  {
    std::ofstream out(list);
    for (const std::string& f : files) out << f << "\n";
  }
  const std::string script = (dir / "mpv-presents.lua").string();
  std::ofstream(script)
      << "local out = io.open(os.getenv('MPV_PRESENT_LOG'), 'w')\n"
         "mp.observe_property('time-pos', 'number', function(_, p)\n"
         "  if p then out:write(string.format('%.6f %.6f\\n', mp.get_time(), p)); out:flush() end\n"
         "end)\n";
  const std::string log = (dir / "mpv-presents.log").string();
  fs::remove(log);
  const pid_t pid =
      Start({"mpv", "--no-config", "--vo=x11", "--no-audio", "--framedrop=no", "--hwdec=no",
             "--mf-fps=" + std::to_string(rate), "--script=" + script, "mf://@" + list},
            twoCores, {"MPV_PRESENT_LOG=" + log, "HOME=" + dir.string()});
  const double limit = 60.0 + 4.0 * double(files.size()) / rate;
  const auto t0 = Clock::now();
  while (waitpid(pid, nullptr, WNOHANG) == 0) {
    if (std::chrono::duration<double>(Clock::now() - t0).count() > limit) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Notes may be merged when frames come fast: the positions noted, not the count of notes,
  // say how far it got.
  std::ifstream in(log);
  double t, position, firstT = 0, lastT = 0;
  long firstN = -1, lastN = -1;
  while (in >> t >> position) {
    const long n = std::lround(position * rate);  // the frame shown: mf frames are 1/rate apart
    if (n < 1) continue;
    if (firstN < 0) firstN = n, firstT = t;
    lastN = n, lastT = t;
  }
  if (firstN < 0 || lastN <= firstN || lastT <= firstT) return 0;
  return double(lastN - firstN) / (lastT - firstT);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int frames = argc > 2 ? std::max(10, std::atoi(argv[2])) : 100;
  // In the table's order whatever the order asked: oiiotool writes them one after the other
  // from one picture, JPEG's dropping of the matte last.
  auto asked = [&](const char* key) {
    if (argc <= 3) return true;
    for (int i = 3; i < argc; ++i)
      if (std::strcmp(argv[i], key) == 0) return true;
    return false;
  };
  std::vector<const Format*> formats;
  for (const Format& f : kFormats)
    if (asked(f.key)) formats.push_back(&f);
  const bool rle = asked("rle");

  char tmpl[] = "/tmp/pixmo-bench-sequences-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  const bool mpv = !formats.empty() && HaveMpv();
  if (!formats.empty() && !mpv)
    std::printf("mpv cannot be installed: its side is skipped, pixmo's rates alone follow\n");
  if (!formats.empty() && FindProgram("oiiotool").empty()) {
    std::printf("oiiotool is missing (openimageio-tools): no foreign frames to play\n");
    formats.clear();
  }
  if (!formats.empty() && !MakeFrames(dir, frames, formats)) {
    std::printf("making the frames failed: see %s\n", (dir / "make.log").c_str());
    return 1;
  }
  XvfbSession xvfb("2304x1700x24");
  if (!xvfb.ok()) {
    std::fprintf(stderr, "bench_sequences: cannot start Xvfb\n");
    fs::remove_all(dir);
    return 1;
  }
  std::printf("bench_sequences: %d frames, %d rounds, load average %s\n", frames, rounds,
              bench::LoadText().c_str());

  for (const bool twoCores : {false, true}) {
    const char* cores = twoCores ? "taskset -c 0,1" : "free";
    for (const Format* f : formats) {
      std::vector<std::string> files;
      char name[32];
      for (int i = 1; i <= frames; ++i) {
        std::snprintf(name, sizeof name, "f.%04d.", i);
        files.push_back((dir / f->key / name).string() + f->ext);
      }
      const std::string pattern = (dir / f->key / "f.####.").string() + f->ext;
      for (const int rate : {24, 300}) {
        bench::Spread ours, peer, ratio;
        for (int r = 0; r < rounds; ++r) {
          double a = 0, b = 0;
          for (int side = 0; side < 2; ++side) {
            if ((side == 0) == (r % 2 == 0))
              a = PixmoFirstPass(dir, pattern, rate, frames, twoCores);
            else if (mpv)
              b = MpvPass(dir, files, rate, twoCores);
          }
          if (a > 0) ours.add(a);
          if (b > 0) peer.add(b);
          if (a > 0 && b > 0) ratio.add(a / b);
        }
        const double target = rate == 24 ? 0.95 : 0.5;
        const std::string what =
            std::string(f->label) + " -r " + std::to_string(rate) + " " + cores + ": pixmo / mpv";
        std::printf("%-17s -r %3d %-14s pixmo first pass %s, mpv %s, pixmo/mpv %s %s\n", f->label,
                    rate, cores, ours.text(" f/s").c_str(), peer.text(" f/s").c_str(),
                    ratio.text().c_str(),
                    mpv ? gTargets.Check(what, ratio.median(), ">=", target).c_str()
                        : "(no mpv: not compared)");
        std::fflush(stdout);
      }
    }
    if (rle) {
      // The native format: each first pass against the cached pass of its own process.
      const fs::path rleDir = dir / "rle";
      if (!fs::exists(rleDir)) {
        fs::create_directories(rleDir);
        const std::string cmd = Quote(ExecutableFolder() + "samplegen") +
                                " -p orbs -c 1 -W 2048 -H 1556 -o " +
                                Quote((rleDir / "shot.@").string()) + " -n 1 " +
                                std::to_string(frames) + " > /dev/null";
        if (std::system(cmd.c_str()) != 0) std::printf("samplegen failed\n");
      }
      // Memory a process gives back is handed on to the host a few seconds later, and memory
      // new to the machine costs several times more to touch first: a round after a pause
      // starts as a user's first pass does; one right after another process's exit gets the
      // memory that process had (shown, not held to the target).
      struct Kind {
        const char* label;
        bool pause;
        bench::Spread first, cached, ratio;
      } kinds[] = {{"after a pause", true, {}, {}, {}}, {"back to back", false, {}, {}, {}}};
      for (int r = 0; r < rounds; ++r)
        for (Kind& k : kinds) {
          if (k.pause) std::this_thread::sleep_for(std::chrono::seconds(kColdPauseSeconds));
          const std::vector<double> t = PixmoPresents(dir, (rleDir / "shot.").string(), 300,
                                                      size_t(2 * frames + 1), twoCores);
          const double a = Rate(t, 1, size_t(frames) - 1);
          const double b = Rate(t, size_t(frames) + 1, size_t(2 * frames) - 1);
          if (a > 0) k.first.add(a);
          if (b > 0) k.cached.add(b);
          if (a > 0 && b > 0) k.ratio.add(a / b);
        }
      const double target = twoCores ? 0.85 : 0.9;
      for (Kind& k : kinds) {
        std::printf(
            "2048x1556 RLE     -r 300 %-14s %-13s first pass %s, cached pass %s, first/cached "
            "%s %s\n",
            cores, k.label, k.first.text(" f/s").c_str(), k.cached.text(" f/s").c_str(),
            k.ratio.text().c_str(),
            k.pause ? gTargets
                          .Check(std::string("2048x1556 RLE ") + cores + ": first / cached pass",
                                 k.ratio.median(), ">=", target)
                          .c_str()
                    : "(not a target)");
      }
      std::fflush(stdout);
    }
  }
  std::printf("load average at end: %s\n", bench::LoadText().c_str());
  fs::remove_all(dir);
  gTargets.Verdict("bench_sequences");
  return 0;
}
