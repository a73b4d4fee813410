#include "run/host/win_console.h"

#include <windows.h>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool Usable(void* handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

}  // namespace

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

void Utf8Decoder::Emit(char32_t code, std::wstring& out) {
  if (code >= 0x10000) {
    code -= 0x10000;
    out += static_cast<wchar_t>(0xD800 + (code >> 10));
    out += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
  } else {
    out += static_cast<wchar_t>(code);
  }
}

StdStreamBuf::StdStreamBuf(void* handle) : handle_(handle) {
  DWORD mode = 0;
  console_ = Usable(handle_) && GetConsoleMode(handle_, &mode) != 0;
  setp(buffer_, buffer_ + sizeof buffer_);
}

StdStreamBuf::~StdStreamBuf() {
  FlushBuffer();
  if (console_) {
    wide_.clear();
    decoder_.Finish(wide_);
    WriteWide(wide_);
  }
}

StdStreamBuf::int_type StdStreamBuf::overflow(int_type c) {
  if (!FlushBuffer()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

std::streamsize StdStreamBuf::xsputn(const char* s, std::streamsize n) {
  std::streamsize done = 0;
  while (done < n) {
    std::streamsize room = epptr() - pptr();
    if (room == 0) {
      if (!FlushBuffer()) return done;
      continue;
    }
    std::streamsize take = n - done < room ? n - done : room;
    traits_type::copy(pptr(), s + done, static_cast<size_t>(take));
    pbump(static_cast<int>(take));
    done += take;
  }
  return done;
}

int StdStreamBuf::sync() {
  return FlushBuffer() ? 0 : -1;
}

bool StdStreamBuf::FlushBuffer() {
  const size_t size = static_cast<size_t>(pptr() - pbase());
  setp(buffer_, buffer_ + sizeof buffer_);
  if (size == 0 || !Usable(handle_)) return true;
  if (console_) {
    wide_.clear();
    decoder_.Feed(std::string_view(buffer_, size), wide_);
    return WriteWide(wide_);
  }
  bytes_.clear();
  for (size_t i = 0; i < size; ++i) {
    if (buffer_[i] == '\n') bytes_ += '\r';
    bytes_ += buffer_[i];
  }
  return WriteBytes(bytes_.data(), bytes_.size());
}

bool StdStreamBuf::WriteBytes(const char* data, size_t size) {
  while (size > 0) {
    DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(handle_, data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

bool StdStreamBuf::WriteWide(const std::wstring& text) {
  const wchar_t* data = text.data();
  size_t size = text.size();
  while (size > 0) {
    // Old consoles refuse very large writes; a few thousand characters at
    // a time always pass.
    DWORD chunk = size > 8192 ? 8192 : static_cast<DWORD>(size);
    // Never split a surrogate pair between two writes.
    if (chunk < size && data[chunk - 1] >= 0xD800 && data[chunk - 1] <= 0xDBFF) --chunk;
    DWORD written = 0;
    if (!WriteConsoleW(handle_, data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}
