// Opens arbitrary bytes as a sound file (identified, or forced to a format by the first byte),
// then reads, seeks and reads again.
#include "audiofile/af.h"

#include <sys/mman.h>
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {
void silent(int, const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AFseterrorhook(silent);
  if (size < 1) return 0;
  int fd = memfd_create("fuzz_af", 0);
  if (fd < 0) return 0;
  if (write(fd, data + 1, size - 1) != ssize_t(size - 1)) {
    close(fd);
    return 0;
  }
  lseek(fd, 0, SEEK_SET);

  // Setups made once: a freed setup keeps its record, so one per input would only pile up.
  static AFfilesetup* setups[16];
  static const int forced[] = {FormatAiff, FormatAiffc, FormatRiffWave, FormatRawData};
  AFfilesetup* setup = nullptr;
  if (data[0] & 0x80) {
    setup = setups[data[0] & 15];
    if (!setup) {
      setup = setups[data[0] & 15] = AFnewfilesetup();
      AFinitfilefmt(setup, forced[data[0] & 3]);
      AFinitchannels(setup, DEFAULT_TRACK_ID, 1 + (data[0] >> 2 & 3));
    }
  }
  AFidentifyfd(fd);
  AFfilehandle* h = AFopenfd(fd, "r", setup);
  if (!h) {
    close(fd);
    return 0;
  }
  long version = 0;
  AFgetfilefmt(h, &version);
  int channels = AFgetchannels(h, DEFAULT_TRACK_ID);
  int64_t frames = AFgetframecnt(h, DEFAULT_TRACK_ID);
  int fmt = 0, width = 0;
  AFgetsampfmt(h, DEFAULT_TRACK_ID, &fmt, &width);
  AFgetrate(h, DEFAULT_TRACK_ID);
  int mem = width <= 8 ? 1 : width <= 16 ? 2 : 4;
  std::vector<unsigned char> buf(size_t(64) * size_t(channels) * size_t(mem));
  for (int i = 0; i < 64 && AFreadframes(h, DEFAULT_TRACK_ID, buf.data(), 64) > 0; ++i) {}
  AFseekframe(h, DEFAULT_TRACK_ID, frames / 2);
  AFreadframes(h, DEFAULT_TRACK_ID, buf.data(), 64);
  AFseekframe(h, DEFAULT_TRACK_ID, frames + 3);
  AFreadframes(h, DEFAULT_TRACK_ID, buf.data(), 64);
  AFclosefile(h);
  return 0;
}
