// morphix: the output converter. Reads one native image stream on the standard input and
// writes it as a file of the given type.
//   morphix -t TYPE NAME
// The file appears only once it is complete: it is written under a temporary name beside
// NAME and renamed at the end, so a failure leaves no file behind and keeps an older NAME.
#include <OpenImageIO/imageio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/native_in.h"
#include "common/native_out.h"
#include "common/raster.h"

using namespace pixmo::tools;
OIIO_NAMESPACE_USING

namespace {

struct OutputType {
    const char* type;    // as the save dialog names it
    const char* format;  // OpenImageIO's writer, or null for the native format
};

const OutputType kTypes[] = {
    {"iff", nullptr},    {"bmp", "bmp"},   {"rgb", "sgi"},      {"sgi", "sgi"}, {"tga", "targa"},
    {"tif", "tiff"},     {"tiff", "tiff"}, {"gif", "gif"},      {"rla", "rla"}, {"ppm", "pnm"},
    {"jpg", "jpeg"},     {"jpeg", "jpeg"}, {"png", "png"},      {"exr", "openexr"}, {"dpx", "dpx"},
    {nullptr, nullptr},
};

const OutputType* findType(const char* type) {
    for (const OutputType* t = kTypes; t->type; ++t)
        if (!strcasecmp(t->type, type)) return t;
    return nullptr;
}

// The writer of a pipe must not die of a broken pipe when we refuse early: read it dry.
void drainInput() {
    if (isatty(STDIN_FILENO)) return;
    char buffer[65536];
    while (fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
}

std::string writeImage(const OutputType& type, const std::string& path, const Raster& raster) {
    if (!type.format) {
        std::string error;
        NativeOptions options;
        options.comment = "image written by pixmo";
        return writeNative(path.c_str(), raster, error, options) ? std::string() : error;
    }
    auto out = ImageOutput::create(type.format);
    if (!out) return "no writer for this type: " + OIIO::geterror();
    const bool alpha = raster.hasAlpha && out->supports("alpha");
    const bool depth = raster.hasDepth && !strcmp(type.format, "openexr");
    // Grey pictures go out as RGB: every writer takes that, not every one takes one channel.
    const int channels = 3 + (alpha ? 1 : 0) + (depth ? 1 : 0);
    ImageSpec spec(int(raster.width), int(raster.height), channels,
                   depth ? TypeDesc::FLOAT : TypeDesc::UINT8);
    spec.channelnames.clear();
    for (const char* n : {"R", "G", "B"}) spec.channelnames.push_back(n);
    if (alpha) {
        spec.alpha_channel = int(spec.channelnames.size());
        spec.channelnames.push_back("A");
        spec.attribute("oiio:UnassociatedAlpha", 1);
    } else {
        spec.alpha_channel = -1;
    }
    if (depth) {
        spec.z_channel = int(spec.channelnames.size());
        spec.channelnames.push_back("Z");
    }
    // This libtiff refuses OpenImageIO's Exif directory; the picture does not need one.
    spec.attribute("tiff:write_exif", 0);
    if (!out->open(path, spec)) return out->geterror();

    bool ok;
    if (depth) {
        std::vector<float> pixels(size_t(raster.width) * raster.height * channels);
        float* d = pixels.data();
        for (size_t i = 0; i < size_t(raster.width) * raster.height; ++i) {
            const uint8_t* s = raster.rgba.data() + i * 4;
            for (int c = 0; c < 3; ++c) *d++ = float(s[c]) / 255.0f;
            if (alpha) *d++ = float(s[3]) / 255.0f;
            *d++ = raster.depth[i];
        }
        ok = out->write_image(TypeDesc::FLOAT, pixels.data());
    } else {
        std::vector<uint8_t> pixels(size_t(raster.width) * raster.height * channels);
        uint8_t* d = pixels.data();
        for (size_t i = 0; i < size_t(raster.width) * raster.height; ++i) {
            const uint8_t* s = raster.rgba.data() + i * 4;
            for (int c = 0; c < 3; ++c) *d++ = s[c];
            if (alpha) *d++ = s[3];
        }
        ok = out->write_image(TypeDesc::UINT8, pixels.data());
    }
    std::string error = ok && !out->has_error() ? std::string() : out->geterror();
    if (!out->close() && error.empty()) error = out->geterror();
    if (error.empty() && out->has_error()) error = out->geterror();
    if (!ok && error.empty()) error = "write failed";
    return error;
}

}  // namespace

int main(int argc, char** argv) {
    const char* typeName = nullptr;
    const char* name = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "-t") && i + 1 < argc && !typeName) typeName = argv[++i];
        else if (!name) name = argv[i];  // any other word, even one starting with '-', is the name
        else name = nullptr, typeName = nullptr, i = argc;
    }
    if (!typeName || !name || !*name) {
        fprintf(stderr, "usage: morphix -t type name < image.iff\n");
        return 2;
    }
    const OutputType* type = findType(typeName);
    if (!type) {
        std::string known;
        for (const OutputType* t = kTypes; t->type; ++t) known += std::string(known.empty() ? "" : " ") + t->type;
        fprintf(stderr, "morphix: cannot write images of type \"%s\" (types: %s)\n", typeName, known.c_str());
        drainInput();
        return 1;
    }

    Raster raster;
    std::string error;
    if (!readNative(stdin, "stdin", raster, error)) {
        fprintf(stderr, "morphix: stdin: %s\n", error.c_str());
        return 1;
    }

    std::string path(name);
    std::string temporary = path + ".morphix-" + std::to_string(getpid());
    error = writeImage(*type, temporary, raster);
    if (error.empty() && rename(temporary.c_str(), path.c_str()) != 0) error = strerror(errno);
    if (!error.empty()) {
        remove(temporary.c_str());
        fprintf(stderr, "morphix: %s: %s\n", name, error.c_str());
        return 1;
    }
    return 0;
}
