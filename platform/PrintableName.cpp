/*
 * Copies a name bytewise, escaping as it goes; bytes from 0x80 up pass unchanged.
 */
#include "platform/PrintableName.h"

#include <cstdio>

namespace kelvane {

std::string PrintableName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '\\') {
      // Four characters, as \x09 for a tab, and the terminator.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace kelvane
