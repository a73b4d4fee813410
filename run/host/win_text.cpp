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
