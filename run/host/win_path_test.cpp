// Path resolution of the Windows host: what each way of naming a directory
// on the command line, in a profile or in a step of the walk comes to.
#include "run/host/win_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ResolveCase {
  const char* cwd;
  const char* path;
  const char* expected;  // "" where the path names nothing
};

// Shown by their texts, so that a case is named the same in every run.
void PrintTo(const ResolveCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.path) << " from " << ::testing::PrintToString(c.cwd);
}

class WinResolveTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(WinResolveTest, ComesToOneAbsolutePath) {
  const ResolveCase& c = GetParam();
  EXPECT_EQ(WinResolve(c.cwd, c.path), c.expected) << c.path << " from " << c.cwd;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, WinResolveTest,
    ::testing::Values(
        // Names below the current directory, with either separator, doubled
        // and trailing ones dropped.
        ResolveCase{"C:\\work\\tree", "sub", "C:\\work\\tree\\sub"},
        ResolveCase{"C:\\work\\tree", "sub/deeper\\x", "C:\\work\\tree\\sub\\deeper\\x"},
        ResolveCase{"C:\\work\\tree", "sub\\\\x\\", "C:\\work\\tree\\sub\\x"},
        ResolveCase{"C:\\work\\tree", "mon r\xc3\xa9pertoire",
                    "C:\\work\\tree\\mon r\xc3\xa9pertoire"},
        // Names are taken as they are stored, trailing dots and blanks too.
        ResolveCase{"C:\\work\\tree", "odd. ", "C:\\work\\tree\\odd. "},
        // "." and "..", never above the root.
        ResolveCase{"C:\\work\\tree", ".", "C:\\work\\tree"},
        ResolveCase{"C:\\work\\tree", "..", "C:\\work"},
        ResolveCase{"C:\\work\\tree", "..\\..\\..\\..", "C:\\"},
        ResolveCase{"C:\\work\\tree", "a\\..\\b\\.\\c", "C:\\work\\tree\\b\\c"},
        ResolveCase{"C:\\", "..", "C:\\"},
        // A lone separator, as the walk passes an empty first component:
        // the root of the current drive, not of any other.
        ResolveCase{"C:\\work\\tree", "/", "C:\\"}, ResolveCase{"C:\\work\\tree", "\\", "C:\\"},
        ResolveCase{"D:\\x", "\\data", "D:\\data"},
        // A drive alone is its root, not the drive's current directory.
        ResolveCase{"C:\\work\\tree", "D:", "D:\\"}, ResolveCase{"C:\\work\\tree", "d:", "D:\\"},
        ResolveCase{"C:\\work\\tree", "D:\\x\\..\\y", "D:\\y"},
        ResolveCase{"C:\\work\\tree", "D:rel", "D:\\rel"},
        // Shares, and the system's own prefixes.
        ResolveCase{"C:\\work", "\\\\srv\\share\\dir", "\\\\srv\\share\\dir"},
        ResolveCase{"C:\\work", "//srv/share/dir/..", "\\\\srv\\share\\"},
        ResolveCase{"\\\\srv\\share\\dir", "/", "\\\\srv\\share\\"},
        ResolveCase{"\\\\srv\\share\\dir", "..\\..\\..", "\\\\srv\\share\\"},
        ResolveCase{"\\\\srv\\share\\dir", "x", "\\\\srv\\share\\dir\\x"},
        ResolveCase{"C:\\work", "\\\\srv", ""}, ResolveCase{"C:\\work", "\\\\srv\\", ""},
        ResolveCase{"C:\\work", "\\\\?\\C:\\a\\b", "C:\\a\\b"},
        ResolveCase{"C:\\work", "\\\\.\\c:\\a", "C:\\a"},
        ResolveCase{"C:\\work", "\\\\?\\UNC\\srv\\share\\a", "\\\\srv\\share\\a"},
        ResolveCase{"C:\\work", "\\\\?\\Volume{1234}\\a\\..\\b", "\\\\?\\Volume{1234}\\b"},
        ResolveCase{"\\\\?\\Volume{1234}\\a", "\\", "\\\\?\\Volume{1234}\\"},
        // The current directory as the system reports it, made into the
        // same form.
        ResolveCase{"", "c:\\Users\\me\\", "C:\\Users\\me"}, ResolveCase{"", "relative", ""}));

struct ArgumentCase {
  const char* argument;
  const char* root;
  const char* rest;
};

