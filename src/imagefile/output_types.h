// The file types a native picture can be written as: the output converter's types, with the
// extensions that name them. One table serves the converter (which writes them), the save
// dialog (which offers them) and the viewer (which picks the type of a name by its extension).
#pragma once

#include <string>

struct OutputType {
  const char* type;    // the converter's -t word
  const char* format;  // OpenImageIO's writer, null for the native format
};

// Every type the output converter writes, ending with a {nullptr, nullptr} row.
const OutputType* OutputTypes();
// The row of a type word (any case), null when it cannot be written.
const OutputType* FindOutputType(const std::string& type);
// The extension of a file name (after its last period, lowered), empty without one. A period
// in a folder name, or one that starts the name, is no extension.
std::string NameExtension(const std::string& name);
// The type a name's extension names: "iff" for native, another writable type, or empty when
// the extension names no type the converter writes (or there is none).
std::string OutputTypeOfName(const std::string& name);
