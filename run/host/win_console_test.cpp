// The Windows host's standard streams: UTF-8 turned into UTF-16 for the
// console whatever the pieces it comes in, and redirected output as the
// UTF-8 bytes with CR LF line ends, in the order written, with the first
// write error kept.
#include "run/host/win_console.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

std::wstring Decode(const std::vector<std::string>& pieces) {
  Utf8Decoder decoder;
  std::wstring out;
  for (const std::string& piece : pieces) decoder.Feed(piece, out);
  decoder.Finish(out);
  return out;
}

TEST(Utf8DecoderTest, EverySplitOfATextGivesTheSameUtf16) {
  // One, two, three and four bytes: a, e acute, the euro sign, a face that
  // needs a surrogate pair.
  const std::string text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z";
  const std::wstring expected = L"a\u00e9\u20ac\U0001F600z";
  ASSERT_EQ(Decode({text}), expected);
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    EXPECT_EQ(Decode({text.substr(0, cut), text.substr(cut)}), expected) << "cut at " << cut;
  }
  std::vector<std::string> bytes;
  for (char c : text) bytes.emplace_back(1, c);
  EXPECT_EQ(Decode(bytes), expected);
}

TEST(Utf8DecoderTest, WhatIsNoUtf8BecomesOneReplacementEach) {
  struct Case {
    const char* bytes;
    std::wstring expected;
  };
  const Case cases[] = {
      {"\x80x", L"\uFFFDx"},            // a continuation byte alone
      {"a\xc3", L"a\uFFFD"},            // cut off at the end
      {"\xc3(", L"\uFFFD("},            // broken off: the next byte counts
      {"\xe2\x82(", L"\uFFFD("},        // the same, one byte later
      {"\xc0\xaf", L"\uFFFD"},          // an overlong '/'
      {"\xed\xa0\x80", L"\uFFFD"},      // a surrogate
      {"\xf4\x90\x80\x80", L"\uFFFD"},  // past U+10FFFF
      {"\xf8\x88\x80\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},  // no such lead byte
  };
  for (const Case& c : cases) EXPECT_EQ(Decode({c.bytes}), c.expected) << c.bytes;
}

TEST(FitCellsTest, APrefixFitsInCellsNeverHalfAPair) {
  struct Case {
    std::wstring text;
    size_t cells;
    std::wstring fits;
    size_t used;
  };
  const Case cases[] = {
      {L"abc", 2, L"ab", 2},
      {L"\u65E5\u672C\u8A9E", 5, L"\u65E5\u672C", 4},  // CJK: two cells each
      {L"\u65E5\u672C\u8A9E", 6, L"\u65E5\u672C\u8A9E", 6},
      {L"a\U0001F600b", 2, L"a", 1},  // the emoji's pair is not cut
      {L"a\U0001F600b", 3, L"a\U0001F600", 3},
      {L"\U0001F600", 1, L"", 0},
      {L"e\u0301x", 1, L"e\u0301", 1},           // a combining accent takes no cell
      {L"\uFF21\u00E9", 3, L"\uFF21\u00E9", 3},  // a full-width A, then an e acute
      {L"\xD800z", 2, L"\xD800z", 2},            // a lone surrogate is one cell, as shown
  };
  for (const Case& c : cases) {
    size_t used = 99;
    EXPECT_EQ(FitCells(c.text, c.cells, used), c.fits) << c.cells;
    EXPECT_EQ(used, c.used) << c.cells;
  }
}

// A file for the streams to write to, read back after they are gone.
class RedirectedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    wchar_t name[MAX_PATH];
    GetTempFileNameW(dir, L"dsw", 0, name);
    path_ = name;
    file_ = CreateFileW(name, GENERIC_WRITE | GENERIC_READ, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                        FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(file_, INVALID_HANDLE_VALUE);
  }
  void TearDown() override { CloseHandle(file_); }

  std::string Content() {
    std::string content(64 * 1024, '\0');
    DWORD n = 0;
    LARGE_INTEGER start{};
    SetFilePointerEx(file_, start, nullptr, FILE_BEGIN);
    ::ReadFile(file_, content.data(), static_cast<DWORD>(content.size()), &n, nullptr);
    content.resize(n);
    return content;
  }

  std::wstring path_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

TEST_F(RedirectedTest, BothStreamsInOneFileKeepTheirOrderUtf8BytesAndCrLf) {
  {
    // As with 2>&1: both streams on one file.
    WinStdStreams streams(file_, file_);
    EXPECT_FALSE(streams.OutIsConsole());
    streams.Out() << "Processing mon r\xc3\xa9pertoire\n";
    streams.Err() << "durvo.exe: x: Permission denied\n" << std::flush;
    streams.Out() << "1 files (3 bytes) saved.\n";
    EXPECT_FALSE(streams.ProgressDue());  // no console to show it on
    streams.ShowProgress("never shown");
  }
  EXPECT_EQ(Content(),
            "Processing mon r\xc3\xa9pertoire\r\ndurvo.exe: x: Permission denied\r\n"
            "1 files (3 bytes) saved.\r\n");
}

TEST_F(RedirectedTest, FirstFailedWriteIsKeptAndTheRestDropped) {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  CloseHandle(readEnd);  // nobody reads: every write fails
  {
    WinStdStreams streams(writeEnd, file_);
    streams.Out() << "lost\n" << std::flush;
    EXPECT_EQ(streams.OutError(), EPIPE);
    EXPECT_TRUE(streams.Out().fail());
    streams.Err() << "still said\n" << std::flush;
  }
  CloseHandle(writeEnd);
  EXPECT_EQ(Content(), "still said\r\n");
}

TEST(StdStreamsTest, AMissingStreamTakesTheTextAndWritesNothing) {
  WinStdStreams streams(nullptr, INVALID_HANDLE_VALUE);
  streams.Out() << "nowhere\n" << std::flush;
  streams.Err() << "nowhere either\n" << std::flush;
  EXPECT_EQ(streams.OutError(), 0);
  EXPECT_TRUE(streams.Out().good());
  EXPECT_TRUE(streams.Err().good());
}

}  // namespace
