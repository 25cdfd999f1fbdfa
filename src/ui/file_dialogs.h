// The file dialogs of the File menu: opening an image or an animation, saving, importing a
// sound; and the rules they follow that need no window.
#pragma once

#include <cstdint>
#include <string>

#include "ui/menu.h"

// One entry of a dialog's type list: its label, its patterns as written for the user
// ("*.kro;*.rgb") and the output type it selects (empty for none).
struct FileType {
  const char* label;
  const char* patterns;
  const char* type;
};
// The save dialog's types, index 1 first; index 2 (the native format) is selected at the start.
const FileType* SaveTypes(int* count);
inline constexpr int kFirstSaveType = 2;
// The open dialogs' types: the images, then all files.
const FileType* OpenTypes(int* count);
// Import Sound's types: the sound files read (WAVE, AIFF, AIFF-C) first, then WAVE alone.
const FileType* SoundTypes(int* count);
// The type list in the file chooser's form: "Label (pattern)" entries separated by tabs.
std::string ChooserFilter(const FileType* types, int count);

// The name the save dialog gives back: the default extension is added when the typed file
// name has none; an empty extension adds nothing.
std::string WithDefaultExtension(const std::string& path, const std::string& extension);
// The output type of a saved name: its own extension when that names a type the converter
// writes (or a picture type it cannot write, which the write then refuses), else the type
// chosen in the list.
std::string SaveTypeForName(const std::string& path, const std::string& chosen);

// The open-animation fields as typed: the end frame when "Set End Frame" is ticked (else 0),
// the zoom clamped to 1..8, the shrink at least 1.
struct AnimationFields {
  bool setEndFrame = false;
  const char* endFrame = "";
  const char* zoom = "1";
  const char* shrink = "1";
  bool zBuffer = false;
};
void ApplyAnimationFields(const AnimationFields& fields, OpenChoice* choice);

// The dialogs; false when cancelled. They start in the last folder used (else the current
// one) and store the chosen file's folder as the last folder.
bool ChooseImageToOpen(bool animation, OpenChoice* choice);
struct SaveDialogResult {
  std::string path;
  std::string type;  // empty: the native format, without the output converter
};
bool ChooseSaveName(bool animation, SaveDialogResult* result);
bool ChooseSoundFile(std::string* path);

// The folder of a file's path ("." for a bare name).
std::string FolderOf(const std::string& path);
