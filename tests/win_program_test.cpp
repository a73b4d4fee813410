// durvo.exe on trees made with Win32 calls: what it selects and how it
// writes it (UTF-8, CR LF, backslashes), links left alone, the fixed copy
// and delete commands on a Temp path with blanks, the two-byte line end in
// "FileSize", the profile directory of a bare name, the Temp lock and what
// is planted there, the sample profile's styles, and the exit statuses.
#include "tests/win_program.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "tests/skip.h"

namespace {

using win_test::AfterBanner;
using win_test::CrLfLines;
using win_test::Describe;
using win_test::Launch;
using win_test::Outcome;
using win_test::Sorted;

class WinRunTest : public win_test::ProgramTest {};

TEST_F(WinRunTest, TestModeListsInUtf8WithCrLfAndLeavesOutHiddenSystemAndLinks) {
  Dir("mon r\xc3\xa9pertoire");
  File("mon r\xc3\xa9pertoire\\na\xc3\xafve file.txt", "hello");
  win_test::SetModified(At("mon r\xc3\xa9pertoire\\na\xc3\xafve file.txt"), 2024, 7, 1);
  File("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt", "ab");  // "日本語.txt"
  File("plain.txt", "abc");
  File("hidden.txt");
  win_test::SetAttributes(At("hidden.txt"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  File("sys.dat");
  win_test::SetAttributes(At("sys.dat"), FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
  File("ro.txt");
  win_test::SetAttributes(At("ro.txt"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
  Dir("hd");
  File("hd\\inner.txt");
  win_test::SetAttributes(At("hd"), FILE_ATTRIBUTE_HIDDEN);
  // A link back to the tree: entered, it would walk loop\loop\... forever.
  if (!win_test::MakeDirLink(At("loop"), ".")) DURVO_SKIP_WITHOUT("a directory link");

  Outcome o = Run({"/t"});
  ASSERT_TRUE(o.exited) << Describe(o);
  EXPECT_EQ(o.status, 0u) << Describe(o);
  EXPECT_EQ(AfterBanner(o.err), "") << Describe(o);
  EXPECT_EQ(o.out,
            "Processing .\r\n3 files (10 bytes) to be saved.\r\n3 modified files unsaved.\r\n\r\n");

  const std::string saved = win_test::ReadFile(TempFile("saved.txt"));
  int bare = 0;
  std::vector<std::string> lines = CrLfLines(saved, &bare);
  EXPECT_EQ(bare, 0) << saved;
  ASSERT_EQ(lines.size(), 4u) << saved;
  EXPECT_EQ(lines.back(), "3 files (10 bytes) to be saved.");
  EXPECT_EQ(Sorted(win_test::ReportedPaths(saved)),
            Sorted({"mon r\xc3\xa9pertoire\\na\xc3\xafve file.txt", "plain.txt",
                    "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt"}));
  EXPECT_NE(saved.find("        5 07/01/2024 mon r\xc3\xa9pertoire\\na\xc3\xafve file.txt\r\n"),
            std::string::npos)
      << saved;
  EXPECT_EQ(Sorted(ReportPaths("unsaved.txt")), Sorted({"hidden.txt", "ro.txt", "sys.dat"}));
}

TEST_F(WinRunTest, DirectoryArgumentsInEveryFormAreResolvedFromTheStartingDirectory) {
  Dir("data");
  Dir("data\\sub");
  File("data\\sub\\f.txt");
  Dir("mon r\xc3\xa9pertoire");
  File("mon r\xc3\xa9pertoire\\\xc3\xa9t\xc3\xa9.txt");
  const std::string noDrive = tree_.substr(2);  // "\Users\...\tree"
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> saved;
  };
  const Case cases[] = {
      {{tree_ + "\\data"}, {"sub\\f.txt"}},
      {{"data/sub"}, {"f.txt"}},
      {{"data\\\\sub\\"}, {"f.txt"}},
      // An empty first component: the root of the drive the run is on.
      {{noDrive + "\\data"}, {"sub\\f.txt"}},
      {{"mon r\xc3\xa9pertoire"}, {"\xc3\xa9t\xc3\xa9.txt"}},
      // The second from where the run started, not from where the first
      // left it.
      {{"data\\sub", "mon r\xc3\xa9pertoire"}, {"f.txt", "\xc3\xa9t\xc3\xa9.txt"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"/t"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome o = Run(args);
    EXPECT_EQ(o.status, 0u) << c.args[0] << "\n" << Describe(o);
    EXPECT_EQ(Sorted(ReportPaths("saved.txt")), Sorted(c.saved)) << c.args[0];
    // Each argument shows as it was typed, in UTF-8 bytes: the output is
    // redirected.
    for (const std::string& arg : c.args) {
      EXPECT_NE(o.out.find("Processing " + arg + "\r\n"), std::string::npos) << o.out;
    }
  }
}

TEST_F(WinRunTest, EachPathFormNamesTheDirectoryWindowsFindsForIt) {
  Dir("My Projects");
  File("My Projects\\a.txt");
  Dir("data");
  Dir("data\\sub");
  File("data\\sub\\f.txt");
  // "odd. " is a name only the \\?\ form reaches as it is.
  const std::wstring odd = win_test::SystemForm(At("data")) + L"\\odd. ";
  ASSERT_TRUE(CreateDirectoryW(odd.c_str(), nullptr));
  win_test::WriteFile(At("data") + "\\odd. \\o.txt", "o");
  const std::string drive = tree_.substr(0, 2);  // "C:"
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::string raw;  // typed on the command line as it is
    std::vector<std::string> env;
    std::vector<std::string> saved;
  };
  std::vector<Case> cases = {
      {"a trailing dot", {"My Projects."}, "", {}, {"a.txt"}},
      {"a trailing blank", {"My Projects "}, "", {}, {"a.txt"}},
      {"a trailing backslash before the closing quote", {}, "\"My Projects\\\"", {}, {"a.txt"}},
      {"the \\\\?\\ form", {"\\\\?\\" + tree_ + "\\data\\sub"}, "", {}, {"f.txt"}},
      {"the \\\\?\\ form, literally", {"\\\\?\\" + tree_ + "\\data\\odd. "}, "", {}, {"o.txt"}},
      {"a name in the drive's own directory",
       {drive + "data"},
       "",
       {},
       {"sub\\f.txt", "odd. \\o.txt"}},
  };
  // Another drive's own current directory, as cmd keeps it in "=X:": Wine
  // shows the Unix root as Z:.
  if (win_test::UnderWine()) {
    std::string zTree = "Z:" + win_test::UnixName(tree_);
    ProgramTest::Replace(zTree, "/", "\\");
    cases.push_back(
        {"a name in another drive's directory", {"z:data\\sub"}, "", {"=Z:=" + zTree}, {"f.txt"}});
  }
  win_test::Share share(tree_);
  if (!share.path().empty()) {
    const std::string unc = share.path();
    cases.push_back({"a share", {unc + "\\data"}, "", {}, {"sub\\f.txt", "odd. \\o.txt"}});
    cases.push_back({"the \\\\?\\UNC\\ form",
                     {"\\\\?\\UNC\\" + unc.substr(2) + "\\data\\sub"},
                     "",
                     {},
                     {"f.txt"}});
  } else if (win_test::UnderWine()) {
    ADD_FAILURE() << "no share names " << tree_;  // Wine's UNC folder always can
  }
  for (const Case& c : cases) {
    Launch launch;
    launch.args = {"/t"};
    launch.args.insert(launch.args.end(), c.args.begin(), c.args.end());
    launch.rawArgs = c.raw;
    launch.env = c.env;
    Outcome o = Run(launch);
    EXPECT_EQ(o.status, 0u) << c.what << "\n" << Describe(o);
    EXPECT_EQ(Sorted(ReportPaths("saved.txt")), Sorted(c.saved)) << c.what << "\n" << Describe(o);
  }
}

// The list files left in the Temp directory `temp`.
std::vector<std::string> ListsIn(const std::string& temp) {
  std::vector<std::string> lists;
  for (const std::string& name : win_test::Names(temp)) {
    if (name.rfind("durvo", 0) == 0 && name != "durvo.lck") lists.push_back(name);
  }
  return lists;
}

TEST_F(WinRunTest, CommandsRunInTheCyclesDirectoryOnAShareAndPastThePlainPathLimit) {
  // Long names whose short forms fit in a plain path, and a tree of short
  // names too deep for one even so.
  std::string fits;
  for (int i = 0; i < 6; ++i) {
    fits += (i == 0 ? "" : "\\") + std::string(50, 'n');
    Dir(fits);
  }
  File(fits + "\\deep.txt");
  std::string deeper;
  for (int i = 0; i < 30; ++i) {
    deeper += (i == 0 ? "" : "\\") + std::string("level-abcdef");
    Dir(deeper);
  }
  File(deeper + "\\deeper.txt");
  Dir("data");
  File("data\\f.txt");
  ASSERT_GT(At(fits).size(), 258u);

  Outcome o = Run({fits});
  EXPECT_EQ(o.status, 0u) << Describe(o);
  EXPECT_EQ(CrLfLines(win_test::ReadFile(outDir_ + "\\list1.txt")),
            std::vector<std::string>{"deep.txt"});
  win_test::RemoveTree(outDir_ + "\\list1.txt");

  o = Run({deeper});
  if (o.status == 0) GTEST_SKIP() << "this system starts commands in long paths";
  EXPECT_EQ(o.status, 1u) << Describe(o);
  const std::string err = AfterBanner(o.err);
  EXPECT_NE(err.find("durvo.exe: " + At(deeper) + ": a command cannot start in a directory of " +
                     std::to_string(At(deeper).size()) + " characters"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("command could not be started: copy"), std::string::npos) << err;
  EXPECT_FALSE(win_test::Exists(outDir_ + "\\list1.txt"));
  EXPECT_EQ(ListsIn(temp_), std::vector<std::string>{});

  win_test::Share share(tree_);
  if (share.path().empty() && !win_test::UnderWine()) {
    GTEST_SKIP() << "no administrative share to name " << tree_ << " by";
  }
  ASSERT_FALSE(share.path().empty()) << "no share names " << tree_;
  o = Run({share.path() + "\\data"});
  if (win_test::UnderWine()) {
    // Wine maps no drive letter to a share (and would start cmd in the
    // Windows directory): no command runs, and none in the wrong place.
    EXPECT_EQ(o.status, 1u) << Describe(o);
    EXPECT_NE(AfterBanner(o.err).find("durvo.exe: " + share.path() +
                                      "\\data: no drive letter could be mapped to the share: "),
              std::string::npos)
        << Describe(o);
    EXPECT_FALSE(win_test::Exists(outDir_ + "\\list1.txt"));
  } else {
    EXPECT_EQ(o.status, 0u) << Describe(o);
    EXPECT_EQ(CrLfLines(win_test::ReadFile(outDir_ + "\\list1.txt")),
              std::vector<std::string>{"f.txt"});
  }
  EXPECT_EQ(ListsIn(temp_), std::vector<std::string>{});
}

TEST_F(WinRunTest, CopyAndDelStyleOnATempWithBlanksSplitsByTheTwoByteLineEnd) {
  // The Temp directory holds a blank, and a directory named after its first
  // word stands beside it: an unquoted del would empty that one.
  const std::string temp = root_ + "\\my temp";
  win_test::MakeDir(temp);
  win_test::MakeDir(root_ + "\\my");
  win_test::WriteFile(root_ + "\\my\\durvo1.txt", "keep");
  win_test::MakeDir(root_ + "\\saved lists");
  Profile(
      "[durvo]\r\n"
      "Temp=@ROOT@\\my temp\r\n"
      "SaveList=\"@ROOT@\\saved lists\"\r\n"
      "FileSize=14\r\n"
      "Dump=copy /y \"%list%\" \"@OUT@\\list%number%.txt\" >nul & echo dumped %number%\r\n");
  // "a.txt" and its CR LF are 7 bytes: two lines reach 14, and the third
  // starts a list of its own (with a one-byte line end all three would fit).
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) File(name);

  Outcome o = Run(std::vector<std::string>{});
  ASSERT_EQ(o.status, 0u) << Describe(o);
  EXPECT_EQ(AfterBanner(o.err), "") << Describe(o);
  const std::string list1 = win_test::ReadFile(outDir_ + "\\list1.txt");
  const std::string list2 = win_test::ReadFile(outDir_ + "\\list2.txt");
  int bare = 0;
  std::vector<std::string> lines = CrLfLines(list1, &bare);
  std::vector<std::string> more = CrLfLines(list2, &bare);
  EXPECT_EQ(bare, 0);
  EXPECT_EQ(lines.size(), 2u) << list1;
  EXPECT_EQ(more.size(), 1u) << list2;
  lines.insert(lines.end(), more.begin(), more.end());
  EXPECT_EQ(Sorted(lines), Sorted({"a.txt", "b.txt", "c.txt"}));

  // Copied to SaveList before the dumps, deleted after them.
  EXPECT_EQ(win_test::ReadFile(root_ + "\\saved lists\\durvo1.txt"), list1);
  EXPECT_EQ(win_test::ReadFile(root_ + "\\saved lists\\durvo2.txt"), list2);
  EXPECT_EQ(win_test::Names(temp), std::vector<std::string>{"durvo.lck"});
  EXPECT_EQ(win_test::ReadFile(root_ + "\\my\\durvo1.txt"), "keep");

  // The commands' own output comes in its place among the progress lines.
  const size_t copying = o.out.find("Saving list files...\r\n");
  const size_t first = o.out.find("Saving files in list #1...\r\n");
  const size_t dumped1 = o.out.find("dumped 1");
  const size_t second = o.out.find("Saving files in list #2...\r\n");
  const size_t dumped2 = o.out.find("dumped 2");
  const size_t summary = o.out.find("3 files (3 bytes) saved.\r\n");
  ASSERT_NE(summary, std::string::npos) << o.out;
  EXPECT_TRUE(copying < first && first < dumped1 && dumped1 < second && second < dumped2 &&
              dumped2 < summary)
      << o.out;
}

TEST_F(WinRunTest, ListsAKilledRunLeftInTempAreNeitherCopiedNorSaved) {
  File("a.txt");
  win_test::WriteFile(TempFile("durvo2.txt"), "stale.txt\r\n");
  // Its spill of the files' sizes and times goes with it.
  win_test::WriteFile(TempFile("durvo2.arc"), "");
  win_test::MakeDir(root_ + "\\saved lists");
  Profile(
      "[durvo]\r\nTemp=@TEMP@\r\nSaveList=\"@ROOT@\\saved lists\"\r\n"
      "Dump=copy /y \"%list%\" \"@OUT@\\list%number%.txt\" >nul\r\n"
      "Post=dir /b %lists% > \"@OUT@\\lists.txt\"\r\n");
  Outcome o = Run(std::vector<std::string>{});
  EXPECT_EQ(o.status, 0u) << Describe(o);
  EXPECT_EQ(win_test::Names(root_ + "\\saved lists"), std::vector<std::string>{"durvo1.txt"});
  EXPECT_EQ(CrLfLines(win_test::ReadFile(outDir_ + "\\lists.txt")),
            std::vector<std::string>{"durvo1.txt"});
  EXPECT_EQ(CrLfLines(win_test::ReadFile(outDir_ + "\\list1.txt")),
            std::vector<std::string>{"a.txt"});
  EXPECT_FALSE(win_test::Exists(outDir_ + "\\list2.txt"));
  EXPECT_EQ(win_test::Names(temp_), std::vector<std::string>{"durvo.lck"});
}

TEST_F(WinRunTest, ExitStatusSaysWhatHappened) {
  File("a.txt");
  const std::string fine = "[durvo]\r\nTemp=@TEMP@\r\nDump=rem\r\n";
  struct Case {
    const char* what;
    std::string profile;
    std::vector<std::string> args;
    uint32_t status;
    std::string err;  // after the banner, in part
  };
  const Case cases[] = {
      {"all done", fine, {}, 0, ""},
      {"a missing directory argument",
       fine,
       {"/t", "nosuch", "."},
       2,
       "durvo.exe: nosuch: No such file or directory\r\n"},
      // "--" ends no options here; naming nothing on disk, it reads as an
      // option typed the Linux way and runs nothing.
      {"a double dash", fine, {"/t", "--"}, 1, "Invalid option: --\r\n"},
      {"an invalid option", fine, {"/x"}, 1, "Invalid option: /x\r\n"},
      {"a missing style name", fine, {"/s"}, 1, "Missing style name\r\n"},
      {"no dump command",
       "[durvo]\r\nTemp=@TEMP@\r\n",
       {},
       1,
       "Error: no dump command for style \"durvo\"\r\n"},
      {"a failing dump command",
       "[durvo]\r\nTemp=@TEMP@\r\nDump=exit 3\r\n",
       {},
       1,
       "durvo.exe: command failed with exit status 3: exit 3\r\n"},
      {"a command that cannot be found",
       "[durvo]\r\nTemp=@TEMP@\r\nDump=no-such-archiver %list%\r\n",
       {},
       1,
       "durvo.exe: command failed with exit status 9009: no-such-archiver "},
  };
  for (const Case& c : cases) {
    Profile(c.profile);
    Outcome o = Run(c.args);
    ASSERT_TRUE(o.exited) << c.what;
    EXPECT_EQ(o.status, c.status) << c.what << "\n" << Describe(o);
    const std::string err = AfterBanner(o.err);
    if (c.err.empty()) {
      EXPECT_EQ(err, "") << c.what;
    } else {
      EXPECT_NE(err.find(c.err), std::string::npos) << c.what << "\n" << err;
    }
    // A failed command does not keep the lists from being deleted.
    EXPECT_FALSE(win_test::Exists(TempFile("durvo1.txt"))) << c.what;
  }
}

TEST_F(WinRunTest, HelpAndVersionAsWindowsProgramsTakeThem) {
  File("a.txt");
  Profile("[durvo]\r\nTemp=@TEMP@\r\nDump=rem\r\n[other]\r\nTemp=@TEMP@\\other\r\nDump=rem\r\n");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"/?"}, {"--help"}, {"/t", "/?"}, {"/s", "other", "--help"}}) {
    Outcome o = Run(args);
    EXPECT_EQ(o.status, 0u) << args[0] << "\n" << Describe(o);
    const std::vector<std::string> lines = CrLfLines(o.out);
    ASSERT_GE(lines.size(), 3u) << Describe(o);
    // No "--" on Windows: a directory there cannot begin with the option
    // character anyway.
    EXPECT_EQ(lines[0], "Usage: durvo [/c] [/D date] [/i] [/s style] [/t] [directory ...]");
    EXPECT_EQ(lines[1], "       durvo [/D date] [/i] [/s style] --explain path ...");
    EXPECT_EQ(lines[2], "       durvo /? | --help | --version");
    EXPECT_EQ(o.out.find("  --  "), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("\r\n  profile  " + profilePath_ + "\r\n"), std::string::npos) << o.out;
    const bool other = args[0] == "/s";
    EXPECT_NE(o.out.find("\r\n  Temp     " + temp_ + (other ? "\\other" : "") + "\r\n"),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find(std::string("\r\n  style    ") + (other ? "other" : "durvo") + "\r\n"),
              std::string::npos)
        << o.out;
    EXPECT_FALSE(win_test::Exists(TempFile("saved.txt"))) << args[0];
    EXPECT_FALSE(win_test::Exists(outDir_ + "\\list1.txt")) << args[0];
  }
  Outcome o = Run({"--version"});
  EXPECT_EQ(o.status, 0u) << Describe(o);
  EXPECT_EQ(o.out.rfind("durvo ", 0), 0u) << o.out;
  EXPECT_EQ(CrLfLines(o.out).size(), 1u) << o.out;
}

// --explain stands where --help does: the rules' lines in Windows form,
// names in any letter case, the file system's own attributes, and each
// verdict the one a /t run agrees with; a path outside the current
// directory or naming nothing gives status 2.
TEST_F(WinRunTest, ExplainNamesTheDecidingLineAsTheRunDecides) {
  File("durvo.cnf", "SkipAllFiles + *.bak\r\n");
  Dir("sub");
  File("sub\\a.bak");
  File("sub\\b.txt");
  File("ro.txt");
  win_test::SetAttributes(At("ro.txt"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
  Dir("hd");
  File("hd\\x.txt");
  win_test::SetAttributes(At("hd"), FILE_ATTRIBUTE_HIDDEN);

  Outcome t = Run({"/t"});
  ASSERT_EQ(t.status, 0u) << Describe(t);
  EXPECT_EQ(Sorted(ReportPaths("saved.txt")), Sorted({"durvo.cnf", "sub\\b.txt"}));
  EXPECT_EQ(Sorted(ReportPaths("unsaved.txt")), Sorted({"ro.txt", "sub\\a.bak"}));
  for (const char* report : {"saved.txt", "unsaved.txt"}) {
    ASSERT_TRUE(DeleteFileA(TempFile(report).c_str())) << report;
  }

  Outcome o = Run({"--explain", "sub\\a.bak", "SUB\\B.TXT", "ro.txt", "hd\\x.txt", "..\\x"});
  EXPECT_EQ(o.status, 2u) << Describe(o);
  EXPECT_EQ(AfterBanner(o.err), "durvo.exe: ..\\x: outside the current directory\r\n")
      << Describe(o);
  const std::vector<std::string> lines = CrLfLines(o.out);
  for (const char* line :
       {"sub\\a.bak: verdict: unsaved: skip: *.BAK (Local SkipFiles) matches: durvo.cnf:1 "
        "(SkipAllFiles + *.bak)",
        "sub\\b.txt: verdict: saved: save: * (Local SaveFiles) matches: built-in default; skip: "
        "no pattern of Local SkipFiles matches",
        "ro.txt: archive: set: the file system's own",
        "ro.txt: verdict: unsaved: attributes: read-only",
        "hd\\x.txt: verdict: not reached: enter hd: hidden; hidden and system directories are "
        "never entered"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << o.out;
  }
  // Nothing of a run: no list, no report.
  EXPECT_FALSE(win_test::Exists(TempFile("saved.txt")));
  EXPECT_FALSE(win_test::Exists(TempFile("unsaved.txt")));
  EXPECT_FALSE(win_test::Exists(outDir_ + "\\list1.txt"));
}

// The names of the libraries a program file imports, in lower case.
std::vector<std::string> ImportedLibraries(const std::string& exe) {
  const std::string image = win_test::ReadFile(exe);
  std::vector<std::string> names;
  auto at = [&image](size_t offset, size_t size) {
    return offset + size <= image.size() ? image.data() + offset : nullptr;
  };
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(at(0, sizeof(IMAGE_DOS_HEADER)));
  if (dos == nullptr) return names;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(
      at(static_cast<size_t>(dos->e_lfanew), sizeof(IMAGE_NT_HEADERS64)));
  if (nt == nullptr) return names;
  const auto* sections = reinterpret_cast<const IMAGE_SECTION_HEADER*>(
      at(static_cast<size_t>(dos->e_lfanew) + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
             nt->FileHeader.SizeOfOptionalHeader,
         nt->FileHeader.NumberOfSections * sizeof(IMAGE_SECTION_HEADER)));
  if (sections == nullptr) return names;
  // A virtual address as an offset in the file.
  auto offsetOf = [&](DWORD rva) -> size_t {
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
      const IMAGE_SECTION_HEADER& s = sections[i];
      if (rva >= s.VirtualAddress && rva < s.VirtualAddress + s.SizeOfRawData) {
        return rva - s.VirtualAddress + s.PointerToRawData;
      }
    }
    return image.size();
  };
  const DWORD imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
  for (size_t offset = offsetOf(imports);; offset += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    const auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(
        at(offset, sizeof(IMAGE_IMPORT_DESCRIPTOR)));
    if (entry == nullptr || entry->Name == 0) break;
    const char* name = at(offsetOf(entry->Name), 1);
    if (name == nullptr) break;
    std::string lower(name, strnlen(name, image.size() - offsetOf(entry->Name)));
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    names.push_back(lower);
  }
  return names;
}

TEST_F(WinRunTest, TheProgramLoadsNothingThatKeepsTheEndOfTheSessionFromIt) {
  // The system tells a console program of a logoff or shutdown (so that the
  // run can delete its lists) only while it has not loaded the window
  // system, which these libraries bring in.
  const std::vector<std::string> imported = ImportedLibraries(win_test::DurvoExe());
  EXPECT_NE(std::find(imported.begin(), imported.end(), "kernel32.dll"), imported.end());
  for (const char* library : {"user32.dll", "gdi32.dll", "shell32.dll", "ole32.dll", "shlwapi.dll",
                              "comctl32.dll", "mpr.dll"}) {
    EXPECT_EQ(std::find(imported.begin(), imported.end(), library), imported.end()) << library;
  }
}

TEST_F(WinRunTest, ABareProfileNameIsLookedForInTheWindowsDirectoryOfTheCurrentDrive) {
  const std::string name = "durvo-test-" + std::to_string(GetCurrentProcessId()) + ".ini";
  const std::string path = tree_.substr(0, 2) + "\\windows\\" + name;
  HANDLE h = CreateFileW(win_test::SystemForm(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         0, nullptr);
  if (h == INVALID_HANDLE_VALUE) DURVO_SKIP_WITHOUT("write access to \\windows");
  CloseHandle(h);
  win_test::WriteFile(path, "[durvo]\r\nTemp=" + temp_ + "\r\nDump=rem\r\n");
  File("a.txt");
  Launch launch;
  launch.args = {"/t"};
  launch.profile = false;
  launch.env = {"DURVO=" + name};
  Outcome o = Run(launch);
  DeleteFileW(win_test::SystemForm(path).c_str());
  EXPECT_EQ(o.status, 0u) << Describe(o);
  EXPECT_EQ(ReportPaths("saved.txt"), std::vector<std::string>{"a.txt"});
}

TEST_F(WinRunTest, OneRunAtATimePerTempDirectory) {
  File("a.txt");
  HANDLE lock =
      CreateFileW(win_test::SystemForm(TempFile("durvo.lck")).c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  OVERLAPPED at{};
  ASSERT_TRUE(LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));
  Outcome o = Run({"/t"});
  EXPECT_EQ(o.status, 1u) << Describe(o);
  EXPECT_NE(AfterBanner(o.err).find("durvo.exe: " + temp_ + "\\durvo.lck: in use by another run"),
            std::string::npos)
      << Describe(o);
  EXPECT_FALSE(win_test::Exists(TempFile("saved.txt")));
  UnlockFileEx(lock, 0, 1, 0, &at);
  CloseHandle(lock);
  o = Run({"/t"});
  EXPECT_EQ(o.status, 0u) << Describe(o);
  EXPECT_TRUE(win_test::Exists(TempFile("saved.txt")));
}

TEST_F(WinRunTest, WhatIsPlantedUnderAReportNameIsRefusedAndLeftAsItIs) {
  File("a.txt");
  win_test::MakeDir(TempFile("saved.txt"));
  win_test::WriteFile(TempFile("saved.txt\\inside"), "keep");
  Outcome o = Run({"/t"});
  EXPECT_EQ(o.status, 1u) << Describe(o);
  EXPECT_NE(AfterBanner(o.err).find("durvo.exe: " + TempFile("saved.txt") + ": File exists"),
            std::string::npos)
      << Describe(o);
  EXPECT_EQ(win_test::ReadFile(TempFile("saved.txt\\inside")), "keep");
  win_test::RemoveTree(TempFile("saved.txt"));

  // A link there leads nowhere either. (The failed run left its unsaved
  // report, which makes way for the link.)
  win_test::RemoveTree(TempFile("unsaved.txt"));
  win_test::MakeDir(root_ + "\\elsewhere");
  if (!win_test::MakeDirLink(TempFile("unsaved.txt"), "..\\elsewhere")) {
    DURVO_SKIP_WITHOUT("a directory link");
  }
  o = Run({"/t"});
  EXPECT_EQ(o.status, 1u) << Describe(o);
  EXPECT_NE(AfterBanner(o.err).find(TempFile("unsaved.txt") + ": File exists"), std::string::npos)
      << Describe(o);
  EXPECT_TRUE(win_test::Names(root_ + "\\elsewhere").empty());
  win_test::RemoveTree(TempFile("unsaved.txt"));

  // An old report of the run's own is simply made anew.
  win_test::WriteFile(TempFile("saved.txt"), "old\r\n");
  o = Run({"/t"});
  EXPECT_EQ(o.status, 0u) << Describe(o);
  EXPECT_EQ(ReportPaths("saved.txt"), std::vector<std::string>{"a.txt"});
}

TEST_F(WinRunTest, ACommandMayReadAndDeleteTheUnsavedReportWhileTheRunHoldsIt) {
  File("a.txt");
  File("ro.txt");
  win_test::SetAttributes(At("ro.txt"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
  Profile(
      "[durvo]\r\nTemp=@TEMP@\r\n"
      "Dump=type \"@TEMP@\\unsaved.txt\" > \"@OUT@\\seen.txt\" && del \"@TEMP@\\unsaved.txt\"\r\n");
  Outcome o = Run(std::vector<std::string>{});
  EXPECT_EQ(o.status, 0u) << Describe(o);
  EXPECT_EQ(AfterBanner(o.err), "") << Describe(o);
  EXPECT_EQ(win_test::ReportedPaths(win_test::ReadFile(outDir_ + "\\seen.txt")),
            std::vector<std::string>{"ro.txt"});
  EXPECT_FALSE(win_test::Exists(TempFile("unsaved.txt")));
  EXPECT_NE(o.out.find("1 modified files unsaved.\r\n"), std::string::npos) << o.out;
}

TEST_F(WinRunTest, ANameWithNoUtf8FormIsReportedAndNotSaved) {
  std::wstring bad = win_test::SystemForm(At("bad")) + wchar_t(0xD800) + L".txt";
  HANDLE h = CreateFileW(bad.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  // Wine keeps names as Unix bytes, and a lone surrogate has none.
  if (h == INVALID_HANDLE_VALUE && win_test::UnderWine()) GTEST_SKIP() << "Wine cannot store it";
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  File("good.txt");
  Outcome o = Run({"/t"});
  EXPECT_EQ(o.status, 2u) << Describe(o);
  EXPECT_NE(AfterBanner(o.err).find("durvo.exe: bad\xef\xbf\xbd.txt: Illegal byte sequence"),
            std::string::npos)
      << Describe(o);
  EXPECT_EQ(ReportPaths("saved.txt"), std::vector<std::string>{"good.txt"});
}

// Stand-ins for tar.exe and 7z.exe, found first on PATH: each records the
// archive it was to write and a copy of the list it was given, and makes an
// empty archive.
void FakeArchivers(const std::string& bin, const std::string& out) {
  win_test::MakeDir(bin);
  // tar -cf ARCHIVE -T LIST
  win_test::WriteFile(bin + "\\tar.cmd", "@echo tar %~2>> \"" + out +
                                             "\\archives.txt\"\r\n"
                                             "@copy /y \"%~4\" \"" +
                                             out +
                                             "\\tar-list.txt\" >nul\r\n"
                                             "@type nul > \"%~2\"\r\n");
  // 7z a -tTYPE -scsUTF-8 ARCHIVE @LIST
  win_test::WriteFile(bin + "\\7z.cmd",
                      "@set list=%~5\r\n"
                      "@echo 7z %~4>> \"" +
                          out +
                          "\\archives.txt\"\r\n"
                          "@copy /y \"%list:~1%\" \"" +
                          out +
                          "\\7z-list.txt\" >nul\r\n"
                          "@type nul > \"%~4\"\r\n");
}

TEST_F(WinRunTest, TheSampleCopyStyleCopiesTheTreeWithCmdAlone) {
  Dir("docs");
  File("docs\\letter.txt", "letter");
  File("notes.txt", "notes");
  File(";semi.txt", "semi");
  Dir("d\xc3\xa9j\xc3\xa0");                               // "déjà"
  File("d\xc3\xa9j\xc3\xa0\\\xc3\xa9t\xc3\xa9.txt", "e");  // "été.txt"
  File("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt", "j");   // "日本語.txt"
  File("\xce\x95\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac.txt",
       "g");  // "Ελληνικά.txt"
  std::string source = DURVO_SOURCE_DIR;
  if (!source.empty() && source[0] == '/') source = "Z:" + source;
  win_test::WriteFile(profilePath_, win_test::ReadFile(source + "\\sample\\durvo-windows.ini"));
  const std::string user = root_ + "\\my profile";
  win_test::MakeDir(user);
  win_test::MakeDir(user + "\\Documents");
  Launch launch;
  launch.args = {"/s", "copy"};
  launch.env = {"USERPROFILE=" + user, "LOCALAPPDATA=" + root_ + "\\local"};
  Outcome o = Run(launch);
  const std::string copy = user + "\\Documents\\durvo-copy\\";
  EXPECT_EQ(win_test::ReadFile(copy + "docs\\letter.txt"), "letter") << Describe(o);
  EXPECT_EQ(win_test::ReadFile(copy + "notes.txt"), "notes");
  EXPECT_EQ(win_test::ReadFile(copy + ";semi.txt"), "semi");
  // Wine's cmd reads a for /f file in the ANSI code page whatever chcp
  // says: names beyond ASCII come to it garbled, and their copies fail.
  if (win_test::UnderWine()) return;
  EXPECT_EQ(o.status, 0u) << Describe(o);
  EXPECT_EQ(win_test::ReadFile(copy + "d\xc3\xa9j\xc3\xa0\\\xc3\xa9t\xc3\xa9.txt"), "e");
  EXPECT_EQ(win_test::ReadFile(copy + "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt"), "j");
  EXPECT_EQ(win_test::ReadFile(
                copy + "\xce\x95\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac.txt"),
            "g");
}

TEST_F(WinRunTest, TheSampleProfilesStylesHandTheirArchiversTheListAndTheArchivesPath) {
  Dir("docs");
  File("docs\\letter.txt");
  File("notes.txt");
  // The sample as the repository has it (a cross build under Wine sees the
  // sources through the drive of the Unix root).
  std::string source = DURVO_SOURCE_DIR;
  if (!source.empty() && source[0] == '/') source = "Z:" + source;
  const std::string profile = win_test::ReadFile(source + "\\sample\\durvo-windows.ini");
  ASSERT_NE(profile.find("[7zip]"), std::string::npos) << source;
  win_test::WriteFile(profilePath_, profile);
  // A user profile with a blank, as "C:\Users\Jane Doe" has.
  const std::string user = root_ + "\\my profile";
  win_test::MakeDir(user);
  win_test::MakeDir(user + "\\Documents");
  win_test::MakeDir(user + "\\Documents\\durvo-lists");
  FakeArchivers(root_ + "\\bin", outDir_);
  wchar_t path[32768];
  DWORD n = GetEnvironmentVariableW(L"PATH", path, 32768);
  Launch launch;
  launch.env = {"USERPROFILE=" + user, "LOCALAPPDATA=" + root_ + "\\local",
                "PATH=" + root_ + "\\bin;" + win_test::Narrow(std::wstring_view(path, n))};
  // Whether the file system here clears the archive attribute (Wine's
  // does not).
  File("probe.txt");
  win_test::SetAttributes(At("probe.txt"), FILE_ATTRIBUTE_NORMAL);
  const bool clears = (win_test::Attributes(At("probe.txt")) & FILE_ATTRIBUTE_ARCHIVE) == 0;
  win_test::RemoveTree(At("probe.txt"));
  struct Case {
    const char* style;
    const char* tool;     // whose list is looked at
    const char* archive;  // the archive's name starts so, in Documents
    bool clearsArchive;   // the attribute of the files saved
  };
  const Case cases[] = {
      {"durvo", "tar", "durvo-", false},          {"7zip", "7z", "durvo-", false},
      {"incremental", "7z", "durvo-full-", true}, {"keeplists", "tar", "durvo-kept-", false},
      {"split", "7z", "durvo-part-1.", false},
  };
  for (const Case& c : cases) {
    win_test::RemoveTree(outDir_ + "\\archives.txt");
    for (const char* name : {"docs\\letter.txt", "notes.txt"}) {
      win_test::SetAttributes(At(name), FILE_ATTRIBUTE_ARCHIVE);
    }
    launch.args = {"/s", c.style};
    Outcome o = Run(launch);
    if (clears) {
      for (const char* name : {"docs\\letter.txt", "notes.txt"}) {
        EXPECT_EQ((win_test::Attributes(At(name)) & FILE_ATTRIBUTE_ARCHIVE) == 0, c.clearsArchive)
            << c.style << ": " << name;
      }
    }
    EXPECT_EQ(o.status, 0u) << c.style << "\n" << Describe(o);
    const std::string list = win_test::ReadFile(outDir_ + "\\" + c.tool + "-list.txt");
    int bare = 0;
    EXPECT_EQ(Sorted(CrLfLines(list, &bare)), Sorted({"docs\\letter.txt", "notes.txt"})) << c.style;
    EXPECT_EQ(bare, 0) << c.style;
    // The archive's path came through whole, blank and all.
    const std::string archives = win_test::ReadFile(outDir_ + "\\archives.txt");
    EXPECT_EQ(archives.rfind(std::string(c.tool) + " " + user + "\\Documents\\" + c.archive, 0), 0u)
        << c.style << ": " << archives;
    EXPECT_TRUE(win_test::Names(root_ + "\\local\\durvo") == std::vector<std::string>{"durvo.lck"})
        << c.style;
  }
  EXPECT_EQ(win_test::Names(user + "\\Documents\\durvo-lists"),
            std::vector<std::string>{"durvo1.txt"});

  // The preview runs nothing and says what would be saved.
  win_test::RemoveTree(outDir_ + "\\archives.txt");
  launch.args = {"/s", "preview"};
  Outcome o = Run(launch);
  EXPECT_EQ(o.status, 0u) << Describe(o);
  EXPECT_NE(o.out.find("2 files (2 bytes) to be saved.\r\n"), std::string::npos) << o.out;
  EXPECT_FALSE(win_test::Exists(outDir_ + "\\archives.txt"));
}

// With ClearArchive the file system's archive attribute of each file of a
// list whose dump command succeeded is cleared; the next /i saves the rest.
// Wine reports every file as archived whatever is asked: there, only the
// run itself is checked (the clearing asked for without a failure, the
// spills gone).
TEST_F(WinRunTest, ClearArchiveClearsTheAttributeOfTheListsSavedOnly) {
  File("probe.txt");
  win_test::SetAttributes(At("probe.txt"), FILE_ATTRIBUTE_NORMAL);
  const bool clears = (win_test::Attributes(At("probe.txt")) & FILE_ATTRIBUTE_ARCHIVE) == 0;
  win_test::RemoveTree(At("probe.txt"));
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    File(name);
    win_test::SetAttributes(At(name), FILE_ATTRIBUTE_ARCHIVE);
  }
  // One file per list; the dump of the first list fails.
  Profile(
      "[durvo]\r\nTemp=@TEMP@\r\nClearArchive=1\r\nFileSize=1\r\n"
      "FirstDump=copy %list% @OUT@\\list%number%.txt >nul & exit 1\r\n"
      "Dump=copy %list% @OUT@\\list%number%.txt >nul\r\n"
      "IncrementalDump=copy %list% @OUT@\\incr%number%.txt >nul\r\n");
  Outcome o = Run(std::vector<std::string>{});
  EXPECT_EQ(o.status, 1u) << Describe(o);
  // The failed list is told, and nothing else.
  EXPECT_EQ(CrLfLines(AfterBanner(o.err)).size(), 1u) << Describe(o);
  EXPECT_EQ(win_test::Names(temp_), std::vector<std::string>{"durvo.lck"});
  std::vector<std::string> lists[3];
  for (int n = 1; n <= 3; ++n) {
    lists[n - 1] = CrLfLines(win_test::ReadFile(outDir_ + "\\list" + std::to_string(n) + ".txt"));
    ASSERT_EQ(lists[n - 1].size(), 1u) << n;
  }
  if (!clears) GTEST_SKIP() << "the file system here keeps no archive attribute to clear";
  EXPECT_NE(win_test::Attributes(At(lists[0][0])) & FILE_ATTRIBUTE_ARCHIVE, 0u);
  EXPECT_EQ(win_test::Attributes(At(lists[1][0])) & FILE_ATTRIBUTE_ARCHIVE, 0u);
  EXPECT_EQ(win_test::Attributes(At(lists[2][0])) & FILE_ATTRIBUTE_ARCHIVE, 0u);
  o = Run({"/ti"});
  EXPECT_EQ(o.status, 0u) << Describe(o);
  EXPECT_EQ(win_test::ReportedPaths(win_test::ReadFile(TempFile("saved.txt"))), lists[0]);
}

}  // namespace
