#include "run/host/ascii.h"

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
