// The standard output and error streams of the Windows host. Inside, text
// is UTF-8. On a console it is turned into UTF-16 and written with
// WriteConsoleW, which shows every letter whatever the console's code page;
// redirected to a file or a pipe, the UTF-8 bytes go out as they are, with
// each line feed written as CR LF like every text file of this host.
#pragma once

#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

// Writes all of `size` bytes to a file or pipe handle (a HANDLE, kept as
// void*), across short writes; false with the C error number of a failure.
// The console streams below and the host's files both write through it.
bool WriteAllBytes(void* handle, const char* data, size_t size, int& error);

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

  char32_t code_ = 0;
  int need_ = 0;      // continuation bytes still to come
  char32_t min_ = 0;  // the smallest value the sequence may encode
};

// Standard output and error on two handles (HANDLEs, kept as void*).
// Output is kept until a flush, a full block or, on a console, a line end;
// error output until a flush, so that each message reaches the system in
// one write. Standard error is tied to standard output. A null or invalid
// handle takes the text and writes nothing, as for a stream the program was
// started without. After the first failed write to standard output the rest
// of it is dropped and OutError() tells the error number. A progress line
// shown on a console's standard error is cleared before anything else is
// written to either stream.
class WinStdStreams {
 public:
  WinStdStreams(void* out, void* err);
  ~WinStdStreams();
  WinStdStreams(const WinStdStreams&) = delete;
  WinStdStreams& operator=(const WinStdStreams&) = delete;

  std::ostream& Out() { return out_; }
  std::ostream& Err() { return err_; }
  int OutError() const { return outBuf_.error; }
  bool OutIsConsole() const { return outBuf_.console; }

  bool ProgressDue() const;
  void ShowProgress(std::string_view line);

 private:
  class Buf : public std::streambuf {
   public:
    Buf(WinStdStreams& owner, void* handle, bool errorStream);
    int error = 0;  // of the first failed write
    bool console = false;

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

   private:
    void Append(const char* s, size_t n);
    bool Write();

    WinStdStreams& owner_;
    void* handle_;
    bool byLine_;
    std::string pending_;
    Utf8Decoder decoder_;
    std::wstring wide_;
    std::string bytes_;
  };

  void ClearProgress();
  // Writes UTF-16 to the console of standard error, as it is.
  void WriteErrConsole(const std::wstring& text);

  Buf outBuf_;
  Buf errBuf_;
  std::ostream out_;
  std::ostream err_;
  void* errHandle_;
  bool progressShown_ = false;
  size_t progressWidth_ = 0;  // in cells
  uint64_t shownAt_ = 0;
};

// The console cells a character takes: two for East Asian wide and
// full-width characters and for emoji, none for combining marks, joiners
// and variation selectors, one for the rest.
int CellWidth(char32_t c);

// The longest start of `text` (UTF-16) that fits in `cells` console cells,
// never ending inside a surrogate pair; `used` says how many it takes.
std::wstring FitCells(std::wstring_view text, size_t cells, size_t& used);

// Writes UTF-16 text to a console handle; false when the console takes it
// not. Long texts go in pieces, never splitting a surrogate pair.
bool WriteConsoleText(void* handle, const wchar_t* data, size_t size);
