// Opening and closing files, and identification of a file's format.
#include "audiofile/formats.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <new>

namespace {

// Passing a null pointer to %s is undefined, so messages print this text in its place.
const char* orNull(const char* s) { return s ? s : "(null)"; }

// Closed handles keep their record with mark 0: a second close, or any other call on a stale
// pointer, finds an invalid handle instead of freed memory.
std::vector<std::unique_ptr<AFfilehandle>>& retiredHandles() {
  static std::vector<std::unique_ptr<AFfilehandle>> list;
  return list;
}

void releaseHandle(AFfilehandle* h) {
  *h = AFfilehandle{};
  // Assigning a fresh record has already freed the names, tracks and format data, so a retired
  // handle costs little memory. The list owns the record from here on, and nobody else may delete
  // it.
  h->valid = 0;
  retiredHandles().emplace_back(h);
}

// Asks each row's probe in registry order and takes the first match, or returns -1 when none fits.
// Rows without a probe are passed over, so such formats are never found this way.
int identify(int fd) {
  int64_t saved = afTell(fd);
  int code = -1;
  for (int row = 0; row < afRegistryRows() && code == -1; ++row) {
    const FormatHandler* f = afHandler(row);
    if (f->identify && f->identify(fd)) code = afFormatOfRow(row);
  }
  // Probes such as afMagicAt0 move the descriptor, so it goes back to where the caller had it. On
  // a pipe afTell gives -1 and there is no position to restore.
  if (saved >= 0) afSeek(fd, saved, SEEK_SET);
  return code;
}

AFfilehandle* newHandle(int fd, int access, const char* name, int code, int row) {
  auto* h = new (std::nothrow) AFfilehandle;
  if (!h) return nullptr;
  h->valid = AF_HANDLE_MARK;
  h->fd = fd;
  h->access = access;
  h->fileName = name ? name : "";
  h->fileFormat = code;
  h->formatRow = row;
  // With 0, AFreadframes and AFwriteframes use plain sequential calls in place of positioned ones.
  h->seekOk = code == FormatSocketRawData ? 0 : 1;
  return h;
}

// Builds a read handle on fd. A setup names the format outright and no probing takes place;
// without one, identify decides. On failure the result is null and fd stays open, as it still
// belongs to the caller.
AFfilehandle* openRead(int fd, const char* name, AFfilesetup* setup, const char* op) {
  if (setup && setup->valid != AF_SETUP_MARK) {
    AFreporterror(AF_ERR_BAD_SETUP, "%s: invalid AFfilesetup argument\n", op);
    return nullptr;
  }
  int code = setup ? setup->fileFormat : identify(fd);
  if (code == -1) {
    AFreporterror(AF_ERR_WARNING, "%s: WARNING %s does not have a recognized audio file format\n",
                  op, orNull(name));
    return nullptr;
  }
  int row = afRowOfFormat(code);
  if (row < 0 || !afHandler(row)->supported) {
    AFreporterror(AF_ERR_WARNING, "%s: WARNING %s format not supported by audio file library\n", op,
                  row < 0 ? "unknown" : afHandler(row)->name);
    return nullptr;
  }
  AFfilehandle* h = newHandle(fd, AF_READ_ACCESS, name, code, row);
  if (!h) {
    AFreporterror(AF_ERR_NO_HANDLE, "%s: no free descriptors avaiable\n", op);
    return nullptr;
  }
  const FormatHandler* f = afHandler(row);
  // The hooks run in a fixed order: readInit, readHeader, then readTrack once per track. The first
  // failure stops the rest, and a null hook counts as success. The track loop relies on the
  // earlier hooks having filled h->tracks.
  bool ok = (!f->readInit || f->readInit(setup, h, op) == 0) &&
            (!f->readHeader || f->readHeader(h, op) == 0);
  for (size_t i = 0; ok && i < h->tracks.size(); ++i)
    if (f->readTrack && f->readTrack(h, int(i), op) != 0) ok = false;
  if (ok && h->tracks.empty()) ok = false;  // a handler that built no track cannot be read
  if (!ok) {
    // This frees the record but does not close the descriptor.
    delete h;
    return nullptr;
  }
  // The AIFF reader settles AIFF against AIFF-C from the form type.
  h->formatRow = afRowOfFormat(h->fileFormat);
  return h;
}

// Checked before anything touches the file, so a refused write never truncates it.
bool writeSetupUsable(AFfilesetup* setup, const char* op) {
  if (!setup || setup->valid != AF_SETUP_MARK) {
    AFreporterror(AF_ERR_BAD_SETUP, "%s: invalid AFfilesetup argument\n", op);
    return false;
  }
  int row = afRowOfFormat(setup->fileFormat);
  if (row < 0 || !afHandler(row)->supported) {
    AFreporterror(AF_ERR_WARNING, "%s: WARNING %s format not supported by audio file library\n", op,
                  row < 0 ? "unknown" : afHandler(row)->name);
    return false;
  }
  const FormatHandler* f = afHandler(row);
  // setupFits returns 0 when the values fit, so a format without that hook accepts any setup.
  return !f->setupFits || f->setupFits(setup, op) == 0;
}

AFfilehandle* openWrite(int fd, const char* name, AFfilesetup* setup, const char* op) {
  // AFopenfile has made this check already, but AFopenfd and AFopennamedfd arrive here without it.
  if (!writeSetupUsable(setup, op)) return nullptr;
  int row = afRowOfFormat(setup->fileFormat);
  AFfilehandle* h = newHandle(fd, AF_WRITE_ACCESS, name, setup->fileFormat, row);
  if (!h) {
    AFreporterror(AF_ERR_NO_HANDLE, "%s: no audio file descriptors available\n", op);
    return nullptr;
  }
  const FormatHandler* f = afHandler(row);
  // Starting the handle comes before writing the header, and a handler that made no track counts
  // as failed, because AFwriteframes uses tracks[0] unconditionally.
  bool ok = (!f->writeInit || f->writeInit(setup, h, op) == 0) &&
            (!f->writeHeader || f->writeHeader(h, op) == 0) && !h->tracks.empty();
  if (!ok) {
    delete h;
    return nullptr;
  }
  return h;
}

AFfilehandle* openOnFd(int fd, const char* name, const char* mode, AFfilesetup* setup,
                       const char* op) {
  // Only the first letter decides, so "rb" opens for reading just as "r" does.
  char m = mode ? mode[0] : 0;
  if (m == 'r') return openRead(fd, name, setup, op);
  if (m == 'w') return openWrite(fd, name, setup, op);
  AFreporterror(AF_ERR_BAD_MODE, "%s: unrecognized mode %s\n", op, orNull(mode));
  return nullptr;
}

}  // namespace

