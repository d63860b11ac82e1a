#pragma once
// Test failures show a resolution's address or its error record, field by
// field, in place of the object's bytes.

#include <ostream>

#include "commands/stream.h"

namespace orvanta::commands::stream {

inline void PrintTo(const ResolvedStream& stream, std::ostream* out) {
  *out << "{url: \"" << stream.url << "\", mode: \"" << stream.mode << "\", ext: \"" << stream.ext << "\"}";
}

inline void PrintTo(const StreamError& error, std::ostream* out) {
  *out << "{error: \"" << error.error << "\", title: \"" << error.title << "\", message: \"" << error.message << "\"}";
}

inline void PrintTo(const StreamResult& result, std::ostream* out) {
  if (result) {
    PrintTo(*result, out);
  } else {
    *out << "error ";
    PrintTo(result.error(), out);
  }
}

}  // namespace orvanta::commands::stream
