#pragma once
// Plays a cached sequence in the real pixmo and reads the measured rate off
// its status line on the screen (the text is the program's own bitmap font).
#include <string>
#include <vector>

// pixmo playing a cached sequence of generated frames at a rate it cannot
// reach, its window found on the display DISPLAY names.
class ViewerPlayback {
 public:
  // Writes `frames` frames of width x height with samplegen from `binFolder`
  // (its `pattern`) and starts that folder's pixmo on them (or the one in `pixmoFolder`), with
  // `options` before the sequence's name, its presents logged.
  ViewerPlayback(const std::string& binFolder, int width, int height, int frames,
                 const char* pattern = "shape", const std::vector<std::string>& options = {},
                 const std::string& pixmoFolder = "");
  ~ViewerPlayback();
  const std::string& error() const { return error_; }
  // Waits until frames come from memory; false (and error()) when they never do.
  bool WaitForMemory(double seconds);
  // The status line as drawn now, read off the screen.
  std::string Line();
  // The steady-clock time in seconds of every frame pixmo has presented so far.
  std::vector<double> Presents() const;
  // Stops and resumes the process, so other measurements get the machine.
  void Pause();
  void Resume();

 private:
  std::string dir_, error_;
  int pid_ = -1;
  struct _XDisplay* display_ = nullptr;
  unsigned long view_ = 0;
  int viewWidth_ = 0;
};

// Frames per second presented from present `from` to present `to` of `times`; 0 when the log
// does not reach that far.
double PresentRate(const std::vector<double>& times, size_t from, size_t to);

// The number before "FPS" at the end of a status line; negative when there is none.
double StatusRate(const std::string& line);

// The text drawn in red pixels of a top-down RGB picture (3 bytes a pixel),
// glyph rows starting at `top`; empty when the band holds no text.
std::string DecodeRedText(const unsigned char* rgb, int width, int height, int top);
