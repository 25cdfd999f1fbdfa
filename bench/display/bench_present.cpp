// Presenting a frame, side by side in one run on the same frames:
//   ours      DrawImageRect of the whole frame (texture upload and quad, or on
//             software GL framebuffer blits), the label bar and a status line,
//             SwapAndFlush (a buffer swap);
//   quads     the same with the blits turned off;
//   old       the same calls on the glDrawPixels path with its back-to-front copy;
//   reference a plain X window fed with XShmPutImage (XPutImage without shared
//             memory), the frame converted to the server's pixel layout first
//             by a loop as quick as ours: the floor of any path through the X server.
// Medians over several runs, each run a burst of frames cycling through six
// different pictures as a cached sequence does, the order of the sides turning
// from run to run. Then the whole path: pixmo plays a cached 2048 x 1556
// render-like sequence as fast as it can, its rate taken from the times of the
// frames it presents, in turns round by round with the convert-and-put loop and
// our present path (pixmo stopped while they run) so all see the same load;
// the last line says whether the target was met. The windows sit side by side on a wide screen: a
// window on top would spare the one below its share of the X server's work.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "display/draw.h"
#include "display/event_queue.h"
#include "display/present.h"
#include "display/window.h"
#include "rounds.h"
#include "status_reader.h"
#include "xvfb_session.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPictures = 6;

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::vector<std::vector<uint8_t>> MakePictures(int width, int height) {
  std::vector<std::vector<uint8_t>> pictures(kPictures);
  for (int p = 0; p < kPictures; ++p) {
    std::vector<uint8_t>& px = pictures[p];
    px.resize(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        uint8_t* q = &px[(static_cast<size_t>(y) * width + x) * 4];
        q[0] = static_cast<uint8_t>(x + p * 40);
        q[1] = static_cast<uint8_t>(y * 3 + p * 7);
        q[2] = static_cast<uint8_t>((x ^ y) + p);
        q[3] = 255;
      }
  }
  return pictures;
}

void Pump() {
  for (int i = 0; i < 20; ++i) {
    PumpMessages();
    EventClear();
  }
}

// Everything queued has reached the X server and been carried out.
void FinishGl() {
  glFinish();
  if (Display* d = glXGetCurrentDisplay()) XSync(d, False);
}

// One frame the way the viewer draws it: picture, label bar, status line, swap.
void PresentFrame(int width, int height, const uint8_t* pixels, int frame) {
  SelectDrawBuffer(0);
  SetPixelZoom(1, 1);
  DrawImageRect(0, 0, width - 1, height - 1, pixels);
  SetColor(0xFF202020u);
  FillRect(0, height - 17, width, height - 1);
  char status[80];
  std::snprintf(status, sizeof status, "00:00:%02d - %d F Mem 25.00FPS", frame % 25, frame + 1);
  SetOverlayColor(1);
  SetRasterPos((width - TextWidth(status)) / 2, height - 15);
  DrawText(status);
  SwapAndFlush();
}

double TimeGlPath(PresentPath path, int width, int height,
                  const std::vector<std::vector<uint8_t>>& pictures, int frames,
                  bool copies = true) {
  SetPresentPath(path);
  SetFramebufferCopies(copies);
  for (int f = 0; f < 2; ++f) PresentFrame(width, height, pictures[f].data(), f);  // warm-up
  FinishGl();
  const auto t0 = Clock::now();
  for (int f = 0; f < frames; ++f) PresentFrame(width, height, pictures[f % kPictures].data(), f);
  FinishGl();
  SetFramebufferCopies(true);
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / frames;
}

// RGBA bytes as B, G, R, X (a little-endian 24-bit TrueColor pixel), eight at a time.
void ToBgrx(const uint8_t* __restrict rgba, int n, uint8_t* __restrict out) {
  int i = 0;
  for (; i + 8 <= n; i += 8)
    for (int j = 0; j < 8; ++j) {
      uint32_t v;
      std::memcpy(&v, rgba + static_cast<size_t>(i + j) * 4, 4);
      v = (v & 0x0000FF00u) | (v >> 16 & 0xFFu) | (v & 0xFFu) << 16;
      std::memcpy(out + static_cast<size_t>(i + j) * 4, &v, 4);
    }
  for (; i < n; ++i) {
    uint32_t v;
    std::memcpy(&v, rgba + static_cast<size_t>(i) * 4, 4);
    v = (v & 0x0000FF00u) | (v >> 16 & 0xFFu) | (v & 0xFFu) << 16;
    std::memcpy(out + static_cast<size_t>(i) * 4, &v, 4);
  }
}

