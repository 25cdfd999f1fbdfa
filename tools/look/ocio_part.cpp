/*
 * Builds a pair of OpenColorIO CPU processors, one per direction, and hands them out behind an
 * untyped handle through a table of three functions. The handle from open goes to apply for each
 * run of pixels and finally to close, which frees it.
 */
#include "look/ocio_part.h"

#include <OpenColorIO/OpenColorIO.h>

#include <cstdio>
#include <exception>
#include <string>

namespace OCIO = OCIO_NAMESPACE;

namespace {

struct Transform {
  OCIO::ConstCPUProcessorRcPtr forward, inverse;
};

// Text longer than the buffer is cut but still terminated; with size 0 nothing is written.
void say(char* error, size_t size, const std::string& text) {
  if (size) std::snprintf(error, size, "%s", text.c_str());
}

void* open(const char* path, const char* wanted, char* error, size_t size) {
  try {
    OCIO::ConstConfigRcPtr config = OCIO::Config::CreateFromFile(path);
    std::string display = config->getDefaultDisplay(), view;
    const std::string asked = wanted ? wanted : "";
    if (!asked.empty()) {
      const size_t slash = asked.find('/');
      if (slash == std::string::npos) {
        say(error, size, "ocio view " + asked + ": not DISPLAY/VIEW");
        return nullptr;
      }
      // The first slash divides, so "A/B/C" gives display "A" and view "B/C".
      display = asked.substr(0, slash);
      view = asked.substr(slash + 1);
    } else {
      view = config->getDefaultView(display.c_str());
    }
    const char* source =
        config->hasRole(OCIO::ROLE_SCENE_LINEAR) ? OCIO::ROLE_SCENE_LINEAR : OCIO::ROLE_DEFAULT;
    auto* t = new Transform;
    try {
      t->forward =
          config->getProcessor(source, display.c_str(), view.c_str(), OCIO::TRANSFORM_DIR_FORWARD)
              ->getDefaultCPUProcessor();
      t->inverse =
          config->getProcessor(source, display.c_str(), view.c_str(), OCIO::TRANSFORM_DIR_INVERSE)
              ->getDefaultCPUProcessor();
    } catch (...) {
      // The handle is still a bare pointer here, so it is freed before the outer handler turns the
      // exception into a message and null.
      delete t;
      throw;
    }
    return t;
  } catch (const std::exception& e) {
    say(error, size, std::string("OpenColorIO: ") + e.what());
    return nullptr;
  }
}

void apply(void* transform, bool inverse, float* rgb, long n) {
  auto* t = static_cast<Transform*>(transform);
  OCIO::PackedImageDesc image(rgb, n, 1, 3);
  (inverse ? t->inverse : t->forward)->apply(image);
}

void close(void* transform) { delete static_cast<Transform*>(transform); }

// Positional: the order must match the fields of OcioPart.
const pixmo::tools::OcioPart kPart{open, apply, close};

}  // namespace

extern "C" const pixmo::tools::OcioPart* pixmo_ocio_part() { return &kPart; }
