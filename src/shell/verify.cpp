#include "shell/verify.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "imagefile/coverage.h"
#include "imagefile/reader.h"
#include "platform/process.h"
#include "shell/frames.h"
#include "shell/identify.h"
#include "shell/json_output.h"
#include "shell/loader.h"
#include "shell/options.h"
#include "viewer/read_ahead.h"
#include "viewer/sequence_setup.h"

namespace {

std::string ErrorText(int code) {
  char buffer[IFF_ERROR_TEXT_SIZE];
  return iffErrorText(code, buffer);
}

std::string Rect(const TileRect& r) {
  char text[64];
  std::snprintf(text, sizeof text, "%d,%d-%d,%d", r.x1, r.y1, r.x2, r.y2);
  return text;
}

std::string SizeText(const ImageInfo& info) {
  char text[64];
  std::snprintf(text, sizeof text, "%ux%u, %u channel%s", info.width, info.height,
                unsigned(info.channels), info.channels == 1 ? "" : "s");
  return text;
}

bool MatteFromCoverage(const FrameCheck& c) {
  for (const auto& [chunk, text] : c.texts)
    if (chunk == "ANNO" && text == IMG_MATTE_FROM_COVERAGE_NOTE) return true;
  return false;
}

// A converted frame whose data covers the whole picture has no matte where its neighbours,
// whose data covers less, have one for what they leave: the channel sets are the same.
bool SameBut(const FrameCheck& withMatte, const FrameCheck& without) {
  return (withMatte.info.flags & IMG_MATTE) && !(without.info.flags & IMG_MATTE) &&
         withMatte.info.channels == without.info.channels + 1 && MatteFromCoverage(withMatte);
}

// Compares a readable frame with its group's first readable frame.
void Compare(FrameCheck& check, const FrameRef& first, const FrameCheck& reference) {
  const ImageInfo& a = check.info;
  const ImageInfo& b = reference.info;
  if (a.width == b.width && a.height == b.height &&
      (a.channels == b.channels || SameBut(check, reference) || SameBut(reference, check)))
    return;
  check.status = FrameStatus::Different;
  check.firstFrame = first.file;
  check.firstInfo = b;
}

// A name that the search finds as something no frame can be: a FIFO or device (opening one
// would wait for a writer, or read forever) or an empty file (a render that never wrote).
bool RefusedBeforeOpening(const std::string& name, FrameCheck& c) {
  for (const std::string& prefix : gSearchPrefixes.entry) {
    struct stat st;
    if (stat((prefix + name).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (!S_ISREG(st.st_mode)) {
      c.status = FrameStatus::Unreadable;
      c.errorText = "not a regular file";
      return true;
    }
    if (st.st_size == 0) {
      c.status = FrameStatus::Truncated;
      c.errorText = "empty file";
      return true;
    }
    // A sound file is no image: said so, not in an image reader's words.
    unsigned char head[12];
    size_t n = 0;
    if (FILE* f = std::fopen((prefix + name).c_str(), "rb")) {
      n = std::fread(head, 1, sizeof head, f);
      std::fclose(f);
    }
    if (const char* sound = SoundFormatOf(head, n)) {
      c.status = FrameStatus::Unreadable;
      c.errorText = std::string("a sound file (") + sound + "), not an image";
      return true;
    }
    return false;
  }
  return false;
}

// One frame checked in a process of its own, so that a frame which brings the checker down is
// reported instead of ending the run.
FrameCheck CheckAlone(const FrameRef& frame, int wait) {
  int fds[2];
  if (pipe(fds) != 0) return CheckFrame(frame, wait);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return CheckFrame(frame, wait);
  }
  if (pid == 0) {
    close(fds[0]);
    const std::string line = FrameCheckToJsonLine(0, CheckFrame(frame, wait)) + "\n";
    for (size_t done = 0; done < line.size();) {
      const ssize_t n = write(fds[1], line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += size_t(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, size_t(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  size_t index;
  FrameCheck check;
  if (FrameCheckFromJsonLine(text.substr(0, text.find('\n')), &index, &check)) return check;
  check = FrameCheck{};
  check.status = FrameStatus::Unreadable;
  check.errorText = WIFSIGNALED(status) ? std::string("checking it ended with signal ") +
                                              std::to_string(WTERMSIG(status)) + " (" +
                                              strsignal(WTERMSIG(status)) + ")"
                                        : std::string("checking it failed");
  return check;
}

// The text chunks of the frame, as the description would show them.
struct TextChunks final : DescriptionObserver {
  std::vector<std::pair<std::string, std::string>> found;
  void header(const ImageInfo&) override {}
  void text(int32_t id, const std::string& text) override {
    std::string name;
    for (int i = 0; i < 4; ++i) name += char(iffIdChar(id, i) & 0x7F);
    found.emplace_back(name, text);
  }
  void sound(const SoundFormat&, const std::string&) override {}
  void depthRange(float, float) override {}
  void icon(int, int) override {}
  void block(const IffFile&) override {}
};

// --verify -w --watch: when frames not yet written stop being waited for (0: they are not).
std::chrono::steady_clock::time_point gWatchUntil;
bool gWatching = false;

FileStamp FrameStamp(const std::string& name) {
  for (const std::string& prefix : gSearchPrefixes.entry)
    if (const FileStamp s = StampOf(prefix + name); s.size >= 0) return s;
  return FileStamp{};
}

// A frame not on disk yet is waited for until the watch ends; once it comes it counts as
// written when it has looked the same twice, a tenth of a second apart (the reader's -w
// patience does the rest). A frame there from the start is checked at once.
FrameCheck CheckWhenWritten(const FrameRef& frame, int wait) {
  if (gWatching && frame.form == 1 && FrameStamp(frame.file).size < 0) {
    FileStamp last;
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const FileStamp now = FrameStamp(frame.file);
      if ((now.size > 0 && now == last) || std::chrono::steady_clock::now() >= gWatchUntil) break;
      last = now;
    }
  }
  return CheckFrame(frame, wait);
}

bool Readable(const FrameCheck& c) {
  return c.headerRead && (c.status == FrameStatus::Ok || c.status == FrameStatus::Damaged);
}

// Runs the frames of indices worker, worker + workers, ... and writes one JSON line per frame
// (its index and result) to `fd`.
void RunWorker(const std::vector<FrameRef>& frames, int wait, size_t worker, size_t workers,
               int fd) {
  FILE* out = fdopen(fd, "w");
  if (!out) _exit(1);
  for (size_t i = worker; i < frames.size(); i += workers) {
    std::string line = FrameCheckToJsonLine(i, CheckWhenWritten(frames[i], wait));
    std::fputs(line.c_str(), out);
    std::fputc('\n', out);
    std::fflush(out);
  }
  std::fclose(out);
}

// Results in any order from any source, handed on in frame order and compared on the way.
class InOrder {
 public:
  InOrder(const std::vector<FrameRef>& frames,
          const std::function<void(size_t, const FrameCheck&)>& done)
      : frames_(frames), done_(done) {}
  void put(size_t index, FrameCheck check) {
    pending_.emplace(index, std::move(check));
    for (auto it = pending_.find(next_); it != pending_.end(); it = pending_.find(next_)) {
      FrameCheck c = std::move(it->second);
      pending_.erase(it);
      const FrameRef& f = frames_[next_];
      auto ref = firstOfGroup_.find(f.group);
      if (Readable(c)) {
        if (ref == firstOfGroup_.end())
          firstOfGroup_.emplace(f.group, std::make_pair(next_, c));
        else
          Compare(c, frames_[ref->second.first], ref->second.second);
      }
      done_(next_, c);
      ++next_;
    }
  }
  size_t handed() const { return next_; }

 private:
  const std::vector<FrameRef>& frames_;
  const std::function<void(size_t, const FrameCheck&)>& done_;
  std::map<size_t, FrameCheck> pending_;
  std::map<int, std::pair<size_t, FrameCheck>> firstOfGroup_;
  size_t next_ = 0;
};

}  // namespace

const char* FrameStatusWord(FrameStatus status) {
  static const char* const words[kFrameStatusCount] = {"ok",        "missing", "unreadable",
                                                       "truncated", "damaged", "different"};
  return words[int(status)];
}

FrameCheck CheckFrame(const FrameRef& frame, int wait) {
  FrameCheck c;
  if (RefusedBeforeOpening(frame.file, c)) return c;
  errno = 0;
  gLoader.streamIsPipe = 0;
  FILE* stream = OpenImageFile(frame.file);
  if (!stream) {
    const int e = errno ? errno : ENOENT;
    c.status = e == ENOENT ? FrameStatus::Missing : FrameStatus::Unreadable;
    c.errorText = std::strerror(e);
    return c;
  }
  const bool native = !gLoader.streamIsPipe;  // else a converter's output
  // A reader of its own: full size, no lookups, nothing of the viewer's picture touched.
  ImageReader reader;
  TextChunks texts;
  reader.settings.observer = &texts;
  const int r = imgReadImage(&reader, stream, frame.file.c_str(), frame.form, wait);
  const bool atEnd = std::feof(stream) != 0;
  const int closed = CloseStream(stream);
  // Converters exit with 3 for a file that ends before its pixels do.
  const bool convertedEarly = !native && WIFEXITED(closed) && WEXITSTATUS(closed) == 3;
  // A converter that failed says why on its standard error: that is the frame's reason.
  const std::string converterSaid = native ? std::string() : LastCommandErrors();
  gLoader.converterStream = nullptr;
  c.headerRead = reader.headerSeen;
  if (c.headerRead) c.info = reader.image.info;
  c.damagedTiles = reader.image.damagedTileCount;
  c.damaged = std::move(reader.image.damagedTiles);
  c.texts = std::move(texts.found);
  if (r != 0) {
    c.error = r;
    c.errorText =
        converterSaid.empty() ? ErrorText(r) : converterSaid.substr(0, converterSaid.find('\n'));
    // Data that stops early (a renderer that died, a copy cut short) is truncated; a file
    // that is no image at all, or one a converter could not read, is unreadable.
    const bool early =
        r == IFF_INCOMPLETE || r == IFF_PARTIAL || (native && atEnd) || convertedEarly;
    c.status = convertedEarly || (early && r != IFF_NOT_IFF) ? FrameStatus::Truncated
                                                             : FrameStatus::Unreadable;
    return c;
  }
  // The tiles placed are known when the header announced few enough to list.
  if (native && reader.picture.keepTileList && reader.image.info.channels > 0) {
    const TileCoverage cover =
        imgTileCoverage(reader.image.info.width, reader.image.info.height, reader.picture.tileList);
    c.uncovered = cover.uncovered;
    c.uncoveredCount = uint32_t(cover.uncoveredCount);
    c.outside = cover.outside;
    c.outsideCount = uint32_t(cover.outsideCount);
  }
  const bool whole = c.uncoveredCount == 0 && c.outsideCount == 0;
  c.status = c.damagedTiles || !whole ? FrameStatus::Damaged : FrameStatus::Ok;
  return c;
}

void CheckFrames(const std::vector<FrameRef>& frames, int wait, int workers,
                 const std::function<void(size_t index, const FrameCheck& check)>& done) {
  InOrder order(frames, done);
  if (workers > int(frames.size())) workers = int(frames.size());
  if (workers <= 1) {
    for (size_t i = 0; i < frames.size(); ++i) order.put(i, CheckWhenWritten(frames[i], wait));
    return;
  }
  // The reader is one per process: frames go to worker processes, each with its own reader,
  // and come back as JSON lines. Nothing of ours is buffered when they are made.
  std::fflush(nullptr);
  struct Worker {
    pid_t pid = -1;
    int fd = -1;
    std::string partial;
  };
  std::vector<Worker> pool;
  for (int w = 0; w < workers; ++w) {
    int fds[2];
    if (pipe(fds) != 0) break;
    pid_t pid = fork();
    if (pid < 0) {
      close(fds[0]);
      close(fds[1]);
      break;
    }
    if (pid == 0) {
      close(fds[0]);
      for (const Worker& earlier : pool) close(earlier.fd);
      RunWorker(frames, wait, size_t(w), size_t(workers), fds[1]);
      _exit(0);
    }
    close(fds[1]);
    pool.push_back({pid, fds[0], {}});
  }
  if (pool.size() < size_t(workers)) {
    // Could not start them all: the lost share is checked here, after the others.
    workers = int(pool.size());
  }
  std::vector<bool> received(frames.size(), false);
  for (size_t open = pool.size(); open > 0;) {
    std::vector<pollfd> fds;
    for (const Worker& w : pool)
      if (w.fd >= 0) fds.push_back({w.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (Worker& w : pool) {
      if (w.fd < 0) continue;
      auto it = std::find_if(fds.begin(), fds.end(), [&](const pollfd& p) { return p.fd == w.fd; });
      if (it == fds.end() || !(it->revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      ssize_t n = read(w.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(w.fd);
        w.fd = -1;
        --open;
        continue;
      }
      w.partial.append(buffer, size_t(n));
      for (size_t end; (end = w.partial.find('\n')) != std::string::npos;) {
        size_t index;
        FrameCheck check;
        if (FrameCheckFromJsonLine(w.partial.substr(0, end), &index, &check) &&
            index < frames.size() && !received[index]) {
          received[index] = true;
          order.put(index, std::move(check));
        }
        w.partial.erase(0, end + 1);
      }
    }
  }
  for (Worker& w : pool) {
    if (w.fd >= 0) close(w.fd);
    int status;
    while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {}
  }
  // A worker that died (or was never started) left frames behind: each is checked again on its
  // own, so the one that ended the worker is named and the others still get their result.
  for (size_t i = 0; i < frames.size(); ++i)
    if (!received[i]) order.put(i, CheckAlone(frames[i], wait));
}

std::string FrameLine(const FrameRef& frame, const FrameCheck& c) {
  std::string line = frame.file + ": " + FrameStatusWord(c.status);
  switch (c.status) {
    case FrameStatus::Ok:
    case FrameStatus::Missing:
      break;
    case FrameStatus::Unreadable:
    case FrameStatus::Truncated:
      line += ": " + c.errorText;
      break;
    case FrameStatus::Damaged: {
      // "N tiles at ...", "uncovered ...", "N tiles outside the WxH picture at ...", by "; ".
      const auto list = [&](const std::vector<TileRect>& rects, uint32_t count) {
        const char* separator = " ";
        for (const TileRect& r : rects) {
          line += separator + Rect(r);
          separator = ", ";
        }
        if (rects.size() < count) line += ", ...";
      };
      const char* part = ": ";
      if (c.damagedTiles) {
        line += part + std::to_string(c.damagedTiles) +
                (c.damagedTiles == 1 ? " tile at" : " tiles at");
        list(c.damaged, c.damagedTiles);
        part = "; ";
      }
      if (c.uncoveredCount) {
        line += part + std::string("uncovered");
        list(c.uncovered, c.uncoveredCount);
        part = "; ";
      }
      if (c.outsideCount) {
        line += part + std::to_string(c.outsideCount) + (c.outsideCount == 1 ? " tile" : " tiles") +
                " outside the " + std::to_string(c.info.width) + "x" +
                std::to_string(c.info.height) + " picture at";
        list(c.outside, c.outsideCount);
      }
      break;
    }
    case FrameStatus::Different:
      line += ": " + SizeText(c.info) + " against " + SizeText(c.firstInfo) + " of " + c.firstFrame;
      break;
  }
  return line;
}

void VerifySummary::add(const FrameRef& frame, const FrameCheck& check) {
  ++frames;
  byStatus[int(check.status)].push_back(frame.label);
}

std::string VerifySummary::line() const {
  std::string s = std::to_string(frames) + (frames == 1 ? " frame:" : " frames:");
  const char* separator = " ";
  for (int k = 0; k < kFrameStatusCount; ++k) {
    const auto& labels = byStatus[k];
    if (labels.empty() && k != int(FrameStatus::Ok)) continue;
    s += separator + std::to_string(labels.size()) + " " + FrameStatusWord(FrameStatus(k));
    separator = ", ";
    if (k == int(FrameStatus::Ok)) continue;
    s += " (";
    for (size_t i = 0; i < labels.size(); ++i) s += (i ? ", " : "") + labels[i];
    s += ")";
  }
  return s;
}

bool CollectFrames(int first, int argc, char** argv, std::vector<FrameRef>& frames,
                   std::vector<ExtraFile>* extras) {
  int group = 0;
  bool plainGroupOpen = false;
  std::optional<OptionRange> range;
  bool single = gOptions.singleFileAnimation != 0;
  if (gOptionRange.given) range = gOptionRange;
  auto addSequence = [&](const std::string& name, int32_t start, int32_t end, int32_t step,
                         bool forms) {
    if (start > end) std::swap(start, end);
    if (step < 0) step = -step;
    if (step < 1) step = 1;
    ++group;
    plainGroupOpen = false;
    for (int64_t f = start; f <= end; f += step) {
      FrameRef r;
      r.file = forms ? name : BuildFrameName(name, int32_t(f));
      r.form = forms ? int32_t(f) : 1;
      r.label = std::to_string(f);
      r.group = group;
      frames.push_back(r);
    }
  };
  // What lies beside a sequence without being one of its frames: names of another form, and
  // numbers of its form inside the range but off its step.
  auto addExtras = [&](const SequenceListing& listing, int32_t start, int32_t end, int32_t step) {
    if (!extras) return;
    if (start > end) std::swap(start, end);
    step = step < 0 ? -step : step < 1 ? 1 : step;
    for (const std::string& other : listing.others)
      extras->push_back({other, "not a frame of " + listing.frameName});
    for (const int32_t n : listing.numbers)
      if (n >= start && n <= end && (int64_t(n) - start) % step != 0)
        extras->push_back(
            {BuildFrameName(listing.frameName, n),
             "off the step of " + std::to_string(step) + " from " + std::to_string(start)});
  };
  for (int i = first; i < argc; ++i) {
    std::string name = argv[i];
    if (name.size() >= 2 && name[0] == '-' && (name[1] == 'n' || name[1] == 'N')) {
      single = name[1] == 'N';
      const char* start = name.size() > 2 ? argv[i] + 2 : (++i < argc ? argv[i] : nullptr);
      const char* end = start && ++i < argc ? argv[i] : nullptr;
      const char* step = end && ++i < argc ? argv[i] : nullptr;
      if (!step || ++i >= argc) return false;
      range = OptionRange{true, ReadInt(start), ReadInt(end), ReadInt(step)};
      name = argv[i];
    }
    // The padding found belongs to this sequence only: a later range keeps its own.
    const int32_t pad = gFrameSequence.padWidth;
    const bool dotted = !name.empty() && name.back() == '.';
    SequenceListing listing;
    const bool listed = !single && (dotted || IsFramePattern(name)) && ListSequence(name, listing);
    if (range) {
      // A trailing-period name takes the form of its frames on disk; a pattern is its own.
      std::string frameName = name;
      if (dotted) {
        frameName = listed ? listing.frameName : name.substr(0, name.size() - 1);
        if (listed && listing.padWidth) SetPadWidth(listing.padWidth);
      }
      addSequence(frameName, range->start, range->end, range->step, single);
      if (listed) addExtras(listing, range->start, range->end, range->step);
      SetPadWidth(pad);
      range.reset();
      continue;
    }
    if (listed) {
      // Every number found lies on the grid of their common step, so each hole is a frame.
      if (listing.padWidth)
        SetPadWidth(listing.padWidth);
      else if (!dotted)
        SetPadWidth(1);
      const int32_t step = GridStep(listing.numbers);
      addSequence(listing.frameName, listing.numbers.front(), listing.numbers.back(), step, false);
      addExtras(listing, listing.numbers.front(), listing.numbers.back(), step);
      SetPadWidth(pad);
      continue;
    }
    // Plain files named one after another are one group: a set of frames by any other name.
    if (!plainGroupOpen) {
      ++group;
      plainGroupOpen = true;
    }
    frames.push_back({name, name, 1, group});
  }
  return true;
}

int RunVerify(int first, int argc, char** argv) {
  std::vector<FrameRef> frames;
  std::vector<ExtraFile> extras;
  if (!CollectFrames(first, argc, argv, frames, &extras) || frames.empty()) return 2;
  const bool json = gOptions.json != 0;
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  int workers = cores > 0 ? int(cores) : 1;
  if (const char* w = std::getenv("PIXMO_VERIFY_WORKERS"); w && ReadInt(w) > 0)
    workers = ReadInt(w);
  // -w with --watch: frames not written yet are waited for, up to the time-out in all.
  gWatching = gOptions.watch && gOptions.waitForImage;
  gWatchUntil = std::chrono::steady_clock::now() + std::chrono::seconds(gOptions.watchTimeout);
  VerifySummary summary;
  CheckFrames(frames, gOptions.waitForImage, workers, [&](size_t index, const FrameCheck& check) {
    const FrameRef& frame = frames[index];
    summary.add(frame, check);
    if (json)
      std::puts(FrameCheckReport(frame, check).c_str());
    else
      std::puts(FrameLine(frame, check).c_str());
    std::fflush(stdout);
  });
  for (const ExtraFile& extra : extras)
    std::puts((json ? ExtraFileReport(extra) : extra.file + ": extra: " + extra.why).c_str());
  if (json)
    std::puts(VerifySummaryReport(summary).c_str());
  else
    std::puts(summary.line().c_str());
  return summary.allOk() ? 0 : 1;
}
