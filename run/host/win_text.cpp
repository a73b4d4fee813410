/*
 * Converts between the program's UTF-8 and the system's UTF-16, and splits a command line into
 * arguments. Each conversion calls the system once for the length and again to fill a buffer of
 * that size; empty text returns early, since a length of 0 means failure. The splitter makes one
 * pass with a single index.
 */
#include "run/host/win_text.h"

#include <windows.h>

bool WideFromUtf8(std::string_view text, std::wstring& out) {
  out.clear();
  if (text.empty()) return true;
  const int size = static_cast<int>(text.size());
  int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (length <= 0) return false;
  out.resize(static_cast<size_t>(length));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, out.data(), length);
  return true;
}

bool Utf8FromWide(std::wstring_view text, std::string& out) {
  out.clear();
  if (text.empty()) return true;
  const int size = static_cast<int>(text.size());
  int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, nullptr, 0,
                                   nullptr, nullptr);
  const bool valid = length > 0;
  // Without the check the system puts U+FFFD for each lone surrogate.
  const DWORD flags = valid ? WC_ERR_INVALID_CHARS : 0;
  if (!valid)
    length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return false;
  out.resize(static_cast<size_t>(length));
  WideCharToMultiByte(CP_UTF8, flags, text.data(), size, out.data(), length, nullptr, nullptr);
  return valid;
}

namespace {

bool IsBlank(wchar_t c) {
  return c == L' ' || c == L'\t';
}

}  // namespace

std::vector<std::wstring> SplitCommandLine(std::wstring_view line) {
  std::vector<std::wstring> args;
  size_t i = 0;
  // The program's name: no backslash rules there.
  std::wstring program;
  if (i < line.size() && line[i] == L'"') {
    for (++i; i < line.size() && line[i] != L'"'; ++i) program += line[i];
    if (i < line.size()) ++i;
  } else {
    for (; i < line.size() && !IsBlank(line[i]); ++i) program += line[i];
  }
  args.push_back(program);
  for (;;) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size()) break;
    std::wstring arg;
    bool quoted = false;
    while (i < line.size() && (quoted || !IsBlank(line[i]))) {
      size_t backslashes = 0;
      for (; i < line.size() && line[i] == L'\\'; ++i) ++backslashes;
      // What the backslashes mean depends on the character after them. For a\\\"b the three give
      // one backslash (3 / 2), and the odd one left over makes the quote plain text: a\"b.
      if (i < line.size() && line[i] == L'"') {
        arg.append(backslashes / 2, L'\\');
        if (backslashes % 2 == 1) {
          arg += L'"';
          ++i;
        } else if (quoted && i + 1 < line.size() && line[i + 1] == L'"') {
          // In "a""b c" the pair gives a quote and ends the quoted part, so the blank after b ends
          // the argument a"b.
          arg += L'"';
          i += 2;
          quoted = false;
        } else {
          quoted = !quoted;
          ++i;
        }
        continue;
      }
      arg.append(backslashes, L'\\');
      // The backslashes may have run up to the end of the line or a blank outside quotes, which
      // must not join the argument.
      if (i < line.size() && (quoted || !IsBlank(line[i]))) arg += line[i++];
    }
    args.push_back(arg);
  }
  return args;
}