void PrintTo(const ArgumentCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.argument);
}

class WinSplitArgumentTest : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(WinSplitArgumentTest, ReadsTheArgumentAsWindowsDoes) {
  const ArgumentCase& c = GetParam();
  // Drive D: has a current directory of its own; E: has none.
  const WinArgument parts = WinSplitArgument("C:\\work", c.argument, [](char drive) {
    return drive == 'D' ? std::string("D:\\projects") : std::string();
  });
  EXPECT_EQ(parts.root, c.root) << c.argument;
  EXPECT_EQ(parts.rest, c.rest) << c.argument;
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, WinSplitArgumentTest,
    ::testing::Values(
        // Relative: split by the walk as they come, trimmed as Windows
        // trims them.
        ArgumentCase{"data\\sub", "", "data\\sub"}, ArgumentCase{"My Projects.", "", "My Projects"},
        ArgumentCase{"My Projects ", "", "My Projects"}, ArgumentCase{"a.\\b./c. .", "", "a\\b/c"},
        ArgumentCase{"a..\\b", "", "a.\\b"}, ArgumentCase{"a. \\b", "", "a. \\b"},
        // "dir\" as the command line hands it on.
        ArgumentCase{"My Projects\"", "", "My Projects\\"},
        // "." and ".." stay for the walk; what trims to nothing is here.
        ArgumentCase{"..", "", ".."}, ArgumentCase{"...", "", "."},
        // The root of the current drive stays the walk's empty component.
        ArgumentCase{"\\data.", "", "\\data"}, ArgumentCase{"", "", ""},
        // Shares, either separator.
        ArgumentCase{"\\\\srv\\share\\docs.", "\\\\srv\\share\\", "docs"},
        ArgumentCase{"//srv/share//docs/x", "\\\\srv\\share\\", "docs/x"},
        ArgumentCase{"\\\\srv\\share", "\\\\srv\\share\\", ""},
        ArgumentCase{"\\\\srv", "\\\\srv", ""},
        // The system's prefixes: "\\?\" literally, "\\.\" trimmed.
        ArgumentCase{"\\\\?\\C:\\x\\odd. ", "C:\\", "x\\odd. "},
        ArgumentCase{"\\\\?\\c:", "C:\\", ""},
        ArgumentCase{"\\\\?\\UNC\\srv\\share\\a.", "\\\\srv\\share\\", "a."},
        ArgumentCase{"\\\\?\\Volume{1234}\\a", "\\\\?\\Volume{1234}\\", "a"},
        ArgumentCase{"\\\\.\\C:\\a.", "C:\\", "a"},
        // Drives: the root, or a name in the drive's own directory.
        ArgumentCase{"C:\\data.", "C:\\", "data"}, ArgumentCase{"d:/x", "D:\\", "x"},
        ArgumentCase{"c:", "C:\\", ""}, ArgumentCase{"C:foo\\bar", "", "foo\\bar"},
        ArgumentCase{"d:foo", "D:\\projects", "foo"}, ArgumentCase{"E:foo", "E:\\", "foo"}));

TEST(WinPathTest, RootLengthOfEachKindOfRoot) {
  EXPECT_EQ(WinRootLength("C:\\"), 3u);
  EXPECT_EQ(WinRootLength("C:\\a\\b"), 3u);
  EXPECT_EQ(WinRootLength("\\\\srv\\share\\"), 12u);
  EXPECT_EQ(WinRootLength("\\\\srv\\share\\a"), 12u);
  EXPECT_EQ(WinRootLength("\\\\?\\Volume{1}\\a"), 14u);
  EXPECT_EQ(WinRootLength("\\\\srv\\share"), 0u);
  EXPECT_EQ(WinRootLength("C:"), 0u);
  EXPECT_EQ(WinRootLength("a\\b"), 0u);
}

TEST(WinPathTest, ExtendedFormOfEachKindOfRoot) {
  EXPECT_EQ(WinExtended("C:\\a b\\c"), "\\\\?\\C:\\a b\\c");
  EXPECT_EQ(WinExtended("C:\\"), "\\\\?\\C:\\");
  EXPECT_EQ(WinExtended("\\\\srv\\share\\a"), "\\\\?\\UNC\\srv\\share\\a");
  EXPECT_EQ(WinExtended("\\\\?\\Volume{1}\\a"), "\\\\?\\Volume{1}\\a");
}

}  // namespace
