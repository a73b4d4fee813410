// durvo.exe on trees made with Win32 calls: what it selects and how it
// writes it (UTF-8, CR LF, backslashes), links left alone, the fixed copy
// and delete commands on a Temp path with blanks, the two-byte line end in
// "FileSize", the profile directory of a bare name, the Temp lock and what
// is planted there, the sample profile's styles, and the exit statuses.
#include "tests/win_program.h"

#include <windows.h>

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
      // "--" is a directory name like any other here: an absolute path
      // cannot be taken for an option.
      {"a double dash", fine, {"/t", "--"}, 2, "durvo.exe: --: No such file or directory\r\n"},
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
  struct Case {
    const char* style;
    const char* tool;     // whose list is looked at
    const char* archive;  // the archive's name starts so, in Documents
  };
  const Case cases[] = {
      {"durvo", "tar", "durvo-"},           {"7zip", "7z", "durvo-"},
      {"incremental", "7z", "durvo-full-"}, {"keeplists", "tar", "durvo-kept-"},
      {"split", "7z", "durvo-part-1."},
  };
  for (const Case& c : cases) {
    win_test::RemoveTree(outDir_ + "\\archives.txt");
    launch.args = {"/s", c.style};
    Outcome o = Run(launch);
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
