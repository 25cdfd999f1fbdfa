// Writing a Raster as one native image with the project's writer.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "common/raster.h"

struct ImageWriter;

namespace pixmo::tools {

struct NativeOptions {
  int compression = -1;         // -1: the writer's choice (RLE on a file, none on a pipe)
  bool compressOnPipe = false;  // let `compression` hold on a stream that cannot seek
  // Second colour set of a 12-bit picture, laid out like Raster::rgba: adds RGB2 chunks.
  const uint8_t* lowBits = nullptr;
  bool matteOnly = false;         // write the alpha channel alone
  const char* comment = nullptr;  // a COMT chunk before the header
  // ANNO chunks before the header, which -c and --json -c show: at most 254 characters each.
  std::vector<std::string> annotations;
};

// `path` null writes to the standard output. False with a message in `error` on failure.
bool writeNative(const char* path, const Raster& raster, std::string& error,
                 const NativeOptions& options = {});

// The same stream on the standard output, written row by row as a reader hands the rows on
// (Raster::sink), so the picture is never held whole; finish() ends it. The bytes are those
// writeNative writes for the same picture. `notes`, when given, are the annotations as they
// stand when the first row comes (a reader's notes on its source).
class NativeRowWriter : public RowSink {
 public:
  explicit NativeRowWriter(NativeOptions options, const std::vector<std::string>* notes = nullptr)
      : options_(std::move(options)), notes_(notes) {}
  ~NativeRowWriter() override;
  bool start(const Raster& shape, std::string& error) override;
  bool put(const uint8_t* rgba, std::string& error) override;
  bool finish(std::string& error);

 private:
  NativeOptions options_;
  const std::vector<std::string>* notes_;
  ::ImageWriter* image_ = nullptr;
  bool colour_ = true;
};

}  // namespace pixmo::tools
