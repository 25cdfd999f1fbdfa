#include "display/present.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "display/font.h"

namespace {

std::atomic<PresentPath> g_path{PresentPath::Textures};
std::atomic<int> g_tileLimit{0};
std::atomic<SwapKind> g_swapKind{SwapKind::Unknown};
std::atomic<bool> g_copies{true};

// Window coordinates in, clip coordinates out: independent of whatever
// projection the caller has set, as glDrawPixels is.
const char* const kVertexShader =
    "#version 120\n"
    "uniform vec4 viewport;\n"
    "void main() {\n"
    "  gl_Position = vec4((gl_Vertex.xy - viewport.xy) * 2.0 / viewport.zw - 1.0, 0.0, 1.0);\n"
    "  gl_TexCoord[0] = gl_MultiTexCoord0;\n"
    "}\n";

// The textures are allocated in the layout of the window's buffers (B, G, R, A
// bytes, asked for by the BGRA hint) and fed RGBA: the upload swaps the bytes
// once, and the software renderer then draws the quad with a straight copy.
const char* const kFragmentShader =
    "#version 120\n"
    "uniform sampler2D image;\n"
    "void main() { gl_FragColor = texture2D(image, gl_TexCoord[0].xy); }\n";

GLuint Compile(GLenum kind, const char* source) {
  const GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// Only the inked texels of a glyph, in the raster colour, as glBitmap draws.
const char* const kTextFragmentShader =
    "#version 120\n"
    "uniform sampler2D glyphs;\n"
    "uniform vec4 color;\n"
    "void main() {\n"
    "  if (texture2D(glyphs, gl_TexCoord[0].xy).a < 0.5) discard;\n"
    "  gl_FragColor = color;\n"
    "}\n";

// The font's 256 cells in a 16 x 16 grid.
constexpr int kAtlasColumns = 16;

GLuint LinkProgram(const char* fragmentSource) {
  const GLuint vs = Compile(GL_VERTEX_SHADER, kVertexShader);
  const GLuint fs = Compile(GL_FRAGMENT_SHADER, fragmentSource);
  GLuint program = 0;
  if (vs && fs) {
    program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
      glDeleteProgram(program);
      program = 0;
    }
  }
  if (vs) glDeleteShader(vs);
  if (fs) glDeleteShader(fs);
  return program;
}

// GL 2.0 brings shaders and textures of any size; BGRA uploads are 1.2.
bool VersionAtLeast2() {
  const char* v = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  return v && v[0] >= '2' && v[0] <= '9';
}

// Makes tile `i` at least w x h; false when GL refuses.
bool EnsureTile(std::vector<display_internal::TextureTile>& tiles, size_t i, int w, int h) {
  if (tiles.size() <= i) tiles.resize(i + 1);
  display_internal::TextureTile& t = tiles[i];
  if (t.id && t.width >= w && t.height >= h) {
    glBindTexture(GL_TEXTURE_2D, t.id);
    return true;
  }
  if (!t.id) glGenTextures(1, &t.id);
  glBindTexture(GL_TEXTURE_2D, t.id);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  // Grow to the larger of old and new, so alternating sizes do not reallocate.
  const int nw = std::max(w, t.width), nh = std::max(h, t.height);
  while (glGetError() != GL_NO_ERROR) {}
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, nw, nh, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  if (glGetError() != GL_NO_ERROR) {
    glDeleteTextures(1, &t.id);
    if (t.framebuffer) glDeleteFramebuffers(1, &t.framebuffer);
    t = {};
    return false;
  }
  t.width = nw;
  t.height = nh;
  return true;
}

// Software GL names itself in the renderer string.
bool SoftwareRenderer() {
  const char* r = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  if (!r) return false;
  for (const char* name : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast"})
    if (std::strstr(r, name)) return true;
  return false;
}

// Framebuffer objects and blits: GL 3.0, or the extension on an older GL.
bool BlitsAvailable() {
  const char* v = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  if (v && v[0] >= '3' && v[0] <= '9' && v[1] == '.') return true;
  const char* e = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  return e && std::strstr(e, "GL_ARB_framebuffer_object");
}

// A blit skips the fragment operations a quad goes through, and writes where
// the draw framebuffer says: only where the quad would give the same pixels.
bool BlitGivesTheQuadsPixels() {
  GLint drawFramebuffer = 0, drawBuffer = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
  glGetIntegerv(GL_DRAW_BUFFER, &drawBuffer);
  if (drawFramebuffer != 0 || drawBuffer != GL_BACK) return false;
  for (const GLenum test : {GL_BLEND, GL_COLOR_LOGIC_OP, GL_ALPHA_TEST, GL_DEPTH_TEST,
                            GL_STENCIL_TEST, GL_FRAMEBUFFER_SRGB})
    if (glIsEnabled(test)) return false;
  GLboolean mask[4] = {GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE};
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  return mask[0] && mask[1] && mask[2] && mask[3];
}

// The tile's framebuffer bound for reading; false when GL will not make one.
bool BindTileFramebuffer(display_internal::TextureTile& t) {
  if (t.framebuffer) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, t.framebuffer);
    return true;
  }
  glGenFramebuffers(1, &t.framebuffer);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, t.framebuffer);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.id, 0);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  if (glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) return true;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &t.framebuffer);
  t.framebuffer = 0;
  return false;
}

