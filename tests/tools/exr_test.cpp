// OpenEXR files as renderers write them, made here with OpenEXR itself, through rendex (and
// pictrans where it reads them too): every channel layout, data windows against display
// windows, layers, parts and views, the display transforms and exposure, hostile headers and
// truncated files. Expected pixels come from an independent reading (OpenImageIO, or OpenEXR's
// RGBA reader for luminance/chroma) through the documented conversion.
#include <ImathBox.h>
#include <ImfChannelList.h>
#include <ImfDeepFrameBuffer.h>
#include <ImfDeepScanLineOutputFile.h>
#include <ImfDeepScanLineOutputPart.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfOutputFile.h>
#include <ImfOutputPart.h>
#include <ImfPartType.h>
#include <ImfRgbaFile.h>
#include <ImfStandardAttributes.h>
#include <ImfTiledOutputFile.h>
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/native_in.h"
#include "common/raster.h"
#include "converter_fixture.h"
#include "imagefile/image.h"
#include "run_program.h"

using pixmo::tools::Raster;
using testing_run::run;
namespace fs = std::filesystem;

namespace {

// Most tests take the same path: a picture is described as PartSpec and Channel values, writeFile
// puts it on disk, and a converter runs on it as a separate process. Its native stream is read
// back into a Raster, which is compared with bytes worked out by expectFromOiio and toByte from
// the same file. Tests of failures, listings and --verify check exit status and text instead.
// Files go into the fixture's folder, where names such as out.iff are written over by later runs,
// so a result must be read before the next run. Looks set through the environment reach the child
// processes and must be unset before a run that should not have them.
const std::string kBin = PIXMO_BIN_DIR;

using Sample = std::function<float(int x, int y)>;
// Value is called with absolute pixel coordinates, not offsets into the data window. Two parts
// with different windows but the same function therefore agree wherever they overlap.
struct Channel {
  Channel(std::string n, Imf::PixelType t, Sample v) : name(std::move(n)), type(t), value(v) {}
  std::string name;
  Imf::PixelType type;
  Sample value;
  int sampling = 1;
};
// The constructor puts the rarely needed settings last, so a case can stop after its channels and
// get square pixels, scan lines and ZIP. A case that sets compression has to spell out aspect,
// views and tiled before it.
struct PartSpec {
  PartSpec(std::string n, Imath::Box2i disp, Imath::Box2i dat, std::vector<Channel> ch,
           float a = 1.0f, std::vector<std::string> v = {}, bool t = false,
           Imf::Compression c = Imf::ZIP_COMPRESSION)
      : name(std::move(n)),
        display(disp),
        data(dat),
        channels(std::move(ch)),
        aspect(a),
        views(std::move(v)),
        tiled(t),
        compression(c) {}
  // Left empty in single-part cases, since headerOf writes the name for multi-part files alone.
  std::string name;  // for multi-part files
  // Both windows are inclusive at both ends, as OpenEXR defines them: 0 to 23 is 24 pixels wide.
  Imath::Box2i display, data;
  std::vector<Channel> channels;
  float aspect = 1.0f;
  // The first name is the default view, whose channels carry no prefix; the channels of the others
  // begin with the view's name, as in right.R.
  std::vector<std::string> views;  // a multiView attribute when not empty
  bool tiled = false;
  Imf::Compression compression = Imf::ZIP_COMPRESSION;
};

// Corners are the first and last pixel, so box(5, 3, 14, 9) is 10 by 7 pixels.
Imath::Box2i box(int x0, int y0, int x1, int y1) {
  return Imath::Box2i(Imath::V2i(x0, y0), Imath::V2i(x1, y1));
}

// Samples of one channel over its data window, as floats, for the frame buffer.
struct Plane {
  // bufferOf fills all three vectors with the same samples but points the slice at just the one
  // that matches the channel's pixel type.
  std::vector<float> values;
  std::vector<Imath::half> halves;
  std::vector<uint32_t> ids;
};

// The header must agree with the frame buffer from bufferOf for the same PartSpec: names, types
// and sampling come from the same Channel entries in both.
Imf::Header headerOf(const PartSpec& p, bool multiPart) {
  Imf::Header h(p.display, p.data, p.aspect);
  h.compression() = p.compression;
  for (const Channel& c : p.channels)
    h.channels().insert(c.name, Imf::Channel(c.type, c.sampling, c.sampling));
  // Without this attribute a prefix such as "right." would be an ordinary layer name and not a
  // view.
  if (!p.views.empty()) Imf::addMultiView(h, Imf::StringVector(p.views));
  // Tiles of 8 by 8 with mip levels split even a 24 by 16 picture into several tiles, and
  // writeFile must then supply the smaller levels too.
  if (p.tiled) h.setTileDescription(Imf::TileDescription(8, 8, Imf::MIPMAP_LEVELS));
  // OpenEXR demands a name and a type of each part in a multi-part file; the name is also what
  // --layer selects in the tests.
  if (multiPart) {
    h.setName(p.name);
    h.setType(p.tiled ? Imf::TILEDIMAGE : Imf::SCANLINEIMAGE);
  }
  return h;
}

// The returned slices hold bare pointers into planes, so the caller must keep planes alive and
// unchanged until the pixels are written.
Imf::FrameBuffer bufferOf(const PartSpec& p, std::vector<Plane>& planes) {
  const Imath::Box2i& dw = p.data;
  const int w = dw.max.x - dw.min.x + 1, h = dw.max.y - dw.min.y + 1;
  Imf::FrameBuffer fb;
  // Sized once before the loop, so that no Plane is added after a slice points into an earlier
  // one.
  planes.resize(p.channels.size());
  for (size_t i = 0; i < p.channels.size(); ++i) {
    const Channel& c = p.channels[i];
    Plane& plane = planes[i];
    plane.values.resize(size_t(w) * h);
    plane.ids.resize(size_t(w) * h);
    plane.halves.resize(size_t(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Adding the window's origin turns the buffer position into the absolute coordinates the
        // sample function expects.
        const float v = c.value(dw.min.x + x, dw.min.y + y);
        plane.values[size_t(y) * w + x] = v;
        plane.ids[size_t(y) * w + x] = uint32_t(v);
        plane.halves[size_t(y) * w + x] = Imath::half(v);
      }
    // The slice reads raw memory by the declared type, so the pointer, the type and the strides
    // below have to be chosen together: two bytes for HALF, four for UINT and FLOAT.
    char* base = c.type == Imf::UINT   ? reinterpret_cast<char*>(plane.ids.data())
                 : c.type == Imf::HALF ? reinterpret_cast<char*>(plane.halves.data())
                                       : reinterpret_cast<char*>(plane.values.data());
    const size_t xs = c.type == Imf::HALF ? 2 : 4, ys = xs * size_t(w);
    // OpenEXR addresses a sample as base + x * xs + y * ys with absolute x and y, so the base is
    // moved back by the window's origin. For HALF data starting at (5, 3) and 10 wide, ys is 20
    // and the shift is 5 * 2 + 3 * 20 = 70 bytes. The signed 64-bit products make negative origins
    // move it forward instead.
    base -= int64_t(dw.min.x) * int64_t(xs) + int64_t(dw.min.y) * int64_t(ys);
    fb.insert(c.name, Imf::Slice(c.type, base, xs, ys, c.sampling, c.sampling));
  }
  return fb;
}

// Picks among OpenEXR's three writers by the number of parts and by tiling. An existing file at
// path is replaced, which the tests use to reuse one name, and the library completes the file when
// the writer object is destroyed on return.
void writeFile(const std::string& path, const std::vector<PartSpec>& parts) {
  if (parts.size() == 1 && !parts[0].tiled) {
    std::vector<Plane> planes;
    Imf::OutputFile out(path.c_str(), headerOf(parts[0], false));
    out.setFrameBuffer(bufferOf(parts[0], planes));
    // The call takes a number of lines, and windows are inclusive, hence the plus one.
    out.writePixels(parts[0].data.max.y - parts[0].data.min.y + 1);
    return;
  }
  if (parts.size() == 1) {
    std::vector<Plane> planes;
    Imf::TiledOutputFile out(path.c_str(), headerOf(parts[0], false));
    out.setFrameBuffer(bufferOf(parts[0], planes));
    // All levels are written from the full-size buffer, so a smaller level holds the top left
    // corner of level 0 and not a reduced picture. A reader that took the wrong level would show a
    // different size or different pixels.
    for (int l = 0; l < out.numLevels(); ++l)
      out.writeTiles(0, out.numXTiles(l) - 1, 0, out.numYTiles(l) - 1, l);
    return;
  }
  std::vector<Imf::Header> headers;
  // The headers must all exist before the file is opened, because OpenEXR writes them together
  // ahead of any pixels.
  for (const PartSpec& p : parts) headers.push_back(headerOf(p, true));
  Imf::MultiPartOutputFile out(path.c_str(), headers.data(), int(headers.size()));
  for (size_t i = 0; i < parts.size(); ++i) {
    // Declared inside the loop, yet outliving writePixels for its part, which is as long as the
    // slices need it.
    std::vector<Plane> planes;
    Imf::OutputPart part(out, int(i));
    part.setFrameBuffer(bufferOf(parts[i], planes));
    part.writePixels(parts[i].data.max.y - parts[i].data.min.y + 1);
  }
}

// Luminance/chroma through OpenEXR's RGBA writer, which sub-samples the chroma itself.
void writeYc(const std::string& path, int w, int h, bool alpha) {
  std::vector<Imf::Rgba> px(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // With alpha the matte rises from 1/16 in the first column to 1 in the last of a 16-wide
      // picture and is never zero, so dividing by it is possible at each pixel.
      const float a = alpha ? float(x + 1) / float(w) : 1.0f;
      // Colour is stored multiplied by the matte, as OpenEXR expects. Before that, at 16 by 12,
      // red is 0.9 while green reaches 0.32 and blue 0.75, so red is the largest everywhere.
      px[size_t(y) * w + x] = Imf::Rgba(0.9f * a, (0.1f + 0.02f * y) * a, (0.05f * x) * a, a);
    }
  Imf::RgbaOutputFile out(path.c_str(), w, h, alpha ? Imf::WRITE_YCA : Imf::WRITE_YC);
  out.setFrameBuffer(px.data(), 1, size_t(w));
  out.writePixels(h);
}

// Values above 1 exercise the clamp at white. With negative coordinates the remainder can be
// negative too, and toByte turns such values into 0.
float ramp(int x, int y) { return float((x * 7 + y * 13) % 40) / 25.0f; }   // 0 .. 1.56
// Stays below 0.15, where the sRGB curve is steep and a small error in the linear value shows up
// as a whole level.
float rampG(int x, int y) { return float((x * 3 + y * 5) % 30) / 200.0f; }  // dark
// Runs over ten powers of two, from 1/4096 up to 9/8 for coordinates from zero on, so both the
// straight and the curved piece of the sRGB function are used.
float rampB(int x, int y) { return std::ldexp(float((x + y) % 9 + 1), -12 + (x % 10)); }
// Quarters are exact in half floats, so the matte itself brings no rounding. Both 0 and 1 occur,
// the two values at which colour is not divided.
float matte(int x, int y) { return float((x + 2 * y) % 5) / 4.0f; }  // 0, .25, .5, .75, 1
// Steps of a half stay exact in a float, which lets the depth test compare for equality.
float depth(int x, int y) { return 10.0f + float(x) + 0.5f * float(y); }

// The documented conversion: exposure, transform, clamp, round; the matte stays linear.
struct Transform {
  // Passed as it stands to --transform, so it has to be a name the converter knows, and it must
  // match the curve below.
  std::string name = "srgb";
  // Applied as a factor of 2 to the power of stops on the linear value, before the curve.
  double stops = 0;
  std::function<double(double)> curve = [](double v) {
    return v < 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  };
};
int toByte(double e) { return !(e > 0) ? 0 : e >= 1 ? 255 : int(e * 255 + 0.5); }

// The expected display-window picture from OpenImageIO's reading of one subimage; channel
// names `rgb` (one name: grey) and `alpha` (empty when none).
struct Expected {
  // Size of the display window, not of the data; the samples follow as four to a pixel, row by row
  // from the top.
  int width = 0, height = 0;
  std::vector<int> rgba;
};
// Reads the file's stored floats through OpenImageIO and does the conversion here, so no pixmo
// code takes part in the expected values. If the file does not open, the failure is recorded and
// an empty picture returned, which compare then reports as a wrong size.
Expected expectFromOiio(const std::string& path, int subimage, std::vector<std::string> rgb,
                        const std::string& alpha, const Transform& t) {
  Expected e;
  auto in = OIIO::ImageInput::open(path);
  EXPECT_TRUE(in) << OIIO::geterror();
  if (!in) return e;
  // The second argument is the mip level: the reference is always the full-size one.
  EXPECT_TRUE(in->seek_subimage(subimage, 0));
  const OIIO::ImageSpec spec = in->spec();
  std::vector<float> px(size_t(spec.width) * spec.height * spec.nchannels);
  EXPECT_TRUE(in->read_image(subimage, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, px.data()));
  // Channels are looked up by name because their order in the reading need not be the order in
  // which a case lists them. A missing name is recorded as a failure and index 0 returned, so that
  // the loops below still read inside the buffer.
  auto index = [&](const std::string& n) {
    for (int c = 0; c < spec.nchannels; ++c)
      if (spec.channelnames[c] == n) return c;
    ADD_FAILURE() << "no channel " << n;
    return 0;
  };
  // Holds one index for grey or three for colour; the pixel loop uses the single one for red,
  // green and blue alike.
  std::vector<int> ci;
  for (const std::string& n : rgb) ci.push_back(index(n));
  const int ai = alpha.empty() ? -1 : index(alpha);
  e.width = spec.full_width;
  e.height = spec.full_height;
  const bool covered = spec.x <= spec.full_x && spec.y <= spec.full_y &&
                       spec.x + spec.width >= spec.full_x + spec.full_width &&
                       spec.y + spec.height >= spec.full_y + spec.full_height;
  // Zero is black and clear, so display pixels without data already have their colour.
  e.rgba.assign(size_t(e.width) * e.height * 4, 0);
  for (int y = 0; y < e.height; ++y)
    for (int x = 0; x < e.width; ++x) {
      int* d = &e.rgba[(size_t(y) * e.width + x) * 4];
      // Goes from a display position to a data position. With the display starting at -12 and the
      // data at -20, column 0 of the picture is column 0 - 12 + 20 = 8 of the data.
      const int sx = x + spec.full_x - spec.x, sy = y + spec.full_y - spec.y;
      if (sx < 0 || sy < 0 || sx >= spec.width || sy >= spec.height) {
        d[3] = covered ? 255 : 0;
        continue;
      }
      const float* s = &px[(size_t(sy) * spec.width + sx) * spec.nchannels];
      // Without an alpha channel a pixel that has data counts as fully opaque, so its matte byte
      // becomes 255.
      const double a = ai >= 0 ? s[ai] : 1.0;
      for (int c = 0; c < 3; ++c) {
        double v = s[ci[ci.size() == 1 ? 0 : size_t(c)]];
        // The file's colour is multiplied by alpha and the native picture's is not. The division
        // comes before exposure and curve, because the curve is not linear: 0.25 under a matte of
        // 0.5 must be shown as 0.5. At 0 there is nothing to divide by and the colour is kept as
        // stored.
        if (a > 0 && a < 1) v /= a;
        d[c] = toByte(t.curve(v * std::exp2(t.stops)));
      }
      d[3] = toByte(a);
    }
  return e;
}

// Adds to the shared folder fixture the two steps most pixel tests repeat: run a converter and
// decode its output, then measure the distance to an Expected.
class Exr : public ConverterFolder {
 protected:
  // Runs a converter with a look; the picture it wrote, or false.
  bool convert(const std::string& program, const std::string& file, Raster& out,
               const std::vector<std::string>& extra = {}, std::string* err = nullptr) {
    // Options go before the file name on the command line.
    std::vector<std::string> args = extra;
    args.push_back(file);
    auto r = run(kBin + "/" + program, args, "", at("out.iff"));
    if (err) *err = r.err;
    // The failure is recorded here, so callers may simply skip the case when false comes back. The
    // picture is then left as it was, because the stream is not read after a bad exit status.
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0 && readStream(at("out.iff"), out);
  }
  // Largest difference to the expected picture, and how many samples differ at all.
  static void compare(const Raster& got, const Expected& want, int& worst, size_t& differ) {
    // Set before the size checks: those are ASSERTs, which leave this function at once, and the
    // caller goes on to read both numbers. That is also why the results come back by reference, as
    // ASSERT needs a void function.
    worst = 0, differ = 0;
    ASSERT_EQ(int(got.width), want.width);
    ASSERT_EQ(int(got.height), want.height);
    for (size_t i = 0; i < want.rgba.size(); ++i) {
      const int d = std::abs(int(got.rgba[i]) - want.rgba[i]);
      worst = std::max(worst, d);
      // Adds one for each sample that is off at all, so a test can allow single rounding slips
      // without allowing a shift of the whole picture.
      differ += d != 0;
    }
  }
};

// Each layout against its independent reading, by rendex and pictrans where it reads it.
TEST_F(Exr, EveryLayoutGivesTheDocumentedPicture) {
  // 24 by 16 pixels, the common display window against which the cases below move their data
  // windows.
  const Imath::Box2i full = box(0, 0, 23, 15);
  struct Case {
    const char* label;
    std::vector<PartSpec> parts;
    std::vector<std::string> args;  // for the converter
    // Index of the part as OpenImageIO counts subimages; it must name the same part as the --layer
    // option in args.
    int subimage;
    std::vector<std::string> rgb;
    std::string alpha;
    bool grey;
    bool pictrans;  // OpenImageIO's reader takes it too
  } cases[] = {
      {"Y", {{"", full, full, {{"Y", Imf::HALF, ramp}}}}, {}, 0, {"Y"}, "", true, true},
      {"Y+A",
       {{"", full, full, {{"Y", Imf::HALF, ramp}, {"A", Imf::HALF, matte}}}},
       {},
       0,
       {"Y"},
       "A",
       true,
       true},
      {"float RGB",
       {{"",
         full,
         full,
         {{"R", Imf::FLOAT, ramp}, {"G", Imf::FLOAT, rampG}, {"B", Imf::FLOAT, rampB}}}},
       {},
       0,
       {"R", "G", "B"},
       "",
       false,
       true},
      {"layers only, first in name order",
       {{"",
         full,
         full,
         {{"diffuse.R", Imf::HALF, ramp},
          {"diffuse.G", Imf::HALF, rampG},
          {"diffuse.B", Imf::HALF, rampB},
          {"diffuse.A", Imf::HALF, matte},
          {"specular.R", Imf::HALF, rampG},
          {"specular.G", Imf::HALF, rampB},
          {"specular.B", Imf::HALF, ramp}}}},
       {},
       0,
       {"diffuse.R", "diffuse.G", "diffuse.B"},
       "diffuse.A",
       false,
       false},
      {"a chosen layer",
       {{"",
         full,
         full,
         {{"diffuse.R", Imf::HALF, ramp},
          {"diffuse.G", Imf::HALF, rampG},
          {"diffuse.B", Imf::HALF, rampB},
          {"specular.R", Imf::HALF, rampG},
          {"specular.G", Imf::HALF, rampB},
          {"specular.B", Imf::HALF, ramp}}}},
       {"--layer", "specular"},
       0,
       {"specular.R", "specular.G", "specular.B"},
       "",
       false,
       true},
      {"data window inside the display window",
       {{"",
         full,
         box(5, 3, 14, 9),
         {{"R", Imf::HALF, ramp}, {"G", Imf::HALF, rampG}, {"B", Imf::HALF, rampB}}}},
       {},
       0,
       {"R", "G", "B"},
       "",
       false,
       true},
      {"data window overlapping the display window",
       {{"",
         full,
         box(-6, 10, 30, 25),
         {{"R", Imf::HALF, ramp},
          {"G", Imf::HALF, rampG},
          {"B", Imf::HALF, rampB},
          {"A", Imf::HALF, matte}}}},
       {},
       0,
       {"R", "G", "B"},
       "A",
       false,
       true},
      {"negative origins",
       {{"",
         box(-12, -8, 11, 7),
         box(-20, -8, 3, 2),
         {{"R", Imf::FLOAT, ramp}, {"G", Imf::FLOAT, rampG}, {"B", Imf::FLOAT, rampB}}}},
       {},
       0,
       {"R", "G", "B"},
       "",
       false,
       true},
      {"tiled with mip levels, level 0",
       {{"",
         full,
         full,
         {{"R", Imf::HALF, ramp}, {"G", Imf::HALF, rampG}, {"B", Imf::HALF, rampB}},
         1.0f,
         {},
         true}},
       {},
       0,
       {"R", "G", "B"},
       "",
       false,
       true},
      {"multi-view: the second view",
       {{"",
         full,
         full,
         {{"R", Imf::HALF, ramp},
          {"G", Imf::HALF, ramp},
          {"B", Imf::HALF, ramp},
          {"right.R", Imf::HALF, rampB},
          {"right.G", Imf::HALF, rampG},
          {"right.B", Imf::HALF, ramp}},
         1.0f,
         {"left", "right"}}},
       {"--layer", "right"},
       0,
       {"right.R", "right.G", "right.B"},
       "",
       false,
       true},
      {"multi-part: the second part by name",
       {{"beauty",
         full,
         full,
         {{"R", Imf::HALF, ramp}, {"G", Imf::HALF, ramp}, {"B", Imf::HALF, ramp}}},
        {"fill",
         full,
         box(2, 2, 9, 9),
         {{"R", Imf::HALF, rampG},
          {"G", Imf::HALF, rampB},
          {"B", Imf::HALF, ramp},
          {"A", Imf::HALF, matte}}}},
       {"--layer", "fill"},
       1,
       {"R", "G", "B"},
       "A",
       false,
       true},
  };
  const Transform srgb;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = at("f.exr");
    writeFile(path, c.parts);
    // Computed once from the file and used for both programs, so rendex and pictrans are held to
    // the same picture.
    const Expected want = expectFromOiio(path, c.subimage, c.rgb, c.alpha, srgb);
    for (const char* program : {"rendex", "pictrans"}) {
      if (!strcmp(program, "pictrans") && !c.pictrans) continue;
      SCOPED_TRACE(program);
      Raster got;
      // convert has already recorded the failure; skipping keeps the comparison from running on a
      // stale or empty picture.
      if (!convert(program, path, got, c.args)) continue;
      if (!strcmp(program, "rendex")) {
        EXPECT_EQ(got.grey, c.grey);
      }
      int worst;
      size_t differ;
      compare(got, want, worst, differ);
      // Exact but where dividing by the matte rounds across a level in one of the two.
      EXPECT_LE(worst, c.alpha.empty() ? 0 : 1);
      EXPECT_LE(differ, want.rgba.size() / 100);
    }
  }
}

// Luminance with sub-sampled chroma is colour through the file's chromaticities: the RGBA
// reader of OpenEXR is the reference.
TEST_F(Exr, LuminanceChromaIsColour) {
  for (bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "YCA" : "YC");
    const std::string path = at("yc.exr");
    writeYc(path, 16, 12, alpha);
    // This reader turns luminance and chroma back into RGB itself, so its pixels can be compared
    // with rendex's without repeating the conversion here.
    Imf::RgbaInputFile in(path.c_str());
    std::vector<Imf::Rgba> px(16 * 12);
    in.setFrameBuffer(px.data(), 1, 16);
    in.readPixels(0, 11);
    Raster got;
    ASSERT_TRUE(convert("rendex", path, got));
    EXPECT_FALSE(got.grey);
    EXPECT_EQ(got.hasAlpha, alpha);
    const Transform srgb;
    int worst = 0;
    for (size_t i = 0; i < px.size(); ++i) {
      const double a = px[i].a;
      const double rgb[3] = {px[i].r, px[i].g, px[i].b};
      for (int c = 0; c < 3; ++c) {
        // The reader hands back colour still multiplied by alpha, so it is divided under the same
        // rule as in expectFromOiio.
        const double v = a > 0 && a < 1 ? rgb[c] / a : rgb[c];
        worst = std::max(worst, std::abs(got.rgba[i * 4 + c] - toByte(srgb.curve(v))));
      }
      worst = std::max(worst, std::abs(got.rgba[i * 4 + 3] - toByte(a)));
    }
    EXPECT_LE(worst, 1);
    // Red dominates everywhere: the chroma was not lost.
    EXPECT_GT(got.rgba[4 * 20], got.rgba[4 * 20 + 1] + 40);
  }
}

