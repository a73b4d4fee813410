#include "run/host/win_console.h"

#include <windows.h>

#include <cstring>

#include "run/host/win_error.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool Usable(void* handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

bool IsConsole(void* handle) {
  DWORD mode = 0;
  return Usable(handle) && GetConsoleMode(handle, &mode) != 0;
}

void Emit(char32_t code, std::wstring& out) {
  if (code >= 0x10000) {
    code -= 0x10000;
    out += static_cast<wchar_t>(0xD800 + (code >> 10));
    out += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
  } else {
    out += static_cast<wchar_t>(code);
  }
}

}  // namespace

bool WriteAllBytes(void* handle, const char* data, size_t size, int& error) {
  while (size > 0) {
    DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(handle, data, chunk, &written, nullptr)) {
      error = ErrnoFromWin32(GetLastError());
      return false;
    }
    if (written == 0) {
      error = EIO;
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

void Utf8Decoder::Feed(std::string_view bytes, std::wstring& out) {
  for (char c : bytes) Take(static_cast<unsigned char>(c), out);
}

void Utf8Decoder::Finish(std::wstring& out) {
  if (need_ > 0) Emit(kReplacement, out);
  need_ = 0;
}

void Utf8Decoder::Take(unsigned char byte, std::wstring& out) {
  if (need_ > 0) {
    if ((byte & 0xC0) == 0x80) {
      code_ = code_ << 6 | (byte & 0x3F);
      if (--need_ == 0) {
        bool bad = code_ < min_ || code_ > 0x10FFFF || (code_ >= 0xD800 && code_ <= 0xDFFF);
        Emit(bad ? kReplacement : code_, out);
      }
      return;
    }
    // The sequence broke off: it stands for one replacement, and this byte
    // begins anew.
    Emit(kReplacement, out);
    need_ = 0;
  }
  if (byte < 0x80) {
    Emit(byte, out);
  } else if ((byte & 0xE0) == 0xC0) {
    code_ = byte & 0x1F;
    need_ = 1;
    min_ = 0x80;
  } else if ((byte & 0xF0) == 0xE0) {
    code_ = byte & 0x0F;
    need_ = 2;
    min_ = 0x800;
  } else if ((byte & 0xF8) == 0xF0) {
    code_ = byte & 0x07;
    need_ = 3;
    min_ = 0x10000;
  } else {
    Emit(kReplacement, out);
  }
}

bool WriteConsoleText(void* handle, const wchar_t* data, size_t size) {
  while (size > 0) {
    // Old consoles refuse very large writes; a few thousand characters at
    // a time always pass.
    DWORD chunk = size > 8192 ? 8192 : static_cast<DWORD>(size);
    if (chunk < size && data[chunk - 1] >= 0xD800 && data[chunk - 1] <= 0xDBFF) --chunk;
    DWORD written = 0;
    if (!WriteConsoleW(handle, data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

WinStdStreams::Buf::Buf(WinStdStreams& owner, void* handle, bool errorStream)
    : console(IsConsole(handle)),
      owner_(owner),
      handle_(handle),
      byLine_(!errorStream && IsConsole(handle)) {}

WinStdStreams::Buf::int_type WinStdStreams::Buf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  Append(&ch, 1);
  return c;
}

std::streamsize WinStdStreams::Buf::xsputn(const char* s, std::streamsize n) {
  Append(s, static_cast<size_t>(n));
  return n;
}

int WinStdStreams::Buf::sync() {
  if (pending_.empty()) return error == 0 ? 0 : -1;
  owner_.ClearProgress();
  // After a failure (a full disk, a closed pipe) the rest is dropped: the
  // run reports the first error and ends.
  if (error == 0 && Usable(handle_)) Write();
  pending_.clear();
  return error == 0 ? 0 : -1;
}

void WinStdStreams::Buf::Append(const char* s, size_t n) {
  pending_.append(s, n);
  if (pending_.size() >= 64 * 1024 || (byLine_ && std::memchr(s, '\n', n) != nullptr)) sync();
}

bool WinStdStreams::Buf::Write() {
  if (console) {
    wide_.clear();
    decoder_.Feed(pending_, wide_);
    if (WriteConsoleText(handle_, wide_.data(), wide_.size())) return true;
    error = ErrnoFromWin32(GetLastError());
    return false;
  }
  bytes_.clear();
  for (char c : pending_) {
    if (c == '\n') bytes_ += '\r';
    bytes_ += c;
  }
  return WriteAllBytes(handle_, bytes_.data(), bytes_.size(), error);
}

WinStdStreams::WinStdStreams(void* out, void* err)
    : outBuf_(*this, out, false),
      errBuf_(*this, err, true),
      out_(&outBuf_),
      err_(&errBuf_),
      errHandle_(err) {
  err_.tie(&out_);
}

WinStdStreams::~WinStdStreams() {
  out_.flush();
  err_.flush();
  ClearProgress();
}

bool WinStdStreams::ProgressDue() const {
  return errBuf_.console && GetTickCount64() - shownAt_ >= 100;
}

void WinStdStreams::ShowProgress(std::string_view line) {
  if (!errBuf_.console) return;
  out_.flush();
  err_.flush();
  // One line that never wraps, or the next one could not overwrite it.
  size_t width = 79;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(errHandle_, &info)) {
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 1) width = static_cast<size_t>(columns - 1);
  }
  std::wstring text = L"\r";
  Utf8Decoder decoder;
  std::wstring wide;
  decoder.Feed(line, wide);
  decoder.Finish(wide);
  if (wide.size() > width) wide.resize(width);
  text += wide;
  // Blanks over whatever the last line left, so that a shorter one reads
  // cleanly.
  if (wide.size() < progressWidth_) text.append(progressWidth_ - wide.size(), L' ');
  progressWidth_ = wide.size();
  WriteErrConsole(text);
  progressShown_ = true;
  shownAt_ = GetTickCount64();
}

void WinStdStreams::ClearProgress() {
  if (!progressShown_) return;
  progressShown_ = false;
  std::wstring text = L"\r";
  text.append(progressWidth_, L' ');
  text += L'\r';
  progressWidth_ = 0;
  WriteErrConsole(text);
}

void WinStdStreams::WriteErrConsole(const std::wstring& text) {
  WriteConsoleText(errHandle_, text.data(), text.size());
}