// Where a quad at zoom 1 may put pixels: the viewport, within the scissor box
// when the scissor test is on. x0, y0 inclusive, x1, y1 exclusive.
struct Bounds {
  int x0, y0, x1, y1;
};
Bounds QuadBounds(const GLint viewport[4], bool scissor) {
  Bounds b{viewport[0], viewport[1], viewport[0] + viewport[2], viewport[1] + viewport[3]};
  if (scissor) {
    GLint box[4];
    glGetIntegerv(GL_SCISSOR_BOX, box);
    b.x0 = std::max(b.x0, box[0]);
    b.y0 = std::max(b.y0, box[1]);
    b.x1 = std::min(b.x1, box[0] + box[2]);
    b.y1 = std::min(b.y1, box[1] + box[3]);
  }
  return b;
}

// A row of n RGBA pixels as B, G, R, A bytes, the layout of the window's
// buffers; in blocks of a fixed count, which the compiler turns into vector code.
void ToWindowOrder(const uint8_t* __restrict rgba, int n, uint8_t* __restrict out) {
  if constexpr (std::endian::native != std::endian::little) {
    for (int i = 0; i < n; ++i, rgba += 4, out += 4) {
      out[0] = rgba[2];
      out[1] = rgba[1];
      out[2] = rgba[0];
      out[3] = rgba[3];
    }
    return;
  }
  constexpr int kBlock = 8;
  int i = 0;
  for (; i + kBlock <= n; i += kBlock)
    for (int j = 0; j < kBlock; ++j) {
      uint32_t v;
      std::memcpy(&v, rgba + static_cast<size_t>(i + j) * 4, 4);
      v = (v & 0xFF00FF00u) | (v >> 16 & 0xFFu) | (v & 0xFFu) << 16;
      std::memcpy(out + static_cast<size_t>(i + j) * 4, &v, 4);
    }
  for (; i < n; ++i) {
    uint32_t v;
    std::memcpy(&v, rgba + static_cast<size_t>(i) * 4, 4);
    v = (v & 0xFF00FF00u) | (v >> 16 & 0xFFu) | (v & 0xFFu) << 16;
    std::memcpy(out + static_cast<size_t>(i) * 4, &v, 4);
  }
}

// Rows go a band at a time, a band small enough to stay in the cache from the
// conversion through the upload to the blit.
constexpr size_t kBandBytes = 256 * 1024;

