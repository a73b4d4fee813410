/*
 * Text enters through two ostreams and collects in each Buf until sync() sends it out, as UTF-16
 * to a console or as bytes with CR LF elsewhere. The decoder keeps its state between flushes, so a
 * block may end inside a character. The progress line bypasses these buffers and goes straight to
 * the error console; sync() has it erased before pending text is written, so ordinary output
 * starts on an empty line. The width tables measure that line in cells, which tells how much to
 * blank later.
 */
#include "run/host/win_console.h"

#include <windows.h>

#include <cstring>

#include "run/host/win_error.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool Usable(void* handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// GetConsoleMode succeeds only on console handles, which tells them from files and pipes.
bool IsConsole(void* handle) {
  DWORD mode = 0;
  return Usable(handle) && GetConsoleMode(handle, &mode) != 0;
}

// Values past 0xFFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper ten bits
// (0x3D) give D83D and lower ten (0x200) give DE00.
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
    // A successful write of no bytes would keep this loop going forever, so it counts as an I/O
    // error.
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

// The lead byte sets need_ and min_, and each continuation byte adds six bits: E2 82 AC goes 0x2,
// 0x82, 0x20AC, and is emitted when need_ reaches 0.
void Utf8Decoder::Take(unsigned char byte, std::wstring& out) {
  if (need_ > 0) {
    if ((byte & 0xC0) == 0x80) {
      code_ = code_ << 6 | (byte & 0x3F);
      if (--need_ == 0) {
        // min_ catches overlong forms: C0 AF decodes to 0x2F, below the 0x80 a two-byte sequence
        // must reach. The whole sequence then gives one replacement.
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

namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Combining marks, joiners and variation selectors: drawn on the cell
// before.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD},   {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E},   {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0x302A, 0x302F},   {0x3099, 0x309A}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// East Asian wide and full-width characters, and the emoji shown as wide.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x17000, 0x18AFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251}, {0x1F300, 0x1F64F},
    {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

template <size_t N>
bool InRanges(const Range (&ranges)[N], char32_t c) {
  for (const Range& r : ranges) {
    if (c >= r.first && c <= r.last) return true;
  }
  return false;
}

}  // namespace

// Zero width is tested first because the tables overlap: U+3099 is a combining mark but also lies
// in the wide range 0x3041 to 0x33FF.
int CellWidth(char32_t c) {
  if (InRanges(kZeroWidth, c)) return 0;
  return InRanges(kWide, c) ? 2 : 1;
}

std::wstring FitCells(std::wstring_view text, size_t cells, size_t& used) {
  used = 0;
  size_t end = 0;
  while (end < text.size()) {
    char32_t c = text[end];
    size_t units = 1;
    // Only a complete pair is joined; a lone surrogate stays one unit and is measured as it
    // stands.
    if (c >= 0xD800 && c <= 0xDBFF && end + 1 < text.size() && text[end + 1] >= 0xDC00 &&
        text[end + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[end + 1] - 0xDC00);
      units = 2;
    }
    const size_t width = static_cast<size_t>(CellWidth(c));
    // Zero-width characters still pass when the cells are full, so an accent stays with its
    // letter.
    if (used + width > cells) break;
    used += width;
    end += units;
  }
  return std::wstring(text.substr(0, end));
}

bool WriteConsoleText(void* handle, const wchar_t* data, size_t size) {
  while (size > 0) {
    // Old consoles refuse very large writes; a few thousand characters at
    // a time always pass.
    DWORD chunk = size > 8192 ? 8192 : static_cast<DWORD>(size);
    // A chunk ending in a high surrogate gives it up to the next write. Only full chunks of 8192
    // are shortened, so the count never drops to 0.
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

// The buffer sets no put area, so each single character put to the stream arrives here.
WinStdStreams::Buf::int_type WinStdStreams::Buf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  Append(&ch, 1);
  return c;
}

// Reports everything as taken even if a write failed on the way; the failure shows at the next
// flush, through sync().
std::streamsize WinStdStreams::Buf::xsputn(const char* s, std::streamsize n) {
  Append(s, static_cast<size_t>(n));
  return n;
}

int WinStdStreams::Buf::sync() {
  // With nothing pending, a flush leaves the progress line on the screen.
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
  // Looking for a line feed in the new bytes is enough, as earlier ones were already flushed.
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

// The tie flushes standard output before each write to the error stream, which keeps both in order
// when they share a file or screen.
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
  // Needed after the flushes, since flushes with nothing pending do not clear the line.
  ClearProgress();
}

bool WinStdStreams::ProgressDue() const {
  return errBuf_.console && GetTickCount64() - shownAt_ >= 100;
}

void WinStdStreams::ShowProgress(std::string_view line) {
  if (!errBuf_.console) return;
  // Pending text must go out first, or it would appear after a progress line it came before.
  out_.flush();
  err_.flush();
  // One line that never wraps, or the next one could not overwrite it.
  size_t width = 79;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(errHandle_, &info)) {
    // The window's edges are inclusive: 0 to 119 is 120 columns, which leaves 119 cells for the
    // line.
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 1) width = static_cast<size_t>(columns - 1);
  }
  std::wstring text = L"\r";
  Utf8Decoder decoder;
  std::wstring wide;
  decoder.Feed(line, wide);
  decoder.Finish(wide);
  // Counted in the cells it takes on the screen: a wide letter takes two.
  size_t cells = 0;
  text += FitCells(wide, width, cells);
  // Blanks over whatever the last line left, so that a shorter one reads
  // cleanly.
  if (cells < progressWidth_) text.append(progressWidth_ - cells, L' ');
  // Counts the text without the blanks: after 30 cells, a line of 22 gets 8 blanks, and the next
  // one has only 22 to cover.
  progressWidth_ = cells;
  WriteErrConsole(text);
  progressShown_ = true;
  shownAt_ = GetTickCount64();
}

// Blanks the line and returns the cursor to its start, so the next text begins there.
void WinStdStreams::ClearProgress() {
  if (!progressShown_) return;
  progressShown_ = false;
  std::wstring text = L"\r";
  text.append(progressWidth_, L' ');
  text += L'\r';
  progressWidth_ = 0;
  WriteErrConsole(text);
}

// Goes around errBuf_, whose sync() would clear the progress line again. The result is ignored: a
// lost progress line is no output error.
void WinStdStreams::WriteErrConsole(const std::wstring& text) {
  WriteConsoleText(errHandle_, text.data(), text.size());
}
