// Writing the shown picture (view, lookups and paint included) as a native image: the output
// name, the output stream (standard output, a plain file, or an output converter that writes
// another format), and the picture itself, top row first.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "imagefile/image.h"
#include "imagefile/writer.h"

// Longest output name; a longer one is refused rather than cut to another file's name.
inline constexpr size_t kMaxOutputName = 511;

// What the output name is made from.
struct OutputNameInputs {
  bool saveNameSet = false;  // a name came from the save dialog
  std::string saveName{};
  bool saveAnimation = false;  // the save dialog asked for the whole animation
  bool overwriteMode = false;  // F11
  bool isAnimation = false;
  std::string currentImageName{};  // the still image's own name (overwrite mode)
  std::string animationName{};     // the argument's base name of an animation (overwrite mode)
  std::string searchPrefix{};      // the prefix the image was found under; may be empty
  int frame = 0;
  bool padFrameNumbers = false;
};

// Progress of a whole-animation write (Shift-W) at frame `current` of the frames from
// `inPoint` to `outPoint` by `step`: "writing frame N of M".
std::string WriteProgressText(int inPoint, int outPoint, int step, int current);

// The save dialog's choice, kept until the next save command.
struct SaveChoice {
  bool set = false;
  std::string name;
  std::string type;        // output converter type; empty writes the native format
  bool animation = false;  // Save Animation: W writes the whole animation
};
void SetSaveChoice(const SaveChoice& choice);
const SaveChoice& CurrentSaveChoice();

// The output name as built; WriteCurrentImage refuses one longer than kMaxOutputName.
std::string ImageOutputName(const OutputNameInputs& in);

// The output converter: started for a name and a type, it reads the native stream on the
// stream it returns and writes the file in that type. The shell installs it at start-up
// (starting programs is the shell's); without one a typed name is written natively.
struct OutputConverter {
  // The stream feeding the converter and a token for finish(); null with *found = false when
  // there is no converter, null with *found = true when it could not be started (errno set).
  FILE* (*start)(const char* name, const char* type, void** token, bool* found) = nullptr;
  // Called once the stream is closed: waits for the converter; true when it succeeded.
  bool (*finish)(void* token) = nullptr;
};
void SetOutputConverter(const OutputConverter& converter);

// A writer positioned inside an open CIMG form: null name or "stdout" writes to (a duplicate
// of) the standard output; a name without type (or with a type but no converter) a plain
// file; a name with a type goes through the converter. A named file is written beside its
// target under a temporary name and replaces the target (the file a link names) only when
// CloseImageOutput finds it complete; until then, and after any failure, the target is as
// it was. Devices and named pipes are written in place. Null with *result IFF_IO (errno
// telling why) when the stream cannot be opened or the form begun, IFF_NO_MEMORY when no
// record can be had. Close it with CloseImageOutput.
ImageWriter* OpenImageOutput(const char* name, const char* type, int* result);

// imgCloseWrite, then waits for the converter when there is one. Returns 0, the writer's
// error, or IFF_IO when the converter failed. `complete` false (the picture was not all
// written) drops the temporary file and keeps the target as it was.
int CloseImageOutput(ImageWriter* image, bool complete = true);

// The picture to write, width x height red, green, blue, matte pixels, row 0 at the bottom.
struct ShownPicture {
  uint8_t* shown = nullptr;        // the picture on screen
  const uint8_t* frame = nullptr;  // the lookup-applied frame; its matte goes into `shown`
                                   // when the two differ (plane, luminance, bump, Z views)
  int width = 0, height = 0;
  bool hasMatte = false;      // the image header's matte flag
  bool matteReverse = false;  // write the matte inverted
};

// COMT chunk, header (flags 1, or 3 with a matte) and the rows from the top down, on a
// writer from OpenImageOutput. Returns the first error of the writer, or 0. The shown
// picture's colour bytes are the same afterwards.
int WriteShownPicture(ImageWriter* image, const ShownPicture& picture);

// The whole write: opens the output for `name` (type may be null or empty), calls
// showWritingBar, prints "pixmo : writing NAME ..." and, when everything went through,
// "done" on err. When the output cannot be opened, prints the system's message for the name
// and nothing is written; when writing fails, says so and that a file of that name was left
// as it was. Returns true when the file was written.
// `failure`, when given, receives one line for the window saying what went wrong.
bool WriteCurrentImage(const std::string& name, const char* type, const ShownPicture& picture,
                       const std::function<void()>& showWritingBar, FILE* err = stderr,
                       std::string* failure = nullptr);

// How W may write over the shown image's own file (overwrite mode): a file that came through
// an input converter goes back through the output converter of its extension's type; a file
// that holds more than 8 bits per sample, or whose type cannot be written, is refused, and
// `refusal` says why in a few words that fit the message bar of a small window.
struct OverwritePlan {
  bool allowed = true;
  std::string type;  // the output type; empty writes the native format
  std::string refusal;
};
OverwritePlan PlanOverwrite(const std::string& name, bool foreignFile, int storedBits);

// A write in output type `type` that cannot be done: a few words saying why, empty when the
// type is one the output converter writes (or empty: native).
std::string TypeRefusal(const std::string& type);
