// The standard output and error streams of the Windows host. Inside, text
// is UTF-8. On a console it is turned into UTF-16 and written with
// WriteConsoleW, which shows every letter whatever the console's code page;
// redirected to a file or a pipe, the UTF-8 bytes go out as they are, with
// each line feed written as CR LF like every text file of this host.
#pragma once

#include <streambuf>
#include <string>
#include <string_view>

// Turns UTF-8 into UTF-16 piece by piece: a sequence cut between two
// pieces is held back until the rest comes. A byte that cannot start or
// continue a sequence, an overlong form, a surrogate or a value past
// U+10FFFF gives U+FFFD, and the bytes after it are read afresh.
class Utf8Decoder {
 public:
  // Appends the UTF-16 of `bytes` (after whatever was held back) to `out`.
  void Feed(std::string_view bytes, std::wstring& out);
  // Ends the text: a sequence still held back gives U+FFFD.
  void Finish(std::wstring& out);

 private:
  void Take(unsigned char byte, std::wstring& out);
  void Emit(char32_t code, std::wstring& out);

  char32_t code_ = 0;
  int need_ = 0;      // continuation bytes still to come
  char32_t min_ = 0;  // the smallest value the sequence may encode
};

// A buffered stream for one standard handle (a HANDLE, kept as void*). A
// null or invalid handle takes the text and writes nothing, as when the
// program was started without that stream. A failed write makes the
// stream's sync fail, so that the ostream above it is set bad.
class StdStreamBuf : public std::streambuf {
 public:
  explicit StdStreamBuf(void* handle);
  ~StdStreamBuf() override;
  StdStreamBuf(const StdStreamBuf&) = delete;
  StdStreamBuf& operator=(const StdStreamBuf&) = delete;

  bool IsConsole() const { return console_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  bool FlushBuffer();
  bool WriteBytes(const char* data, size_t size);
  bool WriteWide(const std::wstring& text);

  void* handle_;
  bool console_ = false;
  char buffer_[8192];
  Utf8Decoder decoder_;
  std::wstring wide_;
  std::string bytes_;
};