// w x h pixels from `first` (rows bottom-up, `stride` pixels apart) put at
// window (x, y) through the bound tile's framebuffer. The software renderer
// keeps a window's buffers top-down and textures bottom-up, so only a blit
// that turns the rows over is a plain copy for it: the rows go into each
// band top-down. Converted here, the rows reach the texture by a memcpy.
void CopyByBlit(display_internal::PresentState& s, const uint8_t* first, int stride, int x, int y,
                int w, int h) {
  const int band = static_cast<int>(
      std::clamp<size_t>(kBandBytes / (static_cast<size_t>(w) * 4), 1, static_cast<size_t>(h)));
  s.staging.resize(static_cast<size_t>(w) * band * 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  // The picture is read in rising addresses, which the memory prefetches best; each
  // band is turned over on its way into the staging rows.
  for (int row = 0; row < h; row += band) {
    const int n = std::min(band, h - row);
    for (int k = 0; k < n; ++k)
      ToWindowOrder(first + static_cast<size_t>(row + k) * stride * 4, w,
                    s.staging.data() + static_cast<size_t>(n - 1 - k) * w * 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, n, GL_BGRA, GL_UNSIGNED_BYTE, s.staging.data());
    glBlitFramebuffer(0, n, w, 0, x, y + row, x + w, y + row + n, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
  glPixelStorei(GL_UNPACK_ROW_LENGTH, stride);
}

// White texels with alpha 255 where a glyph has ink, rows bottom-up as GL
// wants them; the texture stays bound.
GLuint MakeGlyphAtlas() {
  const int cw = kFixedFont.cellWidth, ch = kFixedFont.height;
  const int width = kAtlasColumns * cw, height = (256 / kAtlasColumns) * ch;
  std::vector<uint8_t> texels(static_cast<size_t>(width) * height * 4, 0);
  for (int c = 0; c < 256; ++c) {
    const int cx = c % kAtlasColumns * cw, cy = c / kAtlasColumns * ch;
    for (int r = 0; r < ch; ++r)
      for (int b = 0; b < cw && b < 8; ++b) {
        if (!(kFixedFont.rows[c][r] & (0x80 >> b))) continue;
        uint8_t* t = &texels[(static_cast<size_t>(cy + ch - 1 - r) * width + cx + b) * 4];
        t[0] = t[1] = t[2] = t[3] = 255;
      }
  }
  GLuint id = 0;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  while (glGetError() != GL_NO_ERROR) {}
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               texels.data());
  if (glGetError() != GL_NO_ERROR) {
    glDeleteTextures(1, &id);
    return 0;
  }
  return id;
}

// GL state the texture draws change, put back afterwards.
struct SavedBindings {
  GLint program = 0, texture = 0, active = 0, unpackBuffer = 0;
  SavedBindings() {
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
    if (unpackBuffer) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  }
  ~SavedBindings() {
    glUseProgram(static_cast<GLuint>(program));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    glActiveTexture(static_cast<GLenum>(active));
    if (unpackBuffer) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer));
  }
};

}  // namespace

void SetPresentPath(PresentPath path) { g_path = path; }
PresentPath RequestedPresentPath() { return g_path; }
void SetTextureTileLimit(int pixels) { g_tileLimit = pixels < 0 ? 0 : pixels; }
void SetFramebufferCopies(bool allowed) { g_copies = allowed; }
SwapKind ProbedSwapKind() { return g_swapKind; }