// A plain X window and one or two images in the server's pixel layout.
class ReferenceWindow {
 public:
  ReferenceWindow(int x, int width, int height) : width_(width), height_(height) {
    d_ = XOpenDisplay(nullptr);
    if (!d_) return;
    const int screen = DefaultScreen(d_);
    visual_ = DefaultVisual(d_, screen);
    depth_ = DefaultDepth(d_, screen);
    win_ = XCreateSimpleWindow(d_, RootWindow(d_, screen), x, 0, width, height, 0, 0, 0);
    XSelectInput(d_, win_, StructureNotifyMask);
    XMapWindow(d_, win_);
    for (XEvent e;;) {
      XNextEvent(d_, &e);
      if (e.type == MapNotify) break;
    }
    gc_ = XCreateGC(d_, win_, 0, nullptr);
    shm_ = XShmQueryExtension(d_);
    for (int i = 0; i < 2; ++i) {
      if (shm_) {
        XImage* img =
            XShmCreateImage(d_, visual_, depth_, ZPixmap, nullptr, &seg_[i], width, height);
        if (!img) {
          shm_ = false;
        } else {
          seg_[i].shmid = shmget(IPC_PRIVATE, static_cast<size_t>(img->bytes_per_line) * height,
                                 IPC_CREAT | 0600);
          seg_[i].shmaddr = img->data = static_cast<char*>(shmat(seg_[i].shmid, nullptr, 0));
          seg_[i].readOnly = False;
          XShmAttach(d_, &seg_[i]);
          XSync(d_, False);
          shmctl(seg_[i].shmid, IPC_RMID, nullptr);
          image_[i] = img;
          continue;
        }
      }
      char* data = static_cast<char*>(std::malloc(static_cast<size_t>(width) * height * 4));
      image_[i] = XCreateImage(d_, visual_, depth_, ZPixmap, 0, data, width, height, 32, 0);
    }
  }
  ~ReferenceWindow() {
    if (!d_) return;
    for (int i = 0; i < 2; ++i) {
      if (!image_[i]) continue;
      if (shm_) {
        XShmDetach(d_, &seg_[i]);
        XSync(d_, False);
        shmdt(seg_[i].shmaddr);
        image_[i]->data = nullptr;
      }
      XDestroyImage(image_[i]);
    }
    XFreeGC(d_, gc_);
    XDestroyWindow(d_, win_);
    XCloseDisplay(d_);
  }
  bool ok() const { return d_ && image_[0] && image_[1]; }
  bool shm() const { return shm_; }

  // RGBA rows bottom-up into the server's layout, top-down.
  // The source is read in rising addresses (the memory prefetches that best) and the usual
  // layout (red, green, blue bytes from the top) in blocks the compiler vectorises: as
  // fast a convert as the present path's own.
  void Convert(XImage* img, const uint8_t* rgba) const {
    const int rs = Shift(img->red_mask), gs = Shift(img->green_mask), bs = Shift(img->blue_mask);
    const bool fast = img->bits_per_pixel == 32 && img->byte_order == LSBFirst;
    const bool bgr = fast && rs == 16 && gs == 8 && bs == 0;
    for (int row = 0; row < height_; ++row) {
      const int y = height_ - 1 - row;
      const uint8_t* src = rgba + static_cast<size_t>(row) * width_ * 4;
      if (bgr) {
        uint8_t* dst =
            reinterpret_cast<uint8_t*>(img->data) + static_cast<size_t>(y) * img->bytes_per_line;
        ToBgrx(src, width_, dst);
      } else if (fast) {
        auto* dst =
            reinterpret_cast<uint32_t*>(img->data + static_cast<size_t>(y) * img->bytes_per_line);
        for (int x = 0; x < width_; ++x, src += 4)
          dst[x] = static_cast<uint32_t>(src[0]) << rs | static_cast<uint32_t>(src[1]) << gs |
                   static_cast<uint32_t>(src[2]) << bs;
      } else {
        for (int x = 0; x < width_; ++x, src += 4)
          XPutPixel(img, x, y,
                    static_cast<unsigned long>(src[0]) << rs |
                        static_cast<unsigned long>(src[1]) << gs |
                        static_cast<unsigned long>(src[2]) << bs);
      }
    }
  }

