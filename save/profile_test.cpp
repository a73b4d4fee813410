/*
 * Checks key lookup in profile texts at two levels. Most tests are rows of one table type, run
 * through a single parameterised body that hands the text straight to ProfileLookup, so parsing is
 * tested without a file. The ProfileFile tests at the end go through ProfileString instead, with
 * files added to the fixture's file system, and cover which path a name is opened as and what a
 * missing file gives.
 */
#include "save/profile.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "run/host/host.h"
#include "run/host/text_pieces.h"
#include "tests/engine_fixture.h"

namespace {

using namespace std::string_literals;

// The lookup on a profile's whole text, given as a string.
std::string LookupIn(std::string_view content, const char* section, const char* key,
                     const char* defaultValue, int size) {
  // The lookup consumes the pieces as it reads, so each call builds its own and starts at the top
  // of the text. The cut flag is left at its null default and is not checked here.
  TextPieces pieces(content);
  return ProfileLookup(pieces, section, key, defaultValue, size);
}

struct LookupCase {
  const char* what;
  // A std::string rather than a pointer, so that rows written with the s suffix keep the text
  // behind an embedded NUL.
  std::string content;
  // The two names and the default stay raw pointers so that a row can pass null for them.
  const char* section;
  const char* key;
  const char* defaultValue;
  int size;
  std::string expected;
};

// Must stay in the namespace of LookupCase: googletest finds it by argument-dependent lookup, and
// would otherwise print the struct's raw bytes.
void PrintTo(const LookupCase& c, std::ostream* os) {
  *os << c.what;
}

class ProfileLookupTable : public ::testing::TestWithParam<LookupCase> {};

TEST_P(ProfileLookupTable, FindsTheValueOrTheDefault) {
  const LookupCase& c = GetParam();
  EXPECT_EQ(LookupIn(c.content, c.section, c.key, c.defaultValue, c.size), c.expected) << c.what;
}

// Section "style", key "Dump", default "def" unless a case says otherwise.
LookupCase Case(const char* what, std::string content, std::string expected, int size = 256) {
  // The usual size of 256 gives pieces of up to 255 characters, so lines are split only in rows
  // that pass a smaller size.
  return LookupCase{what, std::move(content), "style", "Dump", "def", size, std::move(expected)};
}

// The name has to be followed at once by ']'. "[styles]" passes the prefix comparison but has 's'
// at index 6, where the bracket is expected; "[style" has only 6 characters, so the length check
// rejects it before index 6 is read.
INSTANTIATE_TEST_SUITE_P(
    ProfileHeaders, ProfileLookupTable,
    ::testing::Values(Case("upper case", "[STYLE]\nDump=a\n", "a"),
                      Case("lower case", "[style]\nDump=a\n", "a"),
                      Case("text after the bracket", "[Style] any text\nDump=a\n", "a"),
                      Case("blank before the bracket", " [style]\nDump=a\n", "def"),
                      Case("blanks inside", "[ style ]\nDump=a\n", "def"),
                      Case("blank after the name", "[style ]\nDump=a\n", "def"),
                      Case("longer name", "[styles]\nDump=a\n", "def"),
                      Case("shorter name", "[styl]\nDump=a\n", "def"),
                      Case("no closing bracket", "[style\nDump=a\n", "def"),
                      Case("no header", "Dump=a\n", "def"), Case("empty file", "", "def"),
                      Case("other sections first", "[other]\nDump=o\n[style]\nDump=s\n", "s")));

// A line that merely starts with the key does not end the search: for "DumpAll=z" the character
// after the prefix is 'A', not '=', and reading goes on to "Dump=y". Comment lines need no rule of
// their own, since they do not begin with the key.
INSTANTIATE_TEST_SUITE_P(
    ProfileKeyLines, ProfileLookupTable,
    ::testing::Values(Case("blanks around '='", "[style]\nDUMP = copy a b\n", "copy a b"),
                      Case("tabs around '='", "[style]\nDump\t \t=\t value\n", "value"),
                      Case("empty value", "[style]\nDump=\n", ""),
                      Case("blanks only after '='", "[style]\nDump=   \n", ""),
                      Case("longer key", "[style]\nDumpAll=x\n", "def"),
                      Case("no '='", "[style]\nDump copy\n", "def"),
                      Case("leading blanks", "[style]\n  Dump=x\n", "def"),
                      Case("later good line", "[style]\nDump x\nDumpAll=z\nDump=y\n", "y"),
                      Case("trailing blanks kept", "[style]\nDump=a b  \n", "a b  "),
                      Case("'=' in the value", "[style]\nDump=a=b\n", "a=b"),
                      Case("first line wins", "[style]\nDump=1\nDump=2\n", "1"),
                      Case("comment lines", "[style]\n; Dump=c\n# x\n\nDump=v\n", "v"),
                      Case("last line without LF", "[style]\nDump=v", "v")));

// Once inside the section, a '[' in the first column stops the search, with or without a closing
// bracket. A second "[style]" is therefore never entered.
INSTANTIATE_TEST_SUITE_P(
    ProfileSectionEnds, ProfileLookupTable,
    ::testing::Values(Case("key after the next header", "[style]\nA=1\n[next]\nDump=x\n", "def"),
                      Case("any '[' line ends it", "[style]\nA=1\n[not a header\nDump=x\n", "def"),
                      Case("only the first section", "[style]\nA=1\n[style]\nDump=x\n", "def"),
                      Case("key before the section", "Dump=early\n[style]\nA=1\n", "def")));

// Lines are read as a buffer of `size` bytes holds them: size - 1 characters a piece.
INSTANTIATE_TEST_SUITE_P(
    ProfilePieces, ProfileLookupTable,
    ::testing::Values(Case("piece beginning with '['", "[style]\nAbcdefg[x]\nDump=v\n", "def", 8),
                      Case("piece beginning with the key", "[style]\nXXXXXXXDump=v\n", "v", 8),
                      Case("value cut at the piece", "[style]\nDump=abcdefghij\n", "ab", 8),
                      Case("line of exactly size - 1", "[style]\nAbcdefg\nDump=v\n", "v", 8),
                      Case("header longer than a piece", "[style]\nDump=v\n", "def", 7),
                      Case("header just fits", "[style]\nDump=v\n", "v", 8),
                      Case("default cut to size - 1", "[other]\n", "de", 3)));

// ProfileLookup itself looks for neither CR nor Ctrl-Z, so these rows rely on the pieces arriving
// without them. The last literal is split because 'c' and 'd' are hex digits and would otherwise
// be taken into the \x1a escape.
INSTANTIATE_TEST_SUITE_P(
    ProfileTextMode, ProfileLookupTable,
    ::testing::Values(Case("CR LF lines", "[style]\r\nDump=v\r\n", "v"),
                      Case("CR inside a line", "[sty\rle]\r\nDu\rmp=v\r\n", "v"),
                      Case("Ctrl-Z ends the file", "[style]\nA=1\n\x1a\nDump=v\n", "def"),
                      Case("Ctrl-Z in the value",
                           "[style]\nDump=ab\x1a"
                           "cd\n",
                           "ab")));

// A NUL byte ends a piece's text, as it ends the text of a C buffer.
INSTANTIATE_TEST_SUITE_P(
    ProfileNulBytes, ProfileLookupTable,
    ::testing::Values(Case("value cut at NUL", "[style]\nDump=ab\0cd\n"s, "ab"),
                      Case("NUL inside the key", "[style]\nDu\0mp=v\n"s, "def"),
                      Case("NUL before '['", "[style]\n\0[x]\nDump=v\n"s, "v"),
                      Case("NUL inside the header", "[sty\0le]\nDump=v\n"s, "def"),
                      Case("NUL after the header", "[style]\0junk\nDump=v\n"s, "v")));

// An empty key is a prefix of every line, so the '=' decides: "k=1" is passed over because 'k'
// stands first, while "  = v" matches once its blanks are skipped.
INSTANTIATE_TEST_SUITE_P(
    ProfileNames, ProfileLookupTable,
    ::testing::Values(
        // Only a-z and A-Z fold; '@' and '`', '[' and '{' differ by the same bit.
        LookupCase{"digits and marks equal", "[a_1]\nK.2=v\n", "A_1", "k.2", "d", 64, "v"},
        LookupCase{"'@' is not '`'", "[s]\nKey`=v\n", "s", "key@", "d", 64, "d"},
        LookupCase{"'{' is not '['", "[{x]\nk=v\n", "[x", "k", "d", 64, "d"},
        LookupCase{"no folding beyond ASCII", "[s]\n\xc4=v\n", "s", "\xe4", "d", 64, "d"},
        LookupCase{"empty section name", "[s]\nk=1\n[]\nk=2\n", "", "k", "d", 64, "2"},
        LookupCase{"empty key", "[s]\nk=1\n  = v\n", "s", "", "d", 64, "v"},
        LookupCase{"null names and default", "[s]\nk=1\n", nullptr, nullptr, nullptr, 64, ""}));

// Sizes of 1 or less return before size - 1 is converted to an unsigned count. With size 2 each
// piece is one character, so the header can't match, and the "d" is the default "def" cut to one
// character, not the start of "Dump".
INSTANTIATE_TEST_SUITE_P(ProfileNoRoom, ProfileLookupTable,
                         ::testing::Values(Case("size 1, key present", "[style]\nDump=v\n", "", 1),
                                           Case("size 1, default", "", "", 1),
                                           Case("size 0", "[style]\nDump=v\n", "", 0),
                                           Case("negative size", "[style]\nDump=v\n", "", -5),
                                           Case("size 2", "[style]\nDump=v\n", "d", 2)));

class ProfileFile : public EngineTest {};

TEST_F(ProfileFile, BareNameIsLookedForInTheProfileDirectory) {
  dos.AddFile("\\windows\\my.ini", "[style]\r\nDump=windows\r\n");
  // A decoy of the same name in the current directory; finding it would give "current".
  dos.AddFile("my.ini", "[style]\r\nDump=current\r\n");
  EXPECT_EQ(ProfileString("style", "Dump", "def", 64, "my.ini"), "windows");
}

TEST_F(ProfileFile, NameWithADirectoryIsUsedUnchanged) {
  dos.AddFile("\\windows\\my.ini", "[style]\r\nDump=windows\r\n");
  dos.AddFile("\\tools\\my.ini", "[style]\r\nDump=tools\r\n");
  dos.AddDir("\\work");
  dos.AddFile("\\work\\my.ini", "[style]\r\nDump=work\r\n");
  // Asserted because the two relative names below mean the \work file only from this directory.
  ASSERT_TRUE(dos.ChangeDir("\\work"));
  EXPECT_EQ(ProfileString("style", "Dump", "def", 64, "c:\\tools\\my.ini"), "tools");
  // Both kinds of slash are tried, since either one alone must keep the profile directory from
  // being put in front.
  EXPECT_EQ(ProfileString("style", "Dump", "def", 64, "./my.ini"), "work");
  EXPECT_EQ(ProfileString("style", "Dump", "def", 64, ".\\my.ini"), "work");
}

// Here the file read fails before any lookup, so ProfileString cuts the default itself: size 4
// leaves three characters of "default", and size 1 leaves none.
TEST_F(ProfileFile, MissingFileGivesTheDefaultCut) {
  EXPECT_EQ(ProfileString("style", "Dump", "default", 64, "none.ini"), "default");
  EXPECT_EQ(ProfileString("style", "Dump", "default", 4, "c:\\none.ini"), "def");
  EXPECT_EQ(ProfileString("style", "Dump", "default", 1, "none.ini"), "");
}

}  // namespace