namespace display_internal {

bool TexturePathReady(PresentState& s) {
  if (!s.checked) {
    s.checked = true;
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    s.maxTexture = maxSize;
    if (VersionAtLeast2() && maxSize >= 64) s.program = LinkProgram(kFragmentShader);
    if (s.program) {
      s.viewportUniform = glGetUniformLocation(s.program, "viewport");
      glUseProgram(s.program);
      glUniform1i(glGetUniformLocation(s.program, "image"), 0);
      glUseProgram(0);
    }
    s.usable = s.program != 0 && s.viewportUniform >= 0;
  }
  if (s.usable && !s.copyChecked) {
    s.copyChecked = true;
    // Real GL hardware draws the quad at no cost worth saving.
    s.copyUsable = SoftwareRenderer() && BlitsAvailable();
  }
  return s.usable;
}

bool DrawPixelsAsTextures(PresentState& s, std::vector<TextureTile>& tiles, int x, int y, int w,
                          int h, int rowLength, float zoomX, float zoomY, const void* pixels) {
  // Mirrored or fractional zooms keep glDrawPixels' own rounding.
  if (!TexturePathReady(s) || zoomX < 1 || zoomY < 1 || zoomX != static_cast<int>(zoomX) ||
      zoomY != static_cast<int>(zoomY))
    return false;
  const int limit = g_tileLimit > 0 ? std::min<int>(g_tileLimit, s.maxTexture) : s.maxTexture;
  const int stride = rowLength > 0 ? rowLength : w;

  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  const SavedBindings saved;
  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, stride);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);
  glPixelStorei(GL_UNPACK_LSB_FIRST, GL_FALSE);
  glUseProgram(s.program);
  glUniform4f(s.viewportUniform, static_cast<float>(viewport[0]), static_cast<float>(viewport[1]),
              static_cast<float>(viewport[2]), static_cast<float>(viewport[3]));

  // The software renderer rasterises a quad on every core it has, but carries
  // out an unscaled, unscissored blit between like formats as a plain copy.
  const bool blit =
      g_copies && s.copyUsable && zoomX == 1 && zoomY == 1 && BlitGivesTheQuadsPixels();
  GLint readFramebuffer = 0;
  bool scissor = false;
  Bounds bounds{};
  if (blit) {
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
    scissor = glIsEnabled(GL_SCISSOR_TEST);
    bounds = QuadBounds(viewport, scissor);
    if (scissor) glDisable(GL_SCISSOR_TEST);
  }

  bool drawn = true;
  const auto* bytes = static_cast<const uint8_t*>(pixels);
  size_t tile = 0;
  for (int ty = 0; ty < h && drawn; ty += limit) {
    const int th = std::min(limit, h - ty);
    for (int tx = 0; tx < w; tx += limit, ++tile) {
      const int tw = std::min(limit, w - tx);
      if (!EnsureTile(tiles, tile, tw, th)) {
        drawn = false;
        break;
      }
      TextureTile& t = tiles[tile];
      if (blit && BindTileFramebuffer(t)) {
        // Cut to where the quad would have drawn: the blit itself clips only to the window.
        const int dx = x + tx, dy = y + ty;
        const int x0 = std::max(dx, bounds.x0), y0 = std::max(dy, bounds.y0);
        const int x1 = std::min(dx + tw, bounds.x1), y1 = std::min(dy + th, bounds.y1);
        if (x0 < x1 && y0 < y1)
          CopyByBlit(s, bytes + (static_cast<size_t>(ty + y0 - dy) * stride + tx + x0 - dx) * 4,
                     stride, x0, y0, x1 - x0, y1 - y0);
        ++s.copiesMade;
        continue;
      }
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, tw, th, GL_RGBA, GL_UNSIGNED_BYTE,
                      bytes + (static_cast<size_t>(ty) * stride + tx) * 4);
      // Quad corners on pixel edges; pixel centres then sample texel centres
      // (zoom 1) or fall inside the texel they magnify.
      const float x0 = static_cast<float>(x) + static_cast<float>(tx) * zoomX;
      const float y0 = static_cast<float>(y) + static_cast<float>(ty) * zoomY;
      const float x1 = x0 + static_cast<float>(tw) * zoomX;
      const float y1 = y0 + static_cast<float>(th) * zoomY;
      const float s1 = static_cast<float>(tw) / static_cast<float>(t.width);
      const float t1 = static_cast<float>(th) / static_cast<float>(t.height);
      glBegin(GL_QUADS);
      glTexCoord2f(0, 0);
      glVertex2f(x0, y0);
      glTexCoord2f(s1, 0);
      glVertex2f(x1, y0);
      glTexCoord2f(s1, t1);
      glVertex2f(x1, y1);
      glTexCoord2f(0, t1);
      glVertex2f(x0, y1);
      glEnd();
    }
  }

  if (blit) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
    if (scissor) glEnable(GL_SCISSOR_TEST);
  }
  glPopClientAttrib();
  return drawn;
}

bool DrawTextAsTextures(PresentState& s, const unsigned char* text, size_t n) {
  if (!TexturePathReady(s)) return false;
  if (!s.textChecked) {
    s.textChecked = true;
    const SavedBindings saved;
    s.textProgram = LinkProgram(kTextFragmentShader);
    if (s.textProgram) {
      s.textViewportUniform = glGetUniformLocation(s.textProgram, "viewport");
      s.textColorUniform = glGetUniformLocation(s.textProgram, "color");
      glUseProgram(s.textProgram);
      glUniform1i(glGetUniformLocation(s.textProgram, "glyphs"), 0);
      s.glyphAtlas = MakeGlyphAtlas();
    }
  }
  if (!s.textProgram || !s.glyphAtlas || s.textViewportUniform < 0 || s.textColorUniform < 0)
    return false;
  GLint valid = 0;
  glGetIntegerv(GL_CURRENT_RASTER_POSITION_VALID, &valid);
  if (!valid || n == 0) return true;  // glBitmap draws nothing either
  GLfloat raster[4], color[4];
  GLint viewport[4];
  glGetFloatv(GL_CURRENT_RASTER_POSITION, raster);
  glGetFloatv(GL_CURRENT_RASTER_COLOR, color);
  glGetIntegerv(GL_VIEWPORT, viewport);

  const SavedBindings saved;
  glUseProgram(s.textProgram);
  glBindTexture(GL_TEXTURE_2D, s.glyphAtlas);
  glUniform4f(s.textViewportUniform, static_cast<float>(viewport[0]),
              static_cast<float>(viewport[1]), static_cast<float>(viewport[2]),
              static_cast<float>(viewport[3]));
  glUniform4f(s.textColorUniform, color[0], color[1], color[2], color[3]);
  const float cw = static_cast<float>(kFixedFont.cellWidth),
              ch = static_cast<float>(kFixedFont.height);
  const float su = 1.0f / kAtlasColumns, sv = 1.0f / (256 / kAtlasColumns);
  // glBitmap puts a cell's lower left at the floor of the raster position less its origin.
  const float y0 = std::floor(raster[1] - static_cast<float>(kFixedFont.descent)), y1 = y0 + ch;
  float pen = raster[0];
  glBegin(GL_QUADS);
  for (size_t i = 0; i < n; ++i) {
    const unsigned c = text[i];
    const float x0 = std::floor(pen), x1 = x0 + cw;
    const float u0 = static_cast<float>(c % kAtlasColumns) * su,
                v0 = static_cast<float>(c / kAtlasColumns) * sv;
    glTexCoord2f(u0, v0);
    glVertex2f(x0, y0);
    glTexCoord2f(u0 + su, v0);
    glVertex2f(x1, y0);
    glTexCoord2f(u0 + su, v0 + sv);
    glVertex2f(x1, y1);
    glTexCoord2f(u0, v0 + sv);
    glVertex2f(x0, y1);
    pen += static_cast<float>(kFixedFont.advance[c]);
  }
  glEnd();
  // The raster position moves on as the glyphs' own bitmaps would have moved it.
  glBitmap(0, 0, 0, 0, pen - raster[0], 0, nullptr);
  return true;
}

