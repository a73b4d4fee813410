// Letter case as DOS sees it: a-z only.
#include "run/host/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AsciiTest, OnlyTheAsciiLettersHaveACase) {
  EXPECT_EQ(AsciiUpperCopy("readme.txt"), "README.TXT");
  // The neighbours of the letter ranges and bytes from 0x80 on are their
  // own upper case.
  EXPECT_EQ(AsciiUpperCopy("@[`{\x80\xe9\xff"), "@[`{\x80\xe9\xff");
  EXPECT_EQ(AsciiUpperCopy(std::string("a\0b", 3)), std::string("A\0B", 3));
}

TEST(AsciiTest, ComparisonsIgnoreOnlyAsciiCase) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
    bool startsWith;  // a begins with b
  } cases[] = {
      {"DateAll", "dateall", true, true},
      {"DateAll", "Date", false, true},
      {"Date", "DateAll", false, false},
      {"", "", true, true},
      {"x", "", false, true},
      {"\xe9", "\xc9", false, false},  // e acute: no case outside ASCII
      {"[", "{", false, false},
      {"year%", "YEAR%", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualNoCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(StartsWithNoCase(c.a, c.b), c.startsWith) << c.a << " / " << c.b;
  }
}

}  // namespace
