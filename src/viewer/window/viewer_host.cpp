/*
 * Keeps one copy of the program's hooks and passes the viewer's calls on to them. Where a hook is
 * called it is tested first: an unset one gives an empty or default answer, or an error for a
 * read.
 */
#include "viewer/window/viewer_host.h"

#include "imagefile/iff.h"
#include "imagefile/reader.h"

namespace {

ViewerHost gHost;

}  // namespace

void SetViewerHost(const ViewerHost& host) { gHost = host; }

ImageReader& ShownReader() {
  // The same object on every call, so what is changed through the reference lasts.
  static ImageReader own;
  return gHost.reader ? *gHost.reader : own;
}

ViewerSettings HostSettings() { return gHost.settings ? gHost.settings() : ViewerSettings{}; }

int HostReloadFrame(int32_t frame) {
  return gHost.reloadFrame ? gHost.reloadFrame(frame) : IFF_NOT_IFF;
}

int HostReloadImage() { return gHost.reloadImage ? gHost.reloadImage() : IFF_NOT_IFF; }

std::string HostFramePath(int32_t frame) {
  return gHost.framePath ? gHost.framePath(frame) : std::string();
}

std::vector<std::string> HostLayersOfShownFile() {
  return gHost.layersOfShownFile ? gHost.layersOfShownFile() : std::vector<std::string>{};
}

std::vector<int32_t> HostFramesOnDisk() {
  return gHost.framesOnDisk ? gHost.framesOnDisk() : std::vector<int32_t>{};
}

// Hands out the pointer itself, so callers must test it for null before calling.
HostCommand HostFrameCommand() { return gHost.frameCommand; }

void HostDecodeWithLookups(bool on) {
  if (gHost.decodeWithLookups) gHost.decodeWithLookups(on);
}