void SwapCurrentBuffers() {
  Display* d = glXGetCurrentDisplay();
  const GLXDrawable drawable = glXGetCurrentDrawable();
  if (d && drawable) glXSwapBuffers(d, drawable);
}

void NotePresented() {
  const char* path = std::getenv("PIXMO_PRESENT_LOG");
  static std::mutex lock;
  static std::string openPath;
  static int fd = -1;
  const std::lock_guard<std::mutex> hold(lock);
  if (!path || !*path) {
    if (fd >= 0) close(fd);
    fd = -1;
    openPath.clear();
    return;
  }
  if (fd < 0 || openPath != path) {
    if (fd >= 0) close(fd);
    fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    openPath = path;
    if (fd < 0) return;
  }
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  char line[32];
  const int n = std::snprintf(
      line, sizeof line, "%lld\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
  if (write(fd, line, static_cast<size_t>(n)) != n) {
    // A full disk loses lines, not frames.
  }
}

void ProbeSwapKind(PresentState& s) {
  if (g_swapKind != SwapKind::Unknown) return;
  Display* d = glXGetCurrentDisplay();
  const GLXDrawable drawable = glXGetCurrentDrawable();
  XWindowAttributes a;
  if (!d || !drawable || !XGetWindowAttributes(d, drawable, &a) || a.map_state != IsViewable)
    return;
  // A nearly black pixel at the corner, in the back buffer only; the viewer
  // draws over it with the first picture.
  const uint8_t mark[3] = {1, 2, 3};
  GLint drawBuffer = 0, readBuffer = 0;
  glGetIntegerv(GL_DRAW_BUFFER, &drawBuffer);
  glGetIntegerv(GL_READ_BUFFER, &readBuffer);
  glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_SCISSOR_BIT);
  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glDisable(GL_DITHER);
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, 1, 1);
  glDrawBuffer(GL_BACK);
  glClearColor(mark[0] / 255.0f, mark[1] / 255.0f, mark[2] / 255.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  SwapCurrentBuffers();
  glFinish();
  uint8_t front[4] = {}, back[4] = {};
  glReadBuffer(GL_FRONT);
  glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, front);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, back);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glPopClientAttrib();
  glPopAttrib();
  glDrawBuffer(static_cast<GLenum>(drawBuffer));
  glReadBuffer(static_cast<GLenum>(readBuffer));
  SwapKind kind = SwapKind::CopyOnly;
  if (std::memcmp(front, mark, 3) == 0)
    kind = SwapKind::FrontFollows;
  else if (std::memcmp(back, mark, 3) == 0)
    kind = SwapKind::BackKept;
  s.backKept = false;  // cleared above
  SwapKind expected = SwapKind::Unknown;
  g_swapKind.compare_exchange_strong(expected, kind);
  s.frontStale = kind == SwapKind::BackKept;
}

}  // namespace display_internal