// srgb, raw and OpenColorIO, each at two exposures.
TEST_F(Exr, TransformsAndExposure) {
  const Imath::Box2i full = box(0, 0, 31, 7);
  const std::string path = at("t.exr");
  // One channel is FLOAT among HALF ones, so mixed sample sizes within a file go through the
  // transforms as well.
  writeFile(path, {{"",
                    full,
                    full,
                    {{"R", Imf::HALF, ramp},
                     {"G", Imf::HALF, rampG},
                     {"B", Imf::FLOAT, rampB},
                     {"A", Imf::HALF, matte}}}});
  // A config of our own: scene-linear in, a display whose view takes the square root.
  const std::string config = at("config.ocio");
  std::ofstream(config) << "ocio_profile_version: 2\n"
                           "roles:\n  default: linear\n  scene_linear: linear\n"
                           "displays:\n  test:\n    - !<View> {name: root, colorspace: root}\n"
                           "colorspaces:\n"
                           "  - !<ColorSpace>\n    name: linear\n"
                           "  - !<ColorSpace>\n    name: root\n"
                           "    from_scene_reference: !<ExponentTransform> "
                           "{value: [0.5, 0.5, 0.5, 1]}\n";
  // Child processes inherit the variable, so it stays set for the ocio runs further down and is
  // removed only for the case that needs it gone.
  setenv("OCIO", config.c_str(), 1);
  Transform srgb, raw, root;
  raw.name = "raw";
  raw.curve = [](double v) { return v; };
  root.name = "ocio";
  // Negative input has no square root, so it is mapped to 0, which is the byte such a value would
  // be clamped to.
  root.curve = [](double v) { return v > 0 ? std::sqrt(v) : 0.0; };
  for (Transform t : {srgb, raw, root})
    for (double stops : {1.0, -1.5}) {
      t.stops = stops;
      SCOPED_TRACE(t.name + " " + std::to_string(stops));
      const Expected want = expectFromOiio(path, 0, {"R", "G", "B"}, "A", t);
      Raster got;
      char text[32];
      // %g writes 1 and -1.5 without trailing zeros.
      snprintf(text, sizeof text, "%g", stops);
      ASSERT_TRUE(convert("rendex", path, got, {"--transform", t.name, "--exposure", text}));
      int worst;
      size_t differ;
      compare(got, want, worst, differ);
      // The OpenColorIO result may be two levels off and the others one; in 32 by 8 pixels at most
      // 1024 / 50 = 20 samples may differ.
      EXPECT_LE(worst, t.name == "ocio" ? 2 : 1);
      EXPECT_LE(differ, want.rgba.size() / 50);
    }
  // The same look from the environment, as pixmo hands it over.
  setenv("PIXMO_TRANSFORM", "raw", 1);
  setenv("PIXMO_EXPOSURE", "1", 1);
  raw.stops = 1;
  Raster got;
  // No options are passed here, so the look can come from nowhere but the two variables.
  ASSERT_TRUE(convert("rendex", path, got));
  int worst;
  size_t differ;
  compare(got, expectFromOiio(path, 0, {"R", "G", "B"}, "A", raw), worst, differ);
  EXPECT_LE(worst, 1);
  // Both must go before the next runs: the exposure left behind would brighten a picture that is
  // expected at zero stops.
  unsetenv("PIXMO_TRANSFORM");
  unsetenv("PIXMO_EXPOSURE");
  // A display and view named: the same one gives the same picture, one the config lacks an error.
  root.stops = 0;
  // The argument is display/view, and both names are the ones written into the config above.
  ASSERT_TRUE(convert("rendex", path, got, {"--transform", "ocio", "--ocio-view", "test/root"}));
  compare(got, expectFromOiio(path, 0, {"R", "G", "B"}, "A", root), worst, differ);
  EXPECT_LE(worst, 2);
  // Run directly, since convert would count the expected exit status 1 as a failure.
  auto view = run(kBin + "/rendex", {"--transform", "ocio", "--ocio-view", "test/none", path}, "",
                  at("out.iff"));
  EXPECT_EQ(view.status, 1);
  EXPECT_NE(view.err.find("OpenColorIO"), std::string::npos) << view.err;
  // Without a config, ocio is a clear error.
  unsetenv("OCIO");
  auto r = run(kBin + "/rendex", {"--transform", "ocio", path}, "", at("out.iff"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("$OCIO"), std::string::npos) << r.err;
}

// The display window is the picture: data outside it is cut away, what it does not cover is
// black and clear; the pixel aspect reaches the native header.
TEST_F(Exr, DisplayWindowAndPixelAspect) {
  const std::string path = at("w.exr");
  // The two windows do not touch, the extreme case: the picture is 10 by 6 pixels with none of the
  // file's data in it. Though the file has no A, a matte is expected, because the picture has
  // uncovered pixels.
  writeFile(path, {{"",
                    box(0, 0, 9, 5),
                    box(20, 20, 29, 25),
                    {{"R", Imf::HALF, ramp}, {"G", Imf::HALF, ramp}, {"B", Imf::HALF, ramp}},
                    2.0f}});
  Raster got;
  ASSERT_TRUE(convert("rendex", path, got));
  EXPECT_EQ(got.width, 10u);
  EXPECT_EQ(got.height, 6u);
  EXPECT_TRUE(got.hasAlpha);
  for (uint8_t v : got.rgba) ASSERT_EQ(v, 0);
  // The picture's bytes cannot show the aspect or the windows, so pixmo's description is read for
  // them.
  auto r = run(kBin + "/pixmo", {"-c", "-v", path}, "", at("describe.txt"));
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string text = testing_run::slurp(at("describe.txt"));
  EXPECT_NE(text.find("pixel aspect 2"), std::string::npos) << text;
  EXPECT_NE(text.find("display window 0,0-9,5"), std::string::npos) << text;
  EXPECT_NE(text.find("data window 20,20-29,25"), std::string::npos) << text;
}

// One line per layer, name first; parts, views and layers alike; depth of the part.
TEST_F(Exr, LayersAreListedAndDepthComesWithThem) {
  const Imath::Box2i full = box(0, 0, 7, 3);
  const std::string path = at("parts.exr");
  writeFile(path, {{"beauty",
                    full,
                    full,
                    {{"R", Imf::HALF, ramp},
                     {"G", Imf::HALF, ramp},
                     {"B", Imf::HALF, ramp},
                     {"diffuse.R", Imf::HALF, rampG},
                     {"diffuse.G", Imf::HALF, rampG},
                     {"diffuse.B", Imf::HALF, rampG}}},
                   {"depth_right", full, full, {{"Z", Imf::FLOAT, depth}}}});
  auto r = run(kBin + "/rendex", {"--list", path}, "", at("list.txt"));
  EXPECT_EQ(r.status, 0) << r.err;
  // Channels come out as B G R because OpenEXR keeps a channel list sorted by name, whatever order
  // they were inserted in.
  EXPECT_EQ(testing_run::slurp(at("list.txt")),
            "beauty B G R\nbeauty.diffuse diffuse.B diffuse.G diffuse.R\ndepth_right Z\n");
  Raster got;
  ASSERT_TRUE(convert("rendex", path, got, {"--layer", "depth_right"}));
  ASSERT_TRUE(got.hasDepth);
  // Index 2 * 8 + 5 is column 5 of row 2, with the value 10 + 5 + 1 = 16. Equality holds because
  // the depth is a float from end to end.
  EXPECT_EQ(got.depth[2 * 8 + 5], depth(5, 2));
  std::string err;
  r = run(kBin + "/rendex", {"--layer", "nothing", path}, "", at("out.iff"));
  EXPECT_EQ(r.status, 1);
  // The message has to list the names that would have worked, in the order of the listing above.
  EXPECT_NE(r.err.find("no layer nothing (layers: beauty, beauty.diffuse, depth_right)"),
            std::string::npos)
      << r.err;
  // Whole-number channels are no colour: refused, not shown white.
  writeFile(path, {{"", full, full, {{"id", Imf::UINT, [](int x, int) { return float(x + 5); }}}}});
  r = run(kBin + "/rendex", {"--layer", "default", path}, "", at("out.iff"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("whole numbers"), std::string::npos) << r.err;
}

// Headers claiming 2^31 lines or columns over a few bytes: one line, status 1, little memory.
TEST_F(Exr, HugeClaimsAreRefusedBeforeTheLibraryAllocates) {
  const std::string good = at("small.exr");
  writeFile(good, {{"", box(0, 0, 3, 3), box(0, 0, 3, 3), {{"R", Imf::HALF, ramp}}}});
  // The library would not write such headers, so a good file is made first and one number in its
  // bytes is changed.
  std::string bytes = testing_run::slurp(good);
  // The explicit length of 17 keeps the zero bytes inside the text: 11 for the attribute's name
  // and 6 for its type, each with its terminator.
  const std::string tag = std::string("dataWindow\0box2i\0", 17);
  const size_t at0 = bytes.find(tag);
  ASSERT_NE(at0, std::string::npos);
  struct Case {
    const char* label;
    int field;  // 0 xmin, 1 ymin, 2 xmax, 3 ymax
    // With the other corners at 0 and 3, the first two give 2147483648 lines or columns, and the
    // third, a minimum of -2147483647, gives a height of 2147483651. None of these fits a signed
    // 32-bit integer.
    int32_t value;
  } cases[] = {{"2^31 lines", 3, 0x7FFFFFFF},
               {"2^31 columns", 2, 0x7FFFFFFF},
               {"from the bottom", 1, int32_t(0x80000001)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string hostile = bytes;
    // After the name and type come four bytes of attribute size, then the four corners. Changing
    // ymax, field 3, writes at offset 17 + 4 + 12 = 33 from the tag. The bytes are copied in host
    // order, which is right on a little-endian machine, as the format is little-endian.
    std::memcpy(&hostile[at0 + tag.size() + 4 + 4 * size_t(c.field)], &c.value, 4);
    const std::string path = put("hostile.exr", hostile);
    for (const char* program : {"rendex", "pictrans"}) {
      SCOPED_TRACE(program);
      // Started by hand and not through run, because wait4 then gives the peak memory of this one
      // child.
      pid_t pid = fork();
      if (pid == 0) {
        const std::string out = at("out.iff"), err = at("err.txt");
        freopen(out.c_str(), "w", stdout);
        freopen(err.c_str(), "w", stderr);
        const std::string bin = kBin + "/" + program;
        execl(bin.c_str(), program, path.c_str(), nullptr);
        // Reached only if the program could not be started. _exit leaves without running the test
        // program's own cleanup in the child, and 127 cannot be mistaken for the expected 1.
        _exit(127);
      }
      int status = 0;
      rusage usage{};
      ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
      // A child killed by a signal, for instance after a crash, fails here before its exit status
      // is looked at.
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 1);
      // The limit is 256 MB, far below what a picture with 2^31 lines or columns would take if it
      // were allocated.
      EXPECT_LT(usage.ru_maxrss, 256 * 1024);  // kilobytes
      const std::string err = testing_run::slurp(at("err.txt"));
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
  }
}

// A file cut short is "truncated" with its own exit status, which --verify reports.
TEST_F(Exr, TruncatedFilesSaySo) {
  const Imath::Box2i full = box(0, 0, 63, 63);
  const std::string path = at("cut.exr");
  // Stored lines, and the zip kinds rendex inflates itself: a block cut off is the library's
  // to report all the same.
  for (Imf::Compression kind : {Imf::NO_COMPRESSION, Imf::ZIP_COMPRESSION, Imf::ZIPS_COMPRESSION}) {
    SCOPED_TRACE(int(kind));
    writeFile(path, {{"",
                      full,
                      full,
                      {{"R", Imf::FLOAT, ramp}, {"G", Imf::FLOAT, rampB}},
                      1.0f,
                      {},
                      false,
                      kind}});
    // The header at the front survives and the cut falls among the pixel blocks, so the file still
    // opens as OpenEXR and the loss is found later.
    fs::resize_file(path, fs::file_size(path) * 2 / 3);
    auto r = run(kBin + "/rendex", {path}, "", at("out.iff"));
    // Status 3 sets a file cut short apart from other failures, which give 1 in the tests here.
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("file ends early: "), std::string::npos) << r.err;
  }
}

}  // namespace

namespace {

// A sequence whose data window follows the object keeps one picture size: --verify finds every
// frame ok; a frame cut short is truncated, with the converter's reason.
TEST_F(Exr, VerifyComparesDisplayWindows) {
  // Each frame's data is 21 by 10 pixels at (4f, 2f), so frame 4 covers 16 to 36 across and 8 to
  // 17 down. The display window is all that stays the same.
  const Imath::Box2i display = box(0, 0, 63, 35);
  for (int f = 1; f <= 4; ++f)
    writeFile(at("shot." + std::to_string(f) + ".exr"), {{"",
                                                          display,
                                                          box(4 * f, 2 * f, 4 * f + 20, 2 * f + 9),
                                                          {{"R", Imf::HALF, ramp},
                                                           {"G", Imf::HALF, ramp},
                                                           {"B", Imf::HALF, ramp},
                                                           {"A", Imf::HALF, matte}}}});
  // Run inside the fixture folder, so that the pattern and the names in the report are bare file
  // names.
  auto r = run(kBin + "/pixmo", {"--verify", "shot.#.exr"}, "", at("verify.txt"), dir);
  std::string out = testing_run::slurp(at("verify.txt"));
  EXPECT_EQ(r.status, 0) << out << r.err;
  EXPECT_NE(out.find("4 frames: 4 ok"), std::string::npos) << out;

  // Uncompressed, so the pixels alone take 64 * 36 * 8 = 18432 bytes and cutting the file in half
  // is certain to remove some of them.
  writeFile(at("shot.3.exr"), {{"",
                                display,
                                display,
                                {{"R", Imf::FLOAT, ramp}, {"G", Imf::FLOAT, ramp}},
                                1.0f,
                                {},
                                false,
                                Imf::NO_COMPRESSION}});
  fs::resize_file(at("shot.3.exr"), fs::file_size(at("shot.3.exr")) / 2);
  r = run(kBin + "/pixmo", {"--verify", "shot.#.exr"}, "", at("verify.txt"), dir);
  out = testing_run::slurp(at("verify.txt"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(out.find("shot.3.exr: truncated: rendex: "), std::string::npos) << out;
  EXPECT_NE(out.find("file ends early"), std::string::npos) << out;
}

}  // namespace

namespace {

// Frames without A whose data covers the picture on some frames only: those that leave part of
// it uncovered get a matte and say it came from the data window, so --verify takes the
// sequence as one; a matte of the file's own (A) is said to be no such thing.
TEST_F(Exr, MatteFromTheDataWindowKeepsASequenceAlike) {
  // In the 32 by 18 picture, frames 1 and 4 leave part uncovered, frame 2 fits exactly and frame 3
  // reaches beyond every edge. Only whether data is missing inside the display window decides
  // about the matte.
  const Imath::Box2i display = box(0, 0, 31, 17);
  const std::vector<Channel> rgb = {
      {"R", Imf::HALF, ramp}, {"G", Imf::HALF, ramp}, {"B", Imf::HALF, ramp}};
  writeFile(at("move.1.exr"), {{"", display, box(2, 1, 20, 9), rgb}});
  writeFile(at("move.2.exr"), {{"", display, display, rgb}});
  writeFile(at("move.3.exr"), {{"", display, box(-4, -2, 35, 19), rgb}});  // overscan
  writeFile(at("move.4.exr"), {{"", display, box(10, 5, 31, 17), rgb}});
  struct Case {
    const char* file;
    bool matte;
  } cases[] = {
      {"move.1.exr", true}, {"move.2.exr", false}, {"move.3.exr", false}, {"move.4.exr", true}};
  for (const Case& c : cases)
    for (const char* program : {"rendex", "pictrans"}) {
      auto r = run(kBin + "/" + program, {at(c.file)}, "", at("out.iff"));
      ASSERT_EQ(r.status, 0) << program << " " << c.file << r.err;
      // The note is looked for in the raw stream, since the decoded Raster is used here just for
      // the picture and its matte flag.
      const std::string stream = testing_run::slurp(at("out.iff"));
      EXPECT_EQ(stream.find(IMG_MATTE_FROM_COVERAGE_NOTE) != std::string::npos, c.matte)
          << program << " " << c.file;
      Raster got;
      ASSERT_TRUE(readStream(at("out.iff"), got));
      EXPECT_EQ(got.hasAlpha, c.matte) << program << " " << c.file;
    }
  auto r = run(kBin + "/pixmo", {"--verify", "move.#.exr"}, "", at("verify.txt"), dir);
  std::string out = testing_run::slurp(at("verify.txt"));
  EXPECT_EQ(r.status, 0) << out << r.err;
  EXPECT_NE(out.find("4 frames: 4 ok"), std::string::npos) << out;

  // A's matte is the file's own: without it, a covered frame differs from one with it.
  writeFile(at("alpha.1.exr"), {{"",
                                 display,
                                 display,
                                 {{"R", Imf::HALF, ramp},
                                  {"G", Imf::HALF, ramp},
                                  {"B", Imf::HALF, ramp},
                                  {"A", Imf::HALF, matte}}}});
  writeFile(at("alpha.2.exr"), {{"", display, display, rgb}});
  r = run(kBin + "/rendex", {at("alpha.1.exr")}, "", at("out.iff"));
  EXPECT_EQ(testing_run::slurp(at("out.iff")).find(IMG_MATTE_FROM_COVERAGE_NOTE),
            std::string::npos);
  r = run(kBin + "/pixmo", {"--verify", "alpha.#.exr"}, "", at("verify.txt"), dir);
  out = testing_run::slurp(at("verify.txt"));
  EXPECT_EQ(r.status, 1) << out;
  // The first frame sets what the sequence should be, so the frame without A is the one reported,
  // with 3 channels against 4.
  EXPECT_NE(out.find("alpha.2.exr: different: 32x18, 3 channels against 32x18, 4 channels"),
            std::string::npos)
      << out;
}

// --json -c describes the source of a converted file (layers among it) and carries a failed
// converter's own reason.
TEST_F(Exr, JsonDescriptionsCarryTheSourceAndTheReason) {
  const Imath::Box2i full = box(0, 0, 7, 3);
  writeFile(at("layers.exr"), {{"",
                                full,
                                full,
                                {{"diffuse.R", Imf::HALF, ramp},
                                 {"diffuse.G", Imf::HALF, ramp},
                                 {"diffuse.B", Imf::HALF, ramp},
                                 {"Z", Imf::FLOAT, depth}}}});
  // The first four bytes are OpenEXR's magic number and the rest is no valid header, so the file
  // is recognised as OpenEXR and then fails to open.
  put("bad.exr", std::string("v/1\001", 4) + std::string(40, 'x'));
  auto r = run(kBin + "/pixmo", {"--json", "-c", "layers.exr", "bad.exr"}, "", at("j.txt"), dir);
  const std::string out = testing_run::slurp(at("j.txt"));
  // The output holds one line for each file in the order given, so the first line end separates
  // the good answer from the bad.
  const size_t second = out.find('\n');
  ASSERT_NE(second, std::string::npos) << out;
  const std::string good = out.substr(0, second), bad = out.substr(second + 1);
  EXPECT_NE(good.find("\"ok\":true"), std::string::npos) << good;
  EXPECT_NE(good.find("source: OpenEXR, float/half, zip"), std::string::npos) << good;
  EXPECT_NE(good.find("layer diffuse of: default diffuse"), std::string::npos) << good;
  EXPECT_NE(bad.find("\"error\":\"rendex: bad.exr: "), std::string::npos) << bad;
  // The converter's own message must reach the user, not the write error that can follow when one
  // end of a pipe goes away.
  EXPECT_EQ(bad.find("broken pipe"), std::string::npos) << bad;
  // Other formats name themselves and their samples, those pictrans reads too.
  struct Case {
    const char* file;
    OIIO::TypeDesc type;
    // Where the text begins with a quote, the description must start a JSON string and not merely
    // appear inside one.
    const char* source;
    int bits = 0;  // bits a sample in the file, when not the type's
  } cases[] = {{"deep.png", OIIO::TypeDesc::UINT16, "source: PNG, 16 bits"},
               {"flat.tif", OIIO::TypeDesc::FLOAT, "source: TIFF, float, 32 bits"},
               {"ten.dpx", OIIO::TypeDesc::UINT16, "\"source: DPX, 10 bits", 10},
               {"plain.sgi", OIIO::TypeDesc::UINT8, "\"source: SGI, 8 bits"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto out = OIIO::ImageOutput::create(at(c.file));
    ASSERT_TRUE(out);
    OIIO::ImageSpec spec(4, 2, 3, c.type);
    // OpenImageIO has no 10-bit type: samples are passed in a wider one and this attribute asks
    // the writer to store fewer bits. Zero leaves the type's own size.
    if (c.bits) spec.attribute("oiio:BitsPerSample", c.bits);
    std::vector<float> px(4 * 2 * 3, 0.25f);
    ASSERT_TRUE(out->open(at(c.file), spec) && out->write_image(OIIO::TypeDesc::FLOAT, px.data()) &&
                out->close());
    r = run(kBin + "/pixmo", {"--json", "-c", c.file}, "", at("j.txt"), dir);
    const std::string line = testing_run::slurp(at("j.txt"));
    EXPECT_NE(line.find(c.source), std::string::npos) << line;
  }
}

}  // namespace

namespace {

// Every compression OpenEXR offers reads back as OpenImageIO reads the same file.
TEST_F(Exr, EveryCompression) {
  // 41 by 38 pixels is no multiple of the 16 or 32 lines, or the 4 by 4 squares, that several of
  // these kinds work in, so they have to handle a short last block too.
  const Imath::Box2i full = box(0, 0, 40, 37);
  const Imf::Compression kinds[] = {
      Imf::NO_COMPRESSION,   Imf::RLE_COMPRESSION,   Imf::ZIPS_COMPRESSION, Imf::ZIP_COMPRESSION,
      Imf::PIZ_COMPRESSION,  Imf::PXR24_COMPRESSION, Imf::B44_COMPRESSION,  Imf::B44A_COMPRESSION,
      Imf::DWAA_COMPRESSION, Imf::DWAB_COMPRESSION};
  for (Imf::Compression kind : kinds) {
    SCOPED_TRACE(int(kind));
    const std::string path = at("c.exr");
    writeFile(path, {{"",
                      full,
                      full,
                      {{"R", Imf::HALF, ramp},
                       {"G", Imf::HALF, rampG},
                       {"B", Imf::HALF, rampB},
                       {"A", Imf::HALF, matte}},
                      1.0f,
                      {},
                      false,
                      kind}});
    // The reference is read back from the compressed file and not taken from the sample functions,
    // so what a lossy kind such as B44 or DWAA changed is the same on both sides.
    const Expected want = expectFromOiio(path, 0, {"R", "G", "B"}, "A", Transform{});
    Raster got;
    ASSERT_TRUE(convert("rendex", path, got));
    int worst;
    size_t differ;
    compare(got, want, worst, differ);
    EXPECT_LE(worst, 1);
    EXPECT_LE(differ, want.rgba.size() / 100);
  }
}

// Deep files hold several samples a pixel: refused with a message, not shown as something else.
TEST_F(Exr, DeepFilesAreRefused) {
  const Imath::Box2i full = box(0, 0, 3, 2);
  Imf::Header h(full, full);
  // Deep data cannot use the header's default ZIP, which packs 16 lines together; ZIPS packs one
  // line at a time and is allowed.
  h.compression() = Imf::ZIPS_COMPRESSION;
  h.channels().insert("R", Imf::Channel(Imf::FLOAT));
  h.setType(Imf::DEEPSCANLINE);
  const std::string path = at("deep.exr");
  {
    // The enclosing block destroys the writer, and so completes the file, before rendex opens it.
    Imf::DeepScanLineOutputFile out(path.c_str(), h);
    std::vector<unsigned> counts(12, 1);
    std::vector<float> values(12, 0.5f);
    // A deep slice does not point at samples but at a table with one pointer for each pixel, so
    // counts, pointers and values must all stay alive until writePixels is done.
    std::vector<float*> pointers(12);
    for (size_t i = 0; i < 12; ++i) pointers[i] = &values[i];
    Imf::DeepFrameBuffer fb;
    fb.insertSampleCountSlice(Imf::Slice(Imf::UINT, reinterpret_cast<char*>(counts.data()),
                                         sizeof(unsigned), sizeof(unsigned) * 4));
    fb.insert("R", Imf::DeepSlice(Imf::FLOAT, reinterpret_cast<char*>(pointers.data()),
                                  sizeof(float*), sizeof(float*) * 4, sizeof(float)));
    out.setFrameBuffer(fb);
    out.writePixels(3);
  }
  auto r = run(kBin + "/rendex", {path}, "", at("out.iff"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("deep"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// The source's description names every layer of a file with many, however long the list.
TEST_F(Exr, EveryLayerIsListedWhenThereAreMany) {
  const Imath::Box2i full = box(0, 0, 3, 3);
  std::vector<Channel> channels;
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    // Numbered names where one begins another, such as specular_indirect_1 and
    // specular_indirect_10, are why the search below also requires the space or quote after a
    // name.
    names.push_back("specular_indirect_" + std::to_string(i));
    for (const char* c : {".R", ".G", ".B"})
      channels.emplace_back(names.back() + c, Imf::HALF, [](int, int) { return 0.25f; });
  }
  writeFile(at("aovs.exr"), {PartSpec("", full, full, channels)});
  auto r = run(kBin + "/pixmo", {"--json", "-c", "aovs.exr"}, "", at("out.json"), dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string said = testing_run::slurp(at("out.json"));
  // Each name whole, ending a text or followed by the next.
  for (const std::string& n : names)
    EXPECT_TRUE(said.find(" " + n + " ") != std::string::npos ||
                said.find(" " + n + "\"") != std::string::npos)
        << n;
  // With no unprefixed channels, the first layer in name order is the one shown.
  EXPECT_NE(said.find("layer specular_indirect_0 of: specular_indirect_0 "), std::string::npos)
      << said;
}

// A deep part beside a flat one: the flat part is shown, and asking for the deep one says what
// it is rather than that there is no such layer.
TEST_F(Exr, ADeepPartIsNamedWhenAskedFor) {
  const Imath::Box2i full = box(0, 0, 7, 5);
  Imf::Header flat(full, full), deep(full, full);
  flat.channels().insert("G", Imf::Channel(Imf::FLOAT));
  flat.setName("beauty");
  flat.setType(Imf::SCANLINEIMAGE);
  deep.compression() = Imf::ZIPS_COMPRESSION;
  deep.channels().insert("Z", Imf::Channel(Imf::FLOAT));
  deep.setName("samples");
  deep.setType(Imf::DEEPSCANLINE);
  // The deep part comes first, so a reader that simply took part 0 would miss the flat picture.
  const Imf::Header headers[] = {deep, flat};
  {
    Imf::MultiPartOutputFile out(at("mixed.exr").c_str(), headers, 2);
    std::vector<float> green(48, 0.5f);
    Imf::FrameBuffer fb;
    // The strides are 4 bytes for a sample and 32 for a row of 8; the window starts at (0, 0), so
    // the base needs no shift.
    fb.insert("G", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(green.data()), 4, 32));
    Imf::OutputPart beauty(out, 1);
    beauty.setFrameBuffer(fb);
    beauty.writePixels(6);
    std::vector<unsigned> counts(48, 1);
    std::vector<float> z(48, 2.0f);
    // From here to the end of the block this hides the fixture's at(), which is why the path was
    // built before it.
    std::vector<float*> at(48);
    for (size_t i = 0; i < 48; ++i) at[i] = &z[i];
    Imf::DeepFrameBuffer d;
    d.insertSampleCountSlice(
        Imf::Slice(Imf::UINT, reinterpret_cast<char*>(counts.data()), sizeof(unsigned), 32));
    d.insert("Z", Imf::DeepSlice(Imf::FLOAT, reinterpret_cast<char*>(at.data()), sizeof(float*),
                                 sizeof(float*) * 8, sizeof(float)));
    Imf::DeepScanLineOutputPart samples(out, 0);
    samples.setFrameBuffer(d);
    samples.writePixels(6);
  }
  for (const char* program : {"rendex", "pictrans"}) {
    SCOPED_TRACE(program);
    Raster img;
    ASSERT_TRUE(convert(program, at("mixed.exr"), img, {"--transform", "raw"}));
    EXPECT_EQ(img.width, 8u);
    // Raw maps the stored 0.5 straight to a byte: 0.5 * 255 + 0.5 = 128.
    EXPECT_EQ(int(img.rgba[1]), 128);  // the flat part's green
    auto r = run(kBin + "/" + program, {"--layer", "samples", at("mixed.exr")}, "", at("out.iff"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("part samples holds deep samples"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// A part, view or mip level that is not shown can still be cut short: the file ends early
// (status 3, "truncated" in --verify), while whole files of the same layouts convert.
TEST_F(Exr, BlocksOfPartsAndLevelsNotShownAreChecked) {
  const Imath::Box2i full = box(0, 0, 39, 29);
  // Reaches 68 / 80 = 0.85 at the far corner, so nothing is clamped.
  const Sample grey = [](int x, int y) { return float(x + y) / 80.0f; };
  const std::vector<Channel> rgb = {
      {"R", Imf::HALF, grey}, {"G", Imf::HALF, grey}, {"B", Imf::HALF, grey}};
  // Builds its own header because headerOf knows only mip levels; the PartSpec inside serves just
  // to fill the frame buffer.
  auto tiles = [&](const std::string& path, Imf::LevelMode mode) {
    Imf::Header h(full, full);
    for (const Channel& c : rgb) h.channels().insert(c.name, Imf::Channel(c.type));
    h.setTileDescription(Imf::TileDescription(8, 8, mode));
    PartSpec spec("", full, full, rgb);
    std::vector<Plane> planes;
    Imf::TiledOutputFile out(path.c_str(), h);
    out.setFrameBuffer(bufferOf(spec, planes));
    // Mip levels exist only where both numbers are equal, rip levels for each pairing of a width
    // with a height. isValidLevel lets one loop serve both. The smallest level is written last and
    // so lies at the end of the file, where the cut will fall.
    for (int ly = 0; ly < out.numYLevels(); ++ly)
      for (int lx = 0; lx < out.numXLevels(); ++lx)
        if (out.isValidLevel(lx, ly))
          out.writeTiles(0, out.numXTiles(lx) - 1, 0, out.numYTiles(ly) - 1, lx, ly);
  };
  auto withDeep = [&](const std::string& path) {
    Imf::Header flat(full, full), deep(full, full);
    for (const Channel& c : rgb) flat.channels().insert(c.name, Imf::Channel(c.type));
    flat.setName("beauty");
    flat.setType(Imf::SCANLINEIMAGE);
    deep.compression() = Imf::ZIPS_COMPRESSION;
    deep.channels().insert("Z", Imf::Channel(Imf::FLOAT));
    deep.setName("samples");
    deep.setType(Imf::DEEPSCANLINE);
    // Here the flat part comes first and the deep one is written last, so that the end of the file
    // belongs to the part that is not shown.
    const Imf::Header headers[] = {flat, deep};
    Imf::MultiPartOutputFile out(path.c_str(), headers, 2);
    PartSpec spec("beauty", full, full, rgb);
    std::vector<Plane> planes;
    Imf::OutputPart beauty(out, 0);
    beauty.setFrameBuffer(bufferOf(spec, planes));
    beauty.writePixels(30);
    const size_t n = 40 * 30;
    std::vector<unsigned> counts(n, 2);
    std::vector<float> values(n * 2, 3.0f);
    std::vector<float*> pointers(n);
    // Each pixel has two samples, so pixel i starts at value 2 * i.
    for (size_t i = 0; i < n; ++i) pointers[i] = &values[i * 2];
    Imf::DeepFrameBuffer fb;
    fb.insertSampleCountSlice(Imf::Slice(Imf::UINT, reinterpret_cast<char*>(counts.data()),
                                         sizeof(unsigned), sizeof(unsigned) * 40));
    fb.insert("Z", Imf::DeepSlice(Imf::FLOAT, reinterpret_cast<char*>(pointers.data()),
                                  sizeof(float*), sizeof(float*) * 40, sizeof(float)));
    Imf::DeepScanLineOutputPart samples(out, 1);
    samples.setFrameBuffer(fb);
    samples.writePixels(30);
  };
  const struct {
    const char* file;
    // Empty in the entries that cut: they shorten the file left by the entry before, so each pair
    // must stay together and in this order.
    std::function<void(const std::string&)> make;
    size_t cut;  // bytes taken from the end: the last block, of what is not shown
  } cases[] = {
      {"parts.exr",
       [&](const std::string& p) {
         writeFile(p, {PartSpec("beauty", full, full, rgb),
                       PartSpec("depth", full, full, {{"Z", Imf::FLOAT, grey}})});
       },
       0},
      {"parts.exr", nullptr, 10},
      {"mip.exr", [&](const std::string& p) { tiles(p, Imf::MIPMAP_LEVELS); }, 0},
      {"mip.exr", nullptr, 10},
      {"rip.exr", [&](const std::string& p) { tiles(p, Imf::RIPMAP_LEVELS); }, 0},
      {"rip.exr", nullptr, 10},
      {"deep.exr", withDeep, 0},
      {"deep.exr", nullptr, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " less " + std::to_string(c.cut));
    if (c.make) c.make(at(c.file));
    // Ten bytes are enough to make the last block incomplete, while the blocks of the shown
    // picture, written earlier, stay whole.
    if (c.cut) fs::resize_file(at(c.file), fs::file_size(at(c.file)) - c.cut);
    auto r = run(kBin + "/rendex", {at(c.file)}, "", at("out.iff"));
    // The shown picture could still be decoded in full, yet the cut files must be reported with
    // status 3, and the whole ones must not be refused.
    EXPECT_EQ(r.status, c.cut ? 3 : 0) << r.err;
    EXPECT_EQ(r.err.find("lies past the end of the file") != std::string::npos, c.cut != 0)
        << r.err;
    r = run(kBin + "/pixmo", {"--verify", c.file}, "", at("verify.txt"), dir);
    const std::string said = testing_run::slurp(at("verify.txt"));
    // pixmo must come to the same verdict as rendex for the same file, whether it is cut or whole.
    EXPECT_NE(said.find(std::string(c.file) + (c.cut ? ": truncated: " : ": ok")),
              std::string::npos)
        << said;
  }
}

}  // namespace
