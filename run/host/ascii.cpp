/*
 * Folds and compares text byte by byte through AsciiUpper, without any locale, and spells out
 * control characters for display.
 */
#include "run/host/ascii.h"

#include <cstdio>

std::string AsciiUpperCopy(std::string_view text) {
  std::string out;
  AsciiUpperInto(text, out);
  return out;
}

void AsciiUpperInto(std::string_view text, std::string& out) {
  out.assign(text);
  for (char& c : out) c = AsciiUpper(c);
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

bool HasControlChar(std::string_view text) {
  // Unsigned, because where char is signed a byte such as 0xE9 would be negative and pass for one
  // below 0x20.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      // An escape such as \x1B takes four characters and a NUL, so eight bytes are ample.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}
