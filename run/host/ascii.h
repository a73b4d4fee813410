// Letter case as DOS sees it: only the ASCII letters have a case, and every
// other byte (0x80 to 0xFF included) is its own upper case. Name tests,
// keywords, profile sections and keys, placeholders and report types all
// compare through these.
#pragma once

#include <string>
#include <string_view>

constexpr char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// `text` with a-z turned to A-Z.
std::string AsciiUpperCopy(std::string_view text);
// The same, written into `out` (whose room is reused).
void AsciiUpperInto(std::string_view text, std::string& out);
// Equal, or `text` begins with `prefix`, ignoring the case of ASCII letters.
bool EqualNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

// Whether the text holds a control character (below 0x20, or DEL).
bool HasControlChar(std::string_view text);
// The text with its control characters written as \n, \r or \xNN, so that
// a message that shows it stays on one line and cannot drive the terminal.
std::string EscapeControls(std::string_view text);
