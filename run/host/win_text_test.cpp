// The conversions at the Windows host's boundary, and what they do with text
// that has no form on the other side.
#include "run/host/win_text.h"

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>
#include <vector>

#include "tests/win_program.h"

namespace {

TEST(WinTextTest, NamesGoBothWaysUnchanged) {
  const std::string utf8 = "mon r\xc3\xa9pertoire \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80";
  const std::wstring utf16 = L"mon r\u00e9pertoire \u65e5\u672c \U0001F600";
  std::wstring wide;
  ASSERT_TRUE(WideFromUtf8(utf8, wide));
  EXPECT_EQ(wide, utf16);
  std::string back;
  ASSERT_TRUE(Utf8FromWide(utf16, back));
  EXPECT_EQ(back, utf8);
  ASSERT_TRUE(WideFromUtf8("", wide));
  EXPECT_TRUE(wide.empty());
}

TEST(WinTextTest, ALoneSurrogateHasNoUtf8FormAndShowsAsAReplacement) {
  std::string out;
  EXPECT_FALSE(Utf8FromWide(std::wstring(L"bad") + wchar_t(0xD800) + L".txt", out));
  EXPECT_EQ(out, "bad\xef\xbf\xbd.txt");
  EXPECT_FALSE(Utf8FromWide(std::wstring(1, wchar_t(0xDC00)), out));
  EXPECT_EQ(out, "\xef\xbf\xbd");
}

TEST(WinTextTest, BytesThatAreNoUtf8HaveNoSystemForm) {
  std::wstring out = L"old";
  EXPECT_FALSE(WideFromUtf8("sauvegard\xe9", out));  // Latin-1
  EXPECT_TRUE(out.empty());
}

TEST(SplitCommandLineTest, TakesArgumentsApartAsTheSystemDoes) {
  const wchar_t* lines[] = {
      L"durvo.exe /t a b",
      L"\"C:\\Program Files\\durvo\\durvo.exe\" /t  \t x",
      L"durvo \"My Projects\" next",
      L"durvo a\\\\b \\\\server\\share",
      L"durvo \"C:\\My Projects\\\"",  // dir\" : the quote is taken as written
      L"durvo \"C:\\a\\\\\" b",        // two backslashes, then the closing quote
      L"durvo a\\\"b a\\\\\\\"b",      // odd backslashes before a quote
      L"durvo \"a\"\"b\" \"\" \"\"\" \"\"\"\"",
      L"durvo \"a\"b\"c d\"e \"f",
      L"durvo \"\xe9t\xe9\" \x65e5\x672c",
      L"durvo",
  };
  for (const wchar_t* line : lines) {
    int count = 0;
    LPWSTR* system = CommandLineToArgvW(line, &count);
    ASSERT_NE(system, nullptr);
    std::vector<std::wstring> expected(system, system + count);
    LocalFree(system);
    EXPECT_EQ(SplitCommandLine(line), expected) << win_test::Narrow(line);
  }
}

}  // namespace