  // Two images in turn, so converting one overlaps the server putting the other.
  double Time(const std::vector<std::vector<uint8_t>>& pictures, int frames, bool convert) {
    if (!convert)
      for (int i = 0; i < 2; ++i) Convert(image_[i], pictures[i].data());
    auto put = [&](int f) {
      XImage* img = image_[f & 1];
      if (convert) Convert(img, pictures[f % kPictures].data());
      XSync(d_, False);  // the put of two frames ago, into this image, is done
      if (shm_)
        XShmPutImage(d_, win_, gc_, img, 0, 0, 0, 0, width_, height_, False);
      else
        XPutImage(d_, win_, gc_, img, 0, 0, 0, 0, width_, height_);
      XFlush(d_);
    };
    put(0);
    put(1);
    XSync(d_, False);
    const auto t0 = Clock::now();
    for (int f = 0; f < frames; ++f) put(f);
    XSync(d_, False);
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / frames;
  }

 private:
  static int Shift(unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      ++s;
    }
    return s;  // 8-bit channel masks; a 24-bit TrueColor screen
  }
  Display* d_ = nullptr;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  Window win_ = 0;
  GC gc_ = nullptr;
  bool shm_ = false;
  XShmSegmentInfo seg_[2]{};
  XImage* image_[2] = {nullptr, nullptr};
  int width_, height_;
};

struct SizeResult {
  int width = 0, height = 0;
  double ours = 0, old = 0, reference = 0, putOnly = 0, quad = 0;  // median ms per frame
};

bench::Targets gTargets;

// Screen: our window at the left, pixmo's centred, the plain X window at the right.
constexpr int kScreenWidth = 6400;
constexpr char kScreen[] = "6400x1700x24";

bool OpenGlWindow(int width, int height) {
  SetWindowBounds(0, width, 30, 30 + height);
  if (OpenWindow("bench present") < 0) return false;
  SetDoubleBuffer();
  MakeGLContext();
  SetViewerActive(1);
  Pump();
  SetPixelProjection(width, height);
  MakeFont();
  return true;
}

SizeResult MeasureSize(int width, int height, int runs, int frames) {
  SizeResult r;
  r.width = width;
  r.height = height;
  const auto pictures = MakePictures(width, height);
  if (!OpenGlWindow(width, height)) return r;
  ReferenceWindow ref(kScreenWidth - width - 10, width, height);
  std::vector<double> ours, old, reference, putOnly, quad;
  bench::Spread toOld, toReference, toQuad;  // rate ratios of each run
  const long copiesBefore = FramebufferCopiesMade();
  for (int run = 0; run < runs; ++run) {
    // The order turns from run to run, so a burst of load elsewhere is shared out.
    double o = 0, d = 0, f = 0, q = 0;
    for (int k = 0; k < 4; ++k) {
      switch ((run + k) % 4) {
        case 3:
          quad.push_back(
              q = TimeGlPath(PresentPath::Textures, width, height, pictures, frames, false));
          break;
        case 0:
          ours.push_back(o = TimeGlPath(PresentPath::Textures, width, height, pictures, frames));
          break;
        case 1:
          old.push_back(d = TimeGlPath(PresentPath::DrawPixels, width, height, pictures, frames));
          break;
        case 2:
          if (ref.ok()) {
            reference.push_back(f = ref.Time(pictures, frames, true));
            putOnly.push_back(ref.Time(pictures, frames, false));
          }
          break;
      }
      Pump();
    }
    toOld.add(d / o);
    toQuad.add(q / o);
    if (f > 0) toReference.add(f / o);
  }
  const bool copied = FramebufferCopiesMade() > copiesBefore;
  SetPresentPath(PresentPath::Textures);
  r.ours = Median(ours);
  r.old = Median(old);
  r.reference = Median(reference);
  r.putOnly = Median(putOnly);
  r.quad = Median(quad);
  std::printf("%dx%d, %d runs of %d frames, ms per frame (frames/s), median:\n", width, height,
              runs, frames);
  std::printf("  ours (textures + swap)      %7.2f (%6.1f)   %s\n", r.ours, 1000 / r.ours,
              copied ? "by framebuffer blits" : "by quads");
  std::printf("  ours, quads only            %7.2f (%6.1f)\n", r.quad, 1000 / r.quad);
  std::printf("  old (glDrawPixels + copy)   %7.2f (%6.1f)\n", r.old, 1000 / r.old);
  std::printf("  reference (%s)   %7.2f (%6.1f)   put alone %.2f (%.1f)\n",
              ref.shm() ? "XShmPutImage" : "XPutImage   ", r.reference, 1000 / r.reference,
              r.putOnly, 1000 / r.putOnly);
  std::printf("  rate ours / old %s   ours / reference %s   ours / quads only %s\n",
              toOld.text().c_str(), toReference.text().c_str(), toQuad.text().c_str());
  std::fflush(stdout);
  return r;
}