AFfilehandle* AFopenfile(const char* path, const char* mode, AFfilesetup* setup) {
  const char* op = "AFopenfile";
  char m = mode ? mode[0] : 0;
  // Tested before open(), so an unknown mode neither creates nor truncates a file.
  if (m != 'r' && m != 'w') {
    AFreporterror(AF_ERR_BAD_MODE, "%s: unrecognized mode %s\n", op, orNull(mode));
    return nullptr;
  }
  if (m == 'w' && !writeSetupUsable(setup, op)) return nullptr;
  // Writing empties an existing file. The mode 0600 applies just to a newly created one and lets
  // its owner alone read and write it.
  int fd = m == 'r' ? ::open(path ? path : "", O_RDONLY | O_CLOEXEC)
                    : ::open(path ? path : "", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    AFreporterror(AF_ERR_OPEN,
                  m == 'r' ? "%s: open(%s, O_RDONLY) returned %d\n"
                           : "%s: open(%s, O_WRONLY|O_CREAT|O_TRUNC) returned %d\n",
                  op, orNull(path), fd);
    return nullptr;
  }
  AFfilehandle* h = openOnFd(fd, path, mode, setup, op);
  // openOnFd leaves the descriptor open on failure, and here it was opened by this function, so it
  // must be closed or it would leak.
  if (!h) ::close(fd);
  return h;
}

AFfilehandle* AFopenfd(int fd, const char* mode, AFfilesetup* setup) {
  // A descriptor has no path, so this text stands in for the file name in messages. A bad mode
  // also gets the read name before openOnFd rejects it.
  const char* name = mode && mode[0] == 'w' ? "<write file>" : "<read file>";
  return openOnFd(fd, name, mode, setup, "AFopenfd");
}

AFfilehandle* AFopennamedfd(int fd, const char* name, const char* mode, AFfilesetup* setup) {
  return openOnFd(fd, name, mode, setup, "AFopennamedfd");
}

// Closes the descriptor and retires the handle even when a step fails; -1 then tells the caller
// that something went wrong. The handle must not be used again in either case. This also closes
// descriptors that came in through AFopenfd.
int AFclosefile(AFfilehandle* h) {
  const char* op = "AFclosefile";
  if (!h || h->valid != AF_HANDLE_MARK) return -1;
  int result = 0;
  if (h->access == AF_WRITE_ACCESS) {
    const FormatHandler* f = afHandler(h->formatRow);
    // These hooks get the handle while its descriptor is still open, so they must come before
    // close(). The second runs even if the first failed.
    if (f->closeTrack && f->closeTrack(h, DEFAULT_TRACK_ID, op) != 0) result = -1;
    if (f->closeUpdate && f->closeUpdate(h, op) != 0) result = -1;
  } else if (h->access != AF_READ_ACCESS) {
    AFreporterror(AF_ERR_BAD_MODE, "%s: unrecognized access mode %d\n", op, h->access);
    result = -1;
  }
  int r = ::close(h->fd);
  if (r != 0) {
    AFreporterror(AF_ERR_CLOSE, "%s: close(%d) returned %d\n", op, h->fd, r);
    result = -1;
  }
  // Must follow the last use of h->fd, because releasing resets the record.
  releaseHandle(h);
  return result;
}

int AFidentifyfd(int fd) {
  int code = identify(fd);
  if (code == FormatAiff || code == FormatAiffc || code == -1) return code;
  // Some other known format was recognised, as opposed to -1 for no match.
  return -2;
}

int AFreadheaderinfo(const char* path, AFheaderinfo* info) {
  if (!path || !info) return -1;
  *info = AFheaderinfo{};
  // Never a pipe or a device: the open could block and the walk would never end.
  const int fd = open(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  int r = -1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    r = afWaveHeaderInfo(fd, info) == 0 || afAiffHeaderInfo(fd, info) == 0 ? 0 : -1;
  close(fd);
  // A reader may have filled some fields before it failed, so the caller gets a blank record, not
  // a partial one.
  if (r != 0) *info = AFheaderinfo{};
  return r;
}
