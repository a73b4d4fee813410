/*
 * Exercises the in-memory DOS file system through its public calls. Each test builds its own
 * MemDos, fills it with AddFile and AddDir, then checks what the calls return, the code in
 * LastError and the content left behind, so no state passes between tests. Within a test the order
 * of steps matters: the current directory, the write limit and the last error carry over from one
 * call to the next, and LastError is therefore read right after the call that failed.
 */
#include "run/host/memdos.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine_fixture.h"

namespace {

// A DOS date: years since 1980 from bit 9 up, the month in bits 5 to 8, the day in the low five
// bits. Packed(1994, 2, 3) is 14 << 9 | 2 << 5 | 3 = 7235. Years before 1980 do not fit.
constexpr uint16_t Packed(int year, int month, int day) {
  return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}

// What the tests compare of a directory entry. The name is an owned copy, so a Listed outlives the
// DirListing it was taken from; dates are left out and checked apart.
struct Listed {
  std::string name;
  uint8_t attrib;
  int64_t size;
  friend bool operator==(const Listed&, const Listed&) = default;
};

std::ostream& operator<<(std::ostream& out, const Listed& e) {
  // The attribute is widened to int because a stream would print a uint8_t as a character.
  return out << e.name << "/" << int{e.attrib} << "/" << e.size;
}

std::vector<Listed> List(MemDos& dos) {
  DirListing listing;
  // EXPECT rather than ASSERT: gtest's ASSERT macros return without a value, which a function
  // returning a vector cannot do.
  EXPECT_TRUE(dos.ReadDir(listing));
  std::vector<Listed> out;
  for (size_t i = 0; i < listing.size(); ++i)
    out.push_back({std::string(listing[i].name), listing[i].attrib, listing[i].size});
  return out;
}

TEST(MemDos, FindsPathsBlindToCaseWithEitherSeparator) {
  MemDos dos;
  dos.AddFile("\\DATA\\SUB\\REPORT.DOC", "text");
  struct Case {
    const char* path;
    bool exists;
  };
  // No case changes the directory, so relative paths start at the root. Doubled and trailing
  // separators count for nothing, while a file in the middle of a path or a name without its
  // extension finds nothing.
  const Case cases[] = {
      {"\\DATA\\SUB\\REPORT.DOC", true},
      {"c:\\data\\sub\\report.doc", true},
      {"C:/Data/Sub/Report.Doc", true},
      {"DATA\\SUB\\..\\SUB\\.\\REPORT.DOC", true},
      {"\\DATA\\\\SUB/", true},
      {"\\..\\DATA", true},  // the root is its own parent
      {"c:", true},
      {"\\DATA\\REPORT.DOC", false},
      {"\\DATA\\SUB\\REPORT.DOC\\X", false},
      {"\\DATA\\SUB\\REPORT", false},
  };
  for (const Case& c : cases) EXPECT_EQ(dos.Exists(c.path), c.exists) << c.path;
  // ASSERT, since the next line dereferences the pointer.
  ASSERT_NE(dos.FileContent("data\\sub\\report.doc"), nullptr);
  EXPECT_EQ(*dos.FileContent("data\\sub\\report.doc"), "text");
  EXPECT_EQ(dos.FileContent("\\DATA\\SUB"), nullptr);  // a directory has no content
}

TEST(MemDos, ChangeDirMovesOnlyOnSuccess) {
  MemDos dos;
  dos.AddFile("\\DATA\\SUB\\REPORT.DOC");
  dos.AddDir("\\LOCKED\\IN");
  // Only the parent is denied, yet the case LOCKED\IN below must fail too: a path cannot lead
  // through a denied directory.
  dos.DenyDir("\\LOCKED");
  struct Case {
    const char* path;
    int error;  // 0: succeeds
    const char* current;
  };
  const Case cases[] = {
      {"DATA", 0, "C:\\DATA"},
      {"data\\sub", 0, "C:\\DATA\\SUB"},
      {"DATA/SUB/..", 0, "C:\\DATA"},
      {"c:\\", 0, "C:\\"},
      {"..", 0, "C:\\"},
      {"missing", MemDos::kPathNotFound, "C:\\"},
      {"DATA\\MISSING", MemDos::kPathNotFound, "C:\\"},
      {"DATA\\SUB\\REPORT.DOC", MemDos::kPathNotFound, "C:\\"},
      {"LOCKED", MemDos::kAccessDenied, "C:\\"},
      {"LOCKED\\IN", MemDos::kAccessDenied, "C:\\"},
      {"", MemDos::kPathNotFound, "C:\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Back to the root before each case, so that every relative path has the same start and a
    // failed move shows as an unchanged "C:\".
    ASSERT_TRUE(dos.ChangeDir("\\"));
    EXPECT_EQ(dos.ChangeDir(c.path), c.error == 0);
    if (c.error != 0) {
      EXPECT_EQ(dos.LastError(), c.error);
    }
    // The current directory is spelled as the tree stores it, not as typed: "data\sub" gives
    // "C:\DATA\SUB". Only the root ends in a separator.
    EXPECT_EQ(dos.CurrentDir(), c.current);
  }
  // The name a run returns to leads back there.
  ASSERT_TRUE(dos.ChangeDir("\\DATA\\SUB"));
  std::string start = dos.CurrentDir();
  ASSERT_TRUE(dos.ChangeDir("\\"));
  ASSERT_TRUE(dos.ChangeDir(start));
  EXPECT_EQ(dos.CurrentDir(), "C:\\DATA\\SUB");

  EXPECT_EQ(dos.ErrorText(MemDos::kFileNotFound), "File not found");
  EXPECT_EQ(dos.ErrorText(MemDos::kPathNotFound), "Path not found");
  EXPECT_EQ(dos.ErrorText(MemDos::kAccessDenied), "Access denied");
  EXPECT_EQ(dos.ErrorText(MemDos::kWriteFault), "Write fault");
}

TEST(MemDos, ReadDirListsDotsThenChildrenInInsertionOrder) {
  MemDos dos;
  dos.AddFile("\\D\\ZETA");
  dos.AddDir("\\D\\SUB", kAttrHidden);
  dos.AddFile("\\D\\alpha.txt", "abc", kAttrReadOnly | kAttrArchive, Packed(1994, 2, 3));
  // The size is given apart from the empty content: 5 << 32 is 21474836480, which any cut to 32
  // bits would turn into 0.
  dos.AddFile("\\D\\BIG", "", kAttrArchive, Packed(1995, 1, 1), int64_t{5} << 32);
  dos.AddFile("\\D\\ZETA", "again", 0);  // replaced where it stands

  EXPECT_EQ(List(dos), (std::vector<Listed>{{"D", 0x10, 0}}));  // no dots at the root
  ASSERT_TRUE(dos.ChangeDir("\\D"));
  // 0x12 is directory (0x10) with hidden (0x02), 0x21 is archive (0x20) with read-only (0x01).
  // ZETA keeps its first place but has the size and attribute of its second AddFile.
  EXPECT_EQ(List(dos), (std::vector<Listed>{{".", 0x10, 0},
                                            {"..", 0x10, 0},
                                            {"ZETA", 0x00, 5},
                                            {"SUB", 0x12, 0},
                                            {"alpha.txt", 0x21, 3},
                                            {"BIG", 0x20, int64_t{5} << 32}}));
  DirListing listing;
  ASSERT_TRUE(dos.ReadDir(listing));
  EXPECT_EQ(listing[4].UpperName(), "ALPHA.TXT");
  EXPECT_EQ(listing[4].date, Packed(1994, 2, 3));
}

TEST(MemDos, CreateWritesFilesAndFailsWritesAtTheLimit) {
  MemDos dos;
  // Creating a file makes no missing directories, unlike AddFile, which builds the whole path.
  EXPECT_EQ(dos.CreateFile("c:\\tmp\\durvo1.txt"), nullptr);
  EXPECT_EQ(dos.LastError(), MemDos::kPathNotFound);
  dos.AddDir("\\TMP");

  std::unique_ptr<OutFile> out = dos.CreateFile("c:\\tmp\\durvo1.txt");
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(out->Write("SUB\\A.TXT\r\n"));
  EXPECT_TRUE(out->Write("B.TXT\r\n"));
  // 11 bytes and 7 bytes, each CR LF counted as two.
  EXPECT_EQ(out->Tell(), 18);
  EXPECT_TRUE(out->Close());
  EXPECT_EQ(*dos.FileContent("\\TMP\\DURVO1.TXT"), "SUB\\A.TXT\r\nB.TXT\r\n");
  ASSERT_TRUE(dos.ChangeDir("\\TMP"));
  // The listing keeps the spelling used at creation, although lookups ignore case.
  EXPECT_EQ(List(dos).back(), (Listed{"durvo1.txt", kAttrArchive, 18}));
  DirListing listing;
  dos.ReadDir(listing);
  EXPECT_EQ(listing[2].date, Packed(1995, 3, 7));  // today

  // Creating again empties it.
  out = dos.CreateFile("durvo1.txt");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->Tell(), 0);
  EXPECT_EQ(*dos.FileContent("durvo1.txt"), "");

  // With a limit of 10, the first 8 bytes fit; of the next four, two are stored before the write
  // fails, leaving "12345678ab".
  dos.FailWritesAt(10);
  std::unique_ptr<OutFile> limited = dos.CreateFile("durvo2.txt");
  ASSERT_NE(limited, nullptr);
  EXPECT_TRUE(limited->Write("12345678"));
  EXPECT_FALSE(limited->Write("abcd"));
  EXPECT_EQ(dos.LastError(), MemDos::kWriteFault);
  EXPECT_EQ(*dos.FileContent("durvo2.txt"), "12345678ab");
  // Once a write has failed, later writes and the closing fail as well, so a caller that checks
  // only Close still learns of it.
  EXPECT_FALSE(limited->Write("x"));
  EXPECT_FALSE(limited->Close());
  // The file made before the limit was set writes on.
  EXPECT_TRUE(out->Write(std::string(100, 'x')));

  dos.AddDir("\\TMP\\DIR");
  EXPECT_EQ(dos.CreateFile("DIR"), nullptr);
  EXPECT_EQ(dos.LastError(), MemDos::kAccessDenied);
}

TEST(MemDos, ReadFileAndRemove) {
  MemDos dos;
  dos.AddFile("\\CNF\\DURVO.CNF", "SaveFile *.C\r\n\x1a");
  std::string content;
  ASSERT_TRUE(ReadText(dos, "c:\\cnf\\durvo.cnf", content));
  EXPECT_EQ(content, "SaveFile *.C\r\n\x1a");  // bytes as stored

  struct Case {
    const char* path;
    int error;
  };
  const Case failures[] = {
      {"\\CNF\\OTHER", MemDos::kFileNotFound},
      {"\\NODIR\\DURVO.CNF", MemDos::kPathNotFound},
      {"\\CNF", MemDos::kAccessDenied},
  };
  // Reading and removing must give the same code for the same path, so LastError is checked after
  // each of them.
  for (const Case& c : failures) {
    SCOPED_TRACE(c.path);
    EXPECT_FALSE(ReadText(dos, c.path, content));
    EXPECT_EQ(dos.LastError(), c.error);
    EXPECT_FALSE(dos.RemoveFile(c.path));
    EXPECT_EQ(dos.LastError(), c.error);
  }

  // A file removed while it is open can still be written, to no one.
  dos.AddDir("\\TMP");
  std::unique_ptr<OutFile> out = dos.CreateFile("\\TMP\\LIST.TXT");
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(dos.RemoveFile("\\tmp\\list.txt"));
  EXPECT_FALSE(dos.Exists("\\TMP\\LIST.TXT"));
  EXPECT_TRUE(out->Write("late"));
  EXPECT_TRUE(out->Close());
  EXPECT_FALSE(dos.RemoveFile("\\TMP\\LIST.TXT"));
  EXPECT_EQ(dos.LastError(), MemDos::kFileNotFound);
}

TEST(MemDos, RunLogsEveryCommandAndStartsNoneLongerThan123) {
  MemDos dos;
  std::string longest(123, 'x');
  // One character past the longest command that is started, so the pair pins both sides of the
  // bound.
  std::string tooLong(124, 'x');
  // With no onCommand set, a command of allowed length counts as started.
  EXPECT_TRUE(dos.RunCommand("copy c:\\tmp\\durvo*.txt a:\\").started);
  EXPECT_TRUE(dos.RunCommand(longest).started);
  CommandResult refused = dos.RunCommand(tooLong);
  EXPECT_FALSE(refused.started);

  dos.onCommand = [](const std::string& command) {
    CommandResult result;
    result.started = true;
    result.status = command == "fail" ? 1 : 0;
    return result;
  };
  EXPECT_EQ(dos.RunCommand("fail").status, 1);
  EXPECT_FALSE(dos.RunCommand(tooLong).started);  // not started whatever onCommand says
  // The log holds refused commands too, in call order, hence tooLong twice.
  EXPECT_EQ(dos.commands, (std::vector<std::string>{"copy c:\\tmp\\durvo*.txt a:\\", longest,
                                                    tooLong, "fail", tooLong}));
}

}  // namespace