std::string Folder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("./") : exe.parent_path().string() + "/";
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  XvfbSession xvfb(kScreen);
  if (!xvfb.ok()) {
    std::fprintf(stderr, "bench_present: cannot start Xvfb\n");
    return 1;
  }
  InitDisplayThreads();
  std::printf("load average at start: %s\n", bench::LoadText().c_str());
  const SizeResult big = MeasureSize(2048, 1556, runs, 12);
  if (big.ours <= 0) {
    std::fprintf(stderr, "bench_present: no window\n");
    return 1;
  }
  std::printf("present path in use: %s, swap kind %d\n",
              ActivePresentPath() == PresentPath::Textures ? "textures" : "glDrawPixels",
              static_cast<int>(ProbedSwapKind()));
  MeasureSize(1024, 768, runs, 30);

  // The whole path, in the real viewer (render-like frames, all in its cache), in turns round
  // by round with the convert-and-put loop and with our present path, each run while the
  // others are stopped. The viewer's rate comes from the times of the frames it presented.
  ViewerPlayback viewer(Folder(), 2048, 1556, 8, "orbs");
  ReferenceWindow ref(kScreenWidth - 2048 - 10, 2048, 1556);
  if (!viewer.WaitForMemory(120) || !OpenGlWindow(2048, 1556) || !ref.ok()) {
    std::printf("viewer playback: %s\n",
                viewer.error().empty() ? "no window" : viewer.error().c_str());
    gTargets.Check("cached viewer pass measured", 0, ">=", 1);
  } else {
    const auto pictures = MakePictures(2048, 1556);
    bench::Spread shown, toReference, toPresent;
    for (int round = 0; round < 2 * runs; ++round) {
      double v = 0, f = 0, p = 0;
      for (int k = 0; k < 2; ++k) {
        if ((k == 0) == (round % 2 == 0)) {
          // The viewer alone for a second; the presents right after it resumes are left out.
          const size_t before = viewer.Presents().size();
          viewer.Resume();
          std::this_thread::sleep_for(std::chrono::milliseconds(1200));
          viewer.Pause();
          const std::vector<double> t = viewer.Presents();
          v = t.size() > before + 8 ? PresentRate(t, before + 3, t.size() - 1) : 0;
        } else {
          f = 1000 / ref.Time(pictures, 20, true);
          p = 1000 / TimeGlPath(PresentPath::Textures, 2048, 1556, pictures, 20);
          Pump();
        }
      }
      if (v <= 0 || f <= 0 || p <= 0) continue;
      shown.add(v);
      toReference.add(v / f);
      toPresent.add(v / p);
    }
    viewer.Resume();
    if (shown.values.empty()) {
      std::printf("viewer playback: no presents logged\n");
      gTargets.Check("cached viewer pass measured", 0, ">=", 1);
    } else {
      std::printf("cached 2048x1556 playback in pixmo (from its presents, %zu rounds): %s\n",
                  shown.values.size(), shown.text(" frames/s").c_str());
      std::printf(
          "  against the convert-and-put loop (%s): %s %s\n",
          ref.shm() ? "XShmPutImage" : "XPutImage", toReference.text().c_str(),
          gTargets.Check("cached 2K pass / convert-and-put", toReference.median(), ">=", 0.9)
              .c_str());
      std::printf("  against our present path alone: %s\n", toPresent.text().c_str());
    }
  }
  DestroyWindow();
  PumpMessages();
  std::printf("load average at end: %s\n", bench::LoadText().c_str());
  gTargets.Verdict("bench_present");
  return 0;
}
