// The Windows host on real directories: entries with their attribute bytes,
// dates and identities, links, steps in and out deeper than 260 characters,
// files made new and private, the Temp lock, commands through cmd.exe, and
// the C texts of its errors. Wine cannot clear the archive attribute, make
// junctions or refuse long paths, so nothing here relies on those.
#include "run/host/win_host.h"

#include <aclapi.h>
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>
#undef CreateFile

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "run/host/win_archive.h"
#include "run/host/win_dirs.h"
#include "run/host/win_process.h"
#include "run/host/win_user.h"
#include "tests/skip.h"
#include "tests/win_program.h"

namespace {

using win_test::Scratch;

constexpr uint16_t Packed(int year, int month, int day) {
  return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}

const DirEntry* Find(const DirListing& listing, const std::string& name) {
  for (size_t i = 0; i < listing.size(); ++i) {
    if (listing[i].name == name) return &listing[i];
  }
  return nullptr;
}

// Each test works in a scratch directory that is the host's current one.
class WinHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = std::make_unique<WinHost>();
    ASSERT_TRUE(host_->ChangeDir(dir_.path())) << host_->ErrorText(host_->LastError());
  }

  std::string At(const std::string& rel) const { return dir_.At(rel); }

  DirListing List() {
    DirListing listing;
    EXPECT_TRUE(host_->ReadDir(listing)) << host_->ErrorText(host_->LastError());
    return listing;
  }

  Scratch dir_;
  std::unique_ptr<WinHost> host_;
};

TEST_F(WinHostTest, EntriesCarryTheStoredAttributesMaskedAsDosReportsThem) {
  struct Case {
    const char* name;
    DWORD set;       // besides the archive bit every new file has
    uint8_t attrib;  // what the search reports
  };
  const Case cases[] = {
      {"plain.txt", 0, kAttrArchive},
      {"ro.txt", FILE_ATTRIBUTE_READONLY, kAttrReadOnly | kAttrArchive},
      {"hidden.txt", FILE_ATTRIBUTE_HIDDEN, kAttrHidden | kAttrArchive},
      {"sys.dat", FILE_ATTRIBUTE_SYSTEM, kAttrSystem | kAttrArchive},
      // Bits DOS has no place for never show.
      {"other.txt",
       FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE,
       kAttrArchive},
  };
  for (const Case& c : cases) {
    win_test::WriteFile(At(c.name), "abc");
    win_test::SetAttributes(At(c.name), c.set | FILE_ATTRIBUTE_ARCHIVE);
  }
  win_test::MakeDir(At("sub"));
  win_test::MakeDir(At("hid"));
  win_test::SetAttributes(At("hid"), FILE_ATTRIBUTE_HIDDEN);

  DirListing listing = List();
  for (const Case& c : cases) {
    const DirEntry* e = Find(listing, c.name);
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->attrib, c.attrib) << c.name;
    EXPECT_EQ(e->size, 3) << c.name;
    EXPECT_EQ(e->statError, 0) << c.name;
  }
  const DirEntry* sub = Find(listing, "sub");
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->attrib & ~kAttrArchive, kAttrDirectory);
  EXPECT_EQ(sub->size, 0);
  EXPECT_NE(sub->id, DirId{});
  const DirEntry* hid = Find(listing, "hid");
  ASSERT_NE(hid, nullptr);
  EXPECT_EQ(hid->attrib & ~kAttrArchive, kAttrDirectory | kAttrHidden);
  // Not the root: "." and ".." come back as DOS returns them.
  ASSERT_NE(Find(listing, "."), nullptr);
  ASSERT_NE(Find(listing, ".."), nullptr);
  EXPECT_EQ(listing.size(), 9u);
}

TEST_F(WinHostTest, EveryWayOfListingADirectoryGivesTheSameEntries) {
  // A volume may refuse the fuller queries: each one tried in their place
  // lists the same, and gives each subdirectory the identity it has when
  // it is opened.
  win_test::WriteFile(At("a.txt"), "abc");
  win_test::SetModified(At("a.txt"), 2001, 2, 3);
  win_test::WriteFile(At("ro.txt"), "");
  win_test::SetAttributes(At("ro.txt"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
  win_test::MakeDir(At("sub"));
  win_test::MakeDir(At("hid"));
  win_test::SetAttributes(At("hid"), FILE_ATTRIBUTE_HIDDEN);
  const bool linked = win_test::MakeDirLink(At("loop"), ".");
  WinDir dir;
  int error = 0;
  ASSERT_TRUE(OpenDirAtPath(win_test::SystemForm(dir_.path()), dir, error));
  auto read = [&](DirQuery query) {
    WinDirReader reader(query);
    DirListing listing;
    EXPECT_TRUE(reader.Read(dir, win_test::SystemForm(dir_.path()), listing, error)) << error;
    std::vector<std::string> lines;
    for (size_t i = 0; i < listing.size(); ++i) {
      const DirEntry& e = listing[i];
      lines.push_back(std::string(e.name) + " " + std::to_string(e.attrib) + " " +
                      std::to_string(e.size) + " " + std::to_string(e.date) + " " +
                      std::to_string(e.time));
      if ((e.attrib & (kAttrDirectory | kAttrSystem)) != kAttrDirectory || e.name == "." ||
          e.name == "..") {
        continue;
      }
      WinDir sub;
      EXPECT_TRUE(OpenListedDir(win_test::SystemForm(At(std::string(e.name))), e.id, sub, error))
          << e.name << ": " << error;
      if (sub.handle != nullptr) CloseHandle(sub.handle);
    }
    return win_test::Sorted(lines);
  };
  const std::vector<std::string> full = read(DirQuery::kIdExtd);
  EXPECT_EQ(full.size(), linked ? 7u : 6u);
  EXPECT_EQ(read(DirQuery::kIdBoth), full);
  EXPECT_EQ(read(DirQuery::kFind), full);
  CloseHandle(dir.handle);
}

TEST_F(WinHostTest, NamesAreUtf8AsStoredAndUpperCasedOnlyInTheirAsciiLetters) {
  const std::string name = "\xc3\xa4rger \xe6\x97\xa5\xe6\x9c\xac.txt";  // "ärger 日本.txt"
  win_test::WriteFile(At(name), "");
  win_test::WriteFile(At("MiXed.Txt"), "");
  DirListing listing = List();
  const DirEntry* e = Find(listing, name);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->UpperName(), "\xc3\xa4RGER \xe6\x97\xa5\xe6\x9c\xac.TXT");
  const DirEntry* mixed = Find(listing, "MiXed.Txt");
  ASSERT_NE(mixed, nullptr);
  EXPECT_EQ(mixed->UpperName(), "MIXED.TXT");
}

TEST_F(WinHostTest, SizesPastFourGigabytesAreWhole) {
  HANDLE h = CreateFileW(win_test::SystemForm(At("big.bin")).c_str(), GENERIC_WRITE, 0, nullptr,
                         CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD ignored = 0;
  DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  LARGE_INTEGER size;
  size.QuadPart = 5LL << 30;
  ASSERT_TRUE(SetFilePointerEx(h, size, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(h));
  CloseHandle(h);
  const DirListing listing = List();
  const DirEntry* e = Find(listing, "big.bin");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->size, 5LL << 30);
}

TEST_F(WinHostTest, DatesAreTheLocalDateOfTheLastWriteClampedTo1980Through2107) {
  struct Case {
    int year, month, day;
    uint16_t date;
  };
  const Case cases[] = {
      {2024, 7, 1, Packed(2024, 7, 1)},    // summer time where the zone has it
      {2024, 1, 15, Packed(2024, 1, 15)},  // and winter time
      {1980, 1, 1, Packed(1980, 1, 1)},     {1975, 6, 30, Packed(1980, 1, 1)},
      {2107, 12, 31, Packed(2107, 12, 31)}, {2110, 3, 3, Packed(2107, 12, 31)},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = "f" + std::to_string(i);
    win_test::WriteFile(At(name), "");
    win_test::SetModified(At(name), cases[i].year, cases[i].month, cases[i].day);
  }
  DirListing listing = List();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const DirEntry* e = Find(listing, "f" + std::to_string(i));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->date, cases[i].date) << cases[i].year << "-" << cases[i].month;
  }
  // Noon local time, to the two seconds DOS keeps.
  const DirEntry* e = Find(listing, "f0");
  EXPECT_EQ(e->time, 12 << 11);
}

// A directory link, made the way the platform can; a test that needs one
// skips without.
bool DirLink(const std::string& link, const std::string& target) {
  return win_test::MakeDirLink(link, target);
}

TEST_F(WinHostTest, ALinkToADirectoryIsSystemSoTheWalkNeverEntersIt) {
  win_test::MakeDir(At("real"));
  if (!DirLink(At("loop"), ".")) DURVO_SKIP_WITHOUT("a directory link");
  const DirListing listing = List();
  const DirEntry* e = Find(listing, "loop");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->attrib & (kAttrDirectory | kAttrSystem), kAttrDirectory | kAttrSystem);
  const DirEntry* real = Find(listing, "real");
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(real->attrib & kAttrSystem, 0);
}

TEST_F(WinHostTest, AStepIntoADirectoryTakesOnlyTheOneTheSearchListed) {
  win_test::MakeDir(At("sub"));
  win_test::MakeDir(At("other"));
  win_test::WriteFile(At("other\\secret.txt"), "");
  DirListing listing = List();
  const DirEntry sub = *Find(listing, "sub");

  // The directory listed: in, and out again.
  ASSERT_TRUE(host_->EnterDir(sub, 1)) << host_->ErrorText(host_->LastError());
  EXPECT_EQ(host_->CurrentDir(), At("sub"));
  DirId id;
  ASSERT_TRUE(host_->CurrentDirId(id));
  EXPECT_EQ(id, sub.id);
  ASSERT_TRUE(host_->ChangeDir(".."));
  EXPECT_EQ(host_->CurrentDir(), dir_.path());

  // Another directory moved into its place since the search.
  ASSERT_TRUE(
      MoveFileW(win_test::SystemForm(At("sub")).c_str(), win_test::SystemForm(At("gone")).c_str()));
  ASSERT_TRUE(MoveFileW(win_test::SystemForm(At("other")).c_str(),
                        win_test::SystemForm(At("sub")).c_str()));
  EXPECT_FALSE(host_->EnterDir(sub, 1));
  EXPECT_EQ(host_->LastError(), ENOENT);
  EXPECT_EQ(host_->CurrentDir(), dir_.path());

  // A link to it put there instead.
  ASSERT_TRUE(RemoveDirectoryW(win_test::SystemForm(At("gone")).c_str()) ||
              MoveFileW(win_test::SystemForm(At("gone")).c_str(),
                        win_test::SystemForm(At("gone2")).c_str()));
  ASSERT_TRUE(MoveFileW(win_test::SystemForm(At("sub")).c_str(),
                        win_test::SystemForm(At("other")).c_str()));
  if (!DirLink(At("sub"), "other")) DURVO_SKIP_WITHOUT("a directory link");
  EXPECT_FALSE(host_->EnterDir(sub, 1));
  EXPECT_TRUE(host_->LastError() == ENOTDIR || host_->LastError() == ENOENT)
      << host_->ErrorText(host_->LastError());
  EXPECT_EQ(host_->CurrentDir(), dir_.path());
}

TEST_F(WinHostTest, ATreeDeeperThanTheSystemLimitIsWalkedDownAndBackByName) {
  // 40 levels of 12 characters: some 500 characters below the scratch
  // directory, past the 260 of a plain Windows path.
  const std::string name = "level-abcdef";
  std::string path = dir_.path();
  for (int i = 0; i < 40; ++i) {
    path += "\\" + name;
    win_test::MakeDir(path);
  }
  win_test::WriteFile(path + "\\deep.txt", "bottom\r\n");
  for (int i = 0; i < 40; ++i) {
    DirListing listing = List();
    const DirEntry* e = Find(listing, name);
    ASSERT_NE(e, nullptr) << "level " << i;
    ASSERT_TRUE(host_->EnterDir(*e, static_cast<size_t>(i) + 1))
        << i << ": " << host_->ErrorText(host_->LastError());
  }
  EXPECT_EQ(host_->CurrentDir(), path);
  EXPECT_GT(host_->CurrentDir().size(), 500u);
  ASSERT_NE(Find(List(), "deep.txt"), nullptr);
  std::unique_ptr<TextSource> text = host_->OpenText("deep.txt");
  ASSERT_TRUE(text);
  char buffer[32];
  EXPECT_EQ(std::string(buffer, text->Read(buffer, sizeof buffer)), "bottom\r\n");
  text.reset();
  std::unique_ptr<OutFile> out = host_->CreateFile("made.txt");
  ASSERT_TRUE(out) << host_->ErrorText(host_->LastError());
  EXPECT_TRUE(out->Write("x") && out->Close());
  EXPECT_TRUE(win_test::Exists(path + "\\made.txt"));
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(host_->ChangeDir(".."));
  EXPECT_EQ(host_->CurrentDir(), dir_.path());
  // And back down by the whole name at once.
  ASSERT_TRUE(host_->ChangeDir(path));
  EXPECT_EQ(host_->CurrentDir(), path);
}

TEST_F(WinHostTest, DirectoryNamesResolveAgainstTheWalksOwnDirectory) {
  win_test::MakeDir(At("a"));
  win_test::MakeDir(At("a\\b"));
  const std::string drive = dir_.path().substr(0, 2);  // "C:"
  struct Case {
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {"a/b", At("a\\b")},
      {"..\\..", dir_.path()},  // from a\b
      {"a\\\\b\\", At("a\\b")},
      {drive, drive + "\\"},  // a drive alone is its root
      {dir_.path(), dir_.path()},
      {"/", drive + "\\"},  // an empty first component: this drive's root
      {dir_.path().substr(2), dir_.path()},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(host_->ChangeDir(c.path)) << c.path << ": " << host_->ErrorText(host_->LastError());
    EXPECT_EQ(host_->CurrentDir(), c.expected) << c.path;
  }
}

TEST_F(WinHostTest, FailuresAreReportedWithTheCTexts) {
  win_test::WriteFile(At("file.txt"), "");
  struct Case {
    std::string path;
    int error;
    const char* text;
  };
  const Case cases[] = {
      {"missing", ENOENT, "No such file or directory"},
      {"missing\\deeper", ENOENT, "No such file or directory"},
      {"file.txt", ENOTDIR, "Not a directory"},
      {"\\\\server-only", ENOENT, "No such file or directory"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(host_->ChangeDir(c.path)) << c.path;
    EXPECT_EQ(host_->LastError(), c.error) << c.path;
    EXPECT_EQ(host_->ErrorText(host_->LastError()), c.text) << c.path;
    EXPECT_EQ(host_->CurrentDir(), dir_.path()) << c.path;
  }
  EXPECT_EQ(host_->OpenText("missing.cnf"), nullptr);
  EXPECT_EQ(host_->LastError(), ENOENT);
  EXPECT_EQ(host_->CreateFile("missing\\list.txt"), nullptr);
  EXPECT_EQ(host_->LastError(), ENOENT);
  EXPECT_FALSE(host_->RemoveFile("missing.txt"));
  EXPECT_EQ(host_->LastError(), ENOENT);
}

TEST_F(WinHostTest, TextFilesAreReadWholeButNeitherDirectoriesNorHugeFiles) {
  win_test::WriteFile(At("durvo.cnf"), "SaveFile *.c\r\n");
  std::unique_ptr<TextSource> text = host_->OpenText("durvo.cnf");
  ASSERT_TRUE(text);
  char buffer[64];
  EXPECT_EQ(std::string(buffer, text->Read(buffer, sizeof buffer)), "SaveFile *.c\r\n");
  EXPECT_EQ(text->Read(buffer, sizeof buffer), 0u);
  text.reset();

  win_test::MakeDir(At("durvo.ini"));
  EXPECT_EQ(host_->OpenText("durvo.ini"), nullptr);
  EXPECT_EQ(host_->LastError(), EISDIR);

  HANDLE h = CreateFileW(win_test::SystemForm(At("huge.ini")).c_str(), GENERIC_WRITE, 0, nullptr,
                         CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD ignored = 0;
  DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  LARGE_INTEGER size;
  size.QuadPart = Host::kMaxTextFile + 1;
  SetFilePointerEx(h, size, nullptr, FILE_BEGIN);
  SetEndOfFile(h);
  CloseHandle(h);
  EXPECT_EQ(host_->OpenText("huge.ini"), nullptr);
  EXPECT_EQ(host_->LastError(), EFBIG);
  EXPECT_EQ(host_->ErrorText(EFBIG), "File too large");
}

// What the DACL of `path` grants: how many entries, whether each lets in
// the user running the tests and no one else, and whether it takes nothing
// from the directory above.
struct Dacl {
  int entries = 0;
  bool userOnly = true;
  bool isProtected = false;
};

Dacl DaclOf(const std::string& path) {
  Dacl dacl;
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(win_test::SystemForm(path).c_str(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
    dacl.userOnly = false;
    return dacl;
  }
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  char user[256];
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, user, sizeof user, &size);
  CloseHandle(token);
  PSID self = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  dacl.isProtected = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD i = 0; acl != nullptr && i < acl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(acl, i, &ace)) continue;
    ++dacl.entries;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || !EqualSid(&allowed->SidStart, self)) {
      dacl.userOnly = false;
    }
  }
  LocalFree(descriptor);
  return dacl;
}

TEST_F(WinHostTest, FilesAreMadeNewAndPrivateWithOnlyAPlainOldFileOfOursReplaced) {
  // An old list of ours: replaced, its content gone.
  win_test::WriteFile(At("durvo1.txt"), "old line\r\n");
  std::unique_ptr<OutFile> out = host_->CreateFile("durvo1.txt");
  ASSERT_TRUE(out) << host_->ErrorText(host_->LastError());
  ASSERT_TRUE(out->Write("new\r\n") && out->Close());
  EXPECT_EQ(win_test::ReadFile(At("durvo1.txt")), "new\r\n");

  // A directory in the way, and a file with a second name: refused and
  // left as they are.
  win_test::MakeDir(At("saved.txt"));
  win_test::WriteFile(At("saved.txt\\inside"), "keep");
  EXPECT_EQ(host_->CreateFile("saved.txt"), nullptr);
  EXPECT_EQ(host_->LastError(), EEXIST);
  EXPECT_EQ(win_test::ReadFile(At("saved.txt\\inside")), "keep");
  win_test::WriteFile(At("theirs.txt"), "theirs");
  ASSERT_TRUE(CreateHardLinkW(win_test::SystemForm(At("unsaved.txt")).c_str(),
                              win_test::SystemForm(At("theirs.txt")).c_str(), nullptr));
  EXPECT_EQ(host_->CreateFile("unsaved.txt"), nullptr);
  EXPECT_EQ(host_->LastError(), EEXIST);
  EXPECT_EQ(win_test::ReadFile(At("unsaved.txt")), "theirs");
  EXPECT_EQ(win_test::ReadFile(At("theirs.txt")), "theirs");
}

TEST_F(WinHostTest, FilesAndDirectoriesMadeLetInTheUserAloneWhateverTheParentPassesOn) {
  // Wine keeps no security descriptor of a file: it shows one made up from
  // the Unix permissions.
  if (win_test::UnderWine()) GTEST_SKIP() << "Wine keeps no security descriptors";
  std::unique_ptr<OutFile> out = host_->CreateFile("durvo1.txt");
  ASSERT_TRUE(out && out->Close());
  ASSERT_TRUE(host_->MakeDirs(At("made\\below")));
  for (const char* rel : {"durvo1.txt", "made", "made\\below"}) {
    const Dacl dacl = DaclOf(At(rel));
    EXPECT_TRUE(dacl.isProtected) << rel;
    EXPECT_EQ(dacl.entries, 1) << rel;
    EXPECT_TRUE(dacl.userOnly) << rel;
  }
}

TEST_F(WinHostTest, OnAVolumeThatKeepsNoOwnersTheRunsOwnFilesAreStillReplaced) {
  // A Temp on FAT (a USB stick): no security descriptor, so no owner to
  // read. Its old lists and the lock are still the run's to replace and
  // take; on a volume that keeps owners, one that cannot be read is not.
  auto facts = [](bool acls) {
    FileFacts f;
    f.persistentAcls = [acls](void*) { return acls; };
    f.owner = [](void*, std::vector<unsigned char>&) { return false; };
    return f;
  };
  win_test::WriteFile(At("durvo1.txt"), "old\r\n");
  WinHost fat(facts(false));
  ASSERT_TRUE(fat.ChangeDir(dir_.path()));
  std::unique_ptr<OutFile> out = fat.CreateFile("durvo1.txt");
  ASSERT_TRUE(out) << fat.ErrorText(fat.LastError());
  ASSERT_TRUE(out->Write("new\r\n") && out->Close());
  EXPECT_EQ(win_test::ReadFile(At("durvo1.txt")), "new\r\n");
  EXPECT_EQ(fat.LockRun(At("durvo.lck")), LockResult::kLocked);
  // The copy takes the list: it is the user's.
  CommandResult r = fat.RunCommand(fat.CopyListsCommand(At("durvo"), "\"" + At("copied") + "\""));
  EXPECT_TRUE(r.started && r.status == 0);
  EXPECT_EQ(win_test::ReadFile(At("copied")), "new\r\n");
  // Links and directories stay refused there too.
  win_test::MakeDir(At("saved.txt"));
  EXPECT_EQ(fat.CreateFile("saved.txt"), nullptr);
  EXPECT_EQ(fat.LastError(), EEXIST);

  WinHost unknown(facts(true));
  ASSERT_TRUE(unknown.ChangeDir(dir_.path()));
  EXPECT_EQ(unknown.CreateFile("durvo1.txt"), nullptr);
  EXPECT_EQ(unknown.LastError(), EEXIST);
  EXPECT_EQ(win_test::ReadFile(At("durvo1.txt")), "new\r\n");
}

TEST_F(WinHostTest, ALinkUnderTheNameOfANewFileIsRefusedAndWhatItLeadsToUntouched) {
  win_test::MakeDir(At("elsewhere"));
  win_test::WriteFile(At("elsewhere\\keep.txt"), "keep");
  if (!DirLink(At("durvo2.txt"), "elsewhere")) DURVO_SKIP_WITHOUT("a directory link");
  EXPECT_EQ(host_->CreateFile("durvo2.txt"), nullptr);
  EXPECT_EQ(host_->LastError(), EEXIST);
  EXPECT_EQ(win_test::ReadFile(At("elsewhere\\keep.txt")), "keep");
  EXPECT_TRUE(win_test::Exists(At("durvo2.txt")));
}

TEST_F(WinHostTest, AFileBeingWrittenMayBeReadAndDeletedByACommand) {
  std::unique_ptr<OutFile> out = host_->CreateFile("unsaved.txt");
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->Write("        3 01/01/95 a.txt\r\n") && out->Flush());
  EXPECT_EQ(win_test::ReadFile(At("unsaved.txt")), "        3 01/01/95 a.txt\r\n");
  EXPECT_TRUE(DeleteFileW(win_test::SystemForm(At("unsaved.txt")).c_str()))
      << "sharing: " << GetLastError();
  // The run goes on writing to it without a failure.
  EXPECT_TRUE(out->Write("1 modified files unsaved.\r\n"));
  EXPECT_TRUE(out->Close());
  EXPECT_FALSE(win_test::Exists(At("unsaved.txt")));
}

TEST_F(WinHostTest, OneRunAtATimeHoldsTheTempLock) {
  EXPECT_EQ(host_->LockRun(At("durvo.lck")), LockResult::kLocked);
  EXPECT_TRUE(win_test::Exists(At("durvo.lck")));
  // Asked again by the run that holds it (another cycle's Temp that is the
  // same directory), it is held; another run's try, on a handle of its
  // own, is refused.
  EXPECT_EQ(host_->LockRun(At("durvo.lck")), LockResult::kLocked);
  HANDLE other =
      CreateFileW(win_test::SystemForm(At("durvo.lck")).c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  OVERLAPPED at{};
  EXPECT_FALSE(
      LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));
  CloseHandle(other);
  // Held, it cannot be removed and made again.
  EXPECT_FALSE(DeleteFileW(win_test::SystemForm(At("durvo.lck")).c_str()));
  win_test::MakeDir(At("dir.lck"));
  EXPECT_EQ(host_->LockRun(At("dir.lck")), LockResult::kRefused);
}

TEST_F(WinHostTest, MakeDirsMakesThePrivateDefaultTempWithItsParents) {
  const std::string local = At("my local");
  ASSERT_TRUE(SetEnvironmentVariableW(L"LOCALAPPDATA", win_test::Wide(local).c_str()));
  WinHost fresh;  // reads the environment anew
  const std::string temp = fresh.DefaultTemp();
  SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr);
  EXPECT_EQ(temp, local + "\\durvo");
  EXPECT_FALSE(win_test::Exists(temp));
  ASSERT_TRUE(fresh.MakeDirs(temp)) << fresh.ErrorText(fresh.LastError());
  EXPECT_TRUE(win_test::Attributes(temp) & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(fresh.MakeDirs(temp));  // there already
  win_test::WriteFile(At("plain"), "");
  EXPECT_FALSE(fresh.MakeDirs(At("plain")));
}

TEST_F(WinHostTest, EnvironmentValuesAreUtf8AndUnsetOnesNull) {
  SetEnvironmentVariableW(L"DURVO_TEST_VALUE", L"C:\\Profils\\r\u00e9pertoire\\durvo.ini");
  SetEnvironmentVariableW(L"DURVO_TEST_EMPTY", L"");
  SetEnvironmentVariableW(L"DURVO_TEST_UNSET", nullptr);
  WinHost fresh;
  const char* value = fresh.GetEnv("DURVO_TEST_VALUE");
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "C:\\Profils\\r\xc3\xa9pertoire\\durvo.ini");
  const char* empty = fresh.GetEnv("DURVO_TEST_EMPTY");
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  EXPECT_EQ(fresh.GetEnv("DURVO_TEST_UNSET"), nullptr);
  SetEnvironmentVariableW(L"DURVO_TEST_VALUE", nullptr);
  SetEnvironmentVariableW(L"DURVO_TEST_EMPTY", nullptr);
}

TEST_F(WinHostTest, CommandsRunInTheWalksDirectoryThroughCmdWithTheirStatus) {
  win_test::MakeDir(At("my tools"));
  win_test::WriteFile(At("my tools\\x.cmd"), "@echo %~1> \"%~2\"\r\n@exit /b 4\r\n");
  win_test::MakeDir(At("work"));
  ASSERT_TRUE(host_->ChangeDir("work"));
  struct Case {
    std::string command;
    bool signaled;
    int status;
  };
  const Case cases[] = {
      {"exit 7", false, 7},
      {"cd > here.txt", false, 0},
      // Quotes at both ends of the command and inside it: all kept.
      {"\"" + At("my tools\\x.cmd") + "\" \"a b\" \"" + At("said.txt") + "\" & exit 3", false, 3},
      {"\"" + At("my tools\\x.cmd") + "\" \"a b\" \"" + At("said.txt") + "\"", false, 4},
      // The code of a process that Ctrl+C ended.
      {"exit -1073741510", true, SIGINT},
  };
  for (const Case& c : cases) {
    CommandResult r = host_->RunCommand(c.command);
    EXPECT_TRUE(r.started) << c.command;
    EXPECT_EQ(r.signaled, c.signaled) << c.command;
    EXPECT_EQ(r.status, c.status) << c.command;
  }
  EXPECT_EQ(win_test::ReadFile(At("work\\here.txt")), At("work") + "\r\n");
  EXPECT_EQ(win_test::ReadFile(At("said.txt")), "a b\r\n");
}

// A directory `levels` deep below `base`, each name `name`.
std::string DeepDir(const std::string& base, const std::string& name, int levels) {
  std::string path = base;
  for (int i = 0; i < levels; ++i) {
    path += "\\" + name;
    win_test::MakeDir(path);
  }
  return path;
}

TEST_F(WinHostTest, CommandsStartInTheWalksDirectoryPastThePlainPathLimitByItsShortForm) {
  wchar_t before[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, before);
  // Long names whose short forms fit: some 350 characters, 100 or so short.
  const std::string deep = DeepDir(dir_.path(), std::string(50, 'n'), 6);
  ASSERT_GT(deep.size(), CommandDir::kMaxLength);
  ASSERT_TRUE(host_->ChangeDir(deep));
  CommandResult r = host_->RunCommand("echo here> here.txt");
  EXPECT_TRUE(r.started && r.status == 0) << host_->ErrorText(host_->LastError());
  EXPECT_EQ(win_test::ReadFile(deep + "\\here.txt"), "here\r\n");

  // Short names that do not shorten it enough: no command starts there, in
  // any other directory least of all.
  const std::string deeper = DeepDir(dir_.path(), "level-abcdef", 30);
  ASSERT_TRUE(host_->ChangeDir(deeper));
  CommandDir fits(deeper);
  if (fits.ok()) GTEST_SKIP() << "this system starts commands in long paths";
  EXPECT_EQ(fits.error(), ENAMETOOLONG);
  EXPECT_NE(fits.why().find(std::to_string(deeper.size()) + " characters"), std::string::npos)
      << fits.why();
  r = host_->RunCommand("echo here> here.txt");
  EXPECT_FALSE(r.started);
  EXPECT_EQ(host_->LastError(), ENAMETOOLONG);
  EXPECT_FALSE(win_test::Exists(deeper + "\\here.txt"));
  // The program's own current directory is never changed for a command.
  wchar_t after[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, after);
  EXPECT_EQ(std::wstring(after), std::wstring(before));
}

TEST_F(WinHostTest, ACommandInheritsTheStandardStreamsAndNoOtherHandle) {
  // An inheritable pipe: while the command runs, its write end stays open
  // after this program closed its own only if the command got it too.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
  bool writerLeft = true;
  DWORD peekError = 0;
  std::thread check([&] {
    Sleep(700);  // the command waits some two seconds
    CloseHandle(writeEnd);
    DWORD available = 0;
    writerLeft = PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) != 0;
    peekError = GetLastError();
  });
  CommandResult r = host_->RunCommand("ping -n 3 127.0.0.1 >nul");
  check.join();
  EXPECT_TRUE(r.started && r.status == 0);
  EXPECT_FALSE(writerLeft) << "the command holds the pipe";
  EXPECT_EQ(peekError, static_cast<DWORD>(ERROR_BROKEN_PIPE));
  CloseHandle(readEnd);
}

TEST_F(WinHostTest, TheInterpreterIsNeverTakenFromTheDirectoryBeingSaved) {
  // A planted cmd.exe here would fail to start at all: it is no program.
  win_test::WriteFile(At("cmd.exe"), "not a program");
  wchar_t saved[MAX_PATH] = L"";
  const bool had = GetEnvironmentVariableW(L"COMSPEC", saved, MAX_PATH) > 0;
  const char* comspecs[] = {"cmd.exe", "cmd", nullptr};
  for (const char* comspec : comspecs) {
    SetEnvironmentVariableW(L"COMSPEC", comspec ? win_test::Wide(comspec).c_str() : nullptr);
    WinHost fresh;
    ASSERT_TRUE(fresh.ChangeDir(dir_.path()));
    CommandResult r = fresh.RunCommand("exit 5");
    EXPECT_TRUE(r.started) << (comspec ? comspec : "no COMSPEC");
    EXPECT_EQ(r.status, 5) << (comspec ? comspec : "no COMSPEC");
  }
  SetEnvironmentVariableW(L"COMSPEC", had ? saved : nullptr);
}

TEST_F(WinHostTest, TheFixedCommandsTakeTheUsersOwnListsOnABaseWithBlanksAndSyntax) {
  // A Temp directory whose name cmd would otherwise cut up or act on, next
  // to one named after the first word of it.
  const std::string temp = At("my & temp;x");
  win_test::MakeDir(temp);
  win_test::MakeDir(At("my"));
  win_test::WriteFile(At("my\\keep.txt"), "keep");
  // The cycle's lists, one left over from an earlier run, and a file of the
  // user's own that the wildcard takes but is no list: it is neither copied
  // nor deleted.
  for (int n = 1; n <= 300; ++n) {
    win_test::WriteFile(temp + "\\durvo" + std::to_string(n) + ".txt", std::to_string(n));
  }
  win_test::WriteFile(temp + "\\durvo307.txt", "left over");
  win_test::WriteFile(temp + "\\DURVO-old.TXT", "old");
  // What is not the user's own list: a file with a second name elsewhere
  // (as another user's file would be, it is not the run's to take), a
  // directory, a file the wildcard does not take.
  win_test::WriteFile(At("theirs.txt"), "theirs");
  ASSERT_TRUE(CreateHardLinkW(win_test::SystemForm(temp + "\\durvo301.txt").c_str(),
                              win_test::SystemForm(At("theirs.txt")).c_str(), nullptr));
  win_test::MakeDir(temp + "\\durvo302.txt");
  win_test::WriteFile(temp + "\\other.txt", "other");
  const std::string dest = At("saved lists");
  win_test::MakeDir(dest);
  win_test::WriteFile(dest + "\\durvo1.txt", "older copy");
  const std::string base = temp + "\\durvo";

  const std::string copy = host_->CopyListsCommand(base, "\"" + dest + "\"");
  // However many lists there are, the command stays short: a loop over
  // each run of numbers.
  EXPECT_LT(copy.size(), 3 * (base.size() + dest.size() + 60)) << copy;
  CommandResult r = host_->RunCommand(copy);
  EXPECT_TRUE(r.started && r.status == 0) << copy;
  std::vector<std::string> copied = win_test::Names(dest);
  EXPECT_EQ(copied.size(), 301u);
  EXPECT_EQ(win_test::ReadFile(dest + "\\durvo1.txt"), "1");
  EXPECT_EQ(win_test::ReadFile(dest + "\\durvo300.txt"), "300");
  EXPECT_EQ(win_test::ReadFile(dest + "\\durvo307.txt"), "left over");
  EXPECT_FALSE(win_test::Exists(dest + "\\DURVO-old.TXT"));
  EXPECT_FALSE(win_test::Exists(dest + "\\durvo301.txt"));

  r = host_->RunCommand(host_->DeleteListsCommand(base));
  EXPECT_TRUE(r.started && r.status == 0);
  EXPECT_EQ(win_test::Names(temp), (std::vector<std::string>{"DURVO-old.TXT", "durvo301.txt",
                                                             "durvo302.txt", "other.txt"}));
  EXPECT_EQ(win_test::ReadFile(temp + "\\DURVO-old.TXT"), "old");
  EXPECT_EQ(win_test::ReadFile(At("theirs.txt")), "theirs");
  EXPECT_EQ(win_test::ReadFile(At("my\\keep.txt")), "keep");

  // With no list of the user's at all there is nothing to copy, which
  // fails, and nothing to delete, which does not.
  r = host_->RunCommand(host_->CopyListsCommand(base, "\"" + dest + "\""));
  EXPECT_TRUE(r.started && r.status != 0);
  r = host_->RunCommand(host_->DeleteListsCommand(base));
  EXPECT_TRUE(r.started && r.status == 0);
}

// Runs `command` with its standard error in the new file `path`.
CommandResult RunWithErrorsTo(WinHost& host, const std::string& command, const std::string& path) {
  HANDLE file = CreateFileW(win_test::SystemForm(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                            nullptr, CREATE_ALWAYS, 0, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE) << path;
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_ERROR_HANDLE, file);
  const CommandResult r = host.RunCommand(command);
  SetStdHandle(STD_ERROR_HANDLE, err);
  CloseHandle(file);
  return r;
}

// copy reads its arguments as cmd parts them: a destination read as no
// path, as a switch or as several would copy into the current directory,
// onto the first list or nowhere at all; it is refused and told instead.
TEST_F(WinHostTest, TheCopyOfTheListsTakesOnlyADestinationCopyReadsAsOnePath) {
  const std::string temp = At("temp");
  win_test::MakeDir(temp);
  win_test::WriteFile(temp + "\\durvo1.txt", "1");
  const std::string base = temp + "\\durvo";
  for (const char* dir : {"saved", "other", "a+b", "saved lists"}) win_test::MakeDir(At(dir));
  const std::vector<std::string> top = win_test::Names(dir_.path());
  struct Case {
    std::string destination;
    std::string copiedTo;  // empty: refused, and told so
    std::string shown;
  };
  const std::string saved = At("saved");
  const Case cases[] = {
      {"saved", "saved", ""},
      {"\"" + saved + "\\\"", "saved", ""},
      {"\"" + At("a+b") + "\"", "a+b", ""},
      {"\"" + At("saved lists") + "\"", "saved lists", ""},
      {"\"\"", "", ""},
      {"\" \"", "", " "},
      {"/b", "", "/b"},
      {"\"" + saved + "\"+\"" + At("other") + "\"", "", saved + " " + At("other")},
      {"\"" + saved + "\" \"" + At("other") + "\"", "", saved + " " + At("other")},
      {"saved lists", "", "saved lists"},
      {"saved,other", "", "saved other"},
      {"\"" + saved, "", saved},
      {"saved)", "", "saved)"},
  };
  for (const Case& c : cases) {
    const std::string copy = host_->CopyListsCommand(base, c.destination);
    const CommandResult r = RunWithErrorsTo(*host_, copy, At("err.txt"));
    const std::string told = win_test::ReadFile(At("err.txt"));
    win_test::RemoveTree(At("err.txt"));
    EXPECT_EQ(win_test::Names(dir_.path()), top) << c.destination;
    for (const char* dir : {"saved", "other", "a+b", "saved lists"}) {
      const bool copied = win_test::Exists(At(dir) + "\\durvo1.txt");
      EXPECT_EQ(copied, c.copiedTo == dir) << c.destination << " to " << dir;
      if (copied) win_test::RemoveTree(At(dir) + "\\durvo1.txt");
    }
    if (c.copiedTo.empty()) {
      EXPECT_TRUE(r.started && r.status == 1) << c.destination << ": " << copy;
      EXPECT_EQ(told, "not one destination: " + c.shown + "\r\n") << c.destination;
    } else {
      EXPECT_TRUE(r.started && r.status == 0) << c.destination << ": " << copy;
      EXPECT_EQ(told, "") << c.destination;
    }
  }
}

// With no list of the user's to copy, the copy fails and says so on
// standard error alone, whatever the base's name holds.
TEST_F(WinHostTest, TheCopyOfNoListsFailsAndSaysSoOnStandardError) {
  for (const char* name : {"none", "a & (b)"}) {
    const std::string temp = At(name);
    win_test::MakeDir(temp);
    win_test::MakeDir(At("saved"));
    const std::string copy = host_->CopyListsCommand(temp + "\\durvo", "saved");
    HANDLE out = CreateFileW(win_test::SystemForm(At("out.txt")).c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    HANDLE stdOut = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, out);
    const CommandResult r = RunWithErrorsTo(*host_, copy, At("err.txt"));
    SetStdHandle(STD_OUTPUT_HANDLE, stdOut);
    CloseHandle(out);
    EXPECT_TRUE(r.started && r.status == 1) << copy;
    EXPECT_EQ(win_test::ReadFile(At("err.txt")),
              "No list file of this user's matches \"" + temp + "\\durvo*.txt\"\r\n")
        << copy;
    EXPECT_EQ(win_test::ReadFile(At("out.txt")), "") << copy;
    EXPECT_EQ(win_test::Names(At("saved")), std::vector<std::string>{}) << copy;
  }
}

TEST_F(WinHostTest, LeftoverListsOfTheUsersOwnAreRemovedAndNothingElse) {
  const std::string temp = At("temp");
  win_test::MakeDir(temp);
  // Lists a killed run left: removed.
  for (const char* name : {"durvo1.txt", "durvo12.txt"})
    win_test::WriteFile(temp + "\\" + name, "");
  // Names the test does not take, and what is no plain file of the
  // user's own under a name it takes: a directory, a file with a second
  // name elsewhere, a link.
  for (const char* name : {"durvo-notes.txt", "durvo.lck", "unsaved.txt", "durvo2.arc"}) {
    win_test::WriteFile(temp + "\\" + name, "keep");
  }
  win_test::MakeDir(temp + "\\durvo3.txt");
  win_test::WriteFile(At("theirs.txt"), "theirs");
  ASSERT_TRUE(CreateHardLinkW(win_test::SystemForm(temp + "\\durvo4.txt").c_str(),
                              win_test::SystemForm(At("theirs.txt")).c_str(), nullptr));
  win_test::MakeDir(At("elsewhere"));
  win_test::WriteFile(At("elsewhere\\inside.txt"), "inside");
  const bool linked = DirLink(temp + "\\durvo5.txt", "..\\elsewhere");
  auto numbered = [](std::string_view name) {
    const size_t digits = name.size() - std::string_view("durvo.txt").size();
    return name.size() > 9 && name.substr(0, 5) == "durvo" &&
           name.substr(name.size() - 4) == ".txt" &&
           name.substr(5, digits).find_first_not_of("0123456789") == std::string_view::npos;
  };
  std::vector<std::string> kept = {"durvo-notes.txt", "durvo.lck",  "durvo2.arc",
                                   "durvo3.txt",      "durvo4.txt", "unsaved.txt"};
  if (linked) kept.push_back("durvo5.txt");
  kept = win_test::Sorted(kept);

  // Where the owner cannot be told, nothing is the user's to remove.
  FileFacts unknownOwner;
  unknownOwner.persistentAcls = [](void*) { return true; };
  unknownOwner.owner = [](void*, std::vector<unsigned char>&) { return false; };
  WinHost unknown(unknownOwner);
  ASSERT_TRUE(unknown.ChangeDir(dir_.path()));
  unknown.RemoveOwnFiles("temp\\", numbered);
  EXPECT_EQ(win_test::Names(temp).size(), kept.size() + 2);

  host_->RemoveOwnFiles("temp\\", numbered);
  EXPECT_EQ(win_test::Names(temp), kept);
  EXPECT_EQ(win_test::ReadFile(At("theirs.txt")), "theirs");
  EXPECT_EQ(win_test::ReadFile(At("elsewhere\\inside.txt")), "inside");
  // Named by a whole path, with its separator or without.
  win_test::WriteFile(temp + "\\durvo6.txt", "");
  host_->RemoveOwnFiles(temp, numbered);
  EXPECT_EQ(win_test::Names(temp), kept);
}

// The spill of `path`, a file of the current directory `dir`, as the walk
// saw it now.
std::string SpillOf(const std::string& dir, const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  EXPECT_TRUE(GetFileAttributesExW(win_test::SystemForm(dir + "\\" + path).c_str(),
                                   GetFileExInfoStandard, &data));
  const int64_t modified =
      static_cast<int64_t>(static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 |
                           data.ftLastWriteTime.dwLowDateTime);
  return dir + "\r\n" + std::to_string(data.nFileSizeLow) + " " + std::to_string(modified) + " " +
         path + "\r\n";
}

// Whether the file system here clears the archive attribute when asked
// (Wine's does not).
bool ClearsArchive(const std::string& probe) {
  win_test::WriteFile(probe, "");
  win_test::SetAttributes(probe, FILE_ATTRIBUTE_NORMAL);
  const bool clears = (win_test::Attributes(probe) & FILE_ATTRIBUTE_ARCHIVE) == 0;
  win_test::RemoveTree(probe);
  return clears;
}

TEST_F(WinHostTest, ASpillIsReadOnlyWhenItIsAPlainFileOfTheUsersOwn) {
  const bool clears = ClearsArchive(At("probe.txt"));
  win_test::WriteFile(At("f.txt"), "f");
  win_test::SetAttributes(At("f.txt"), FILE_ATTRIBUTE_ARCHIVE);
  const std::string spill = SpillOf(dir_.path(), "f.txt");
  win_test::WriteFile(At("durvo1.arc"), spill);
  // Another name of a file elsewhere: whoever may write that says which
  // files were saved.
  win_test::WriteFile(At("theirs.arc"), spill);
  ASSERT_TRUE(CreateHardLinkW(win_test::SystemForm(At("durvo2.arc")).c_str(),
                              win_test::SystemForm(At("theirs.arc")).c_str(), nullptr));
  FileFacts unknownOwner;
  unknownOwner.persistentAcls = [](void*) { return true; };
  unknownOwner.owner = [](void*, std::vector<unsigned char>&) { return false; };
  WinHost unknown(unknownOwner);
  ASSERT_TRUE(unknown.ChangeDir(dir_.path()));

  struct Case {
    const char* what;
    WinHost* host;
    const char* spill;
    bool refused;
  };
  const Case cases[] = {
      {"a second name", host_.get(), "durvo2.arc", true},
      {"an owner that cannot be told", &unknown, "durvo1.arc", true},
      {"the user's own", host_.get(), "durvo1.arc", false},
  };
  for (const Case& c : cases) {
    c.host->RecordArchived({At(c.spill)});
    const std::vector<HostNotice> notices = c.host->TakeArchiveNotices();
    if (!c.refused) {
      EXPECT_TRUE(notices.empty()) << c.what << ": " << notices[0].what;
      if (clears) {
        EXPECT_EQ(win_test::Attributes(At("f.txt")) & FILE_ATTRIBUTE_ARCHIVE, 0u);
      }
      continue;
    }
    ASSERT_EQ(notices.size(), 1u) << c.what;
    EXPECT_EQ(notices[0].subject, At(c.spill)) << c.what;
    EXPECT_EQ(notices[0].what, "not a regular file of the user; nothing cleared") << c.what;
    EXPECT_NE(win_test::Attributes(At("f.txt")) & FILE_ATTRIBUTE_ARCHIVE, 0u) << c.what;
  }
}

// Another program's lock on the bytes of `path` from `from` on, held until
// the handle is closed; null when it cannot be taken.
HANDLE LockFrom(const std::string& path, uint32_t from) {
  HANDLE h = CreateFileW(win_test::SystemForm(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  OVERLAPPED at{};
  at.Offset = from;
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1u << 30, 0, &at)) {
    CloseHandle(h);
    return nullptr;
  }
  return h;
}

TEST_F(WinHostTest, ASpillWhosePathHasNoSystemFormIsTold) {
  const std::string unnamed = At("durvo\xff.arc");
  host_->RecordArchived({unnamed});
  const std::vector<HostNotice> notices = host_->TakeArchiveNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].subject, unnamed);
  EXPECT_EQ(notices[0].what, host_->ErrorText(EILSEQ) + "; nothing cleared");
}

// Reads made to fail by another program's lock on the bytes they want
// (Wine's locks keep no read off).
TEST_F(WinHostTest, ASpillThatCannotBeReadToItsEndIsTold) {
  win_test::WriteFile(At("f.txt"), "f");
  const std::string line = SpillOf(dir_.path(), "f.txt").substr(dir_.path().size() + 2);
  std::string longer = dir_.path() + "\r\n";
  // Past the first piece the spill's reader takes.
  while (longer.size() < 100 * 1024) longer += line;
  win_test::WriteFile(At("durvo1.arc"), dir_.path() + "\r\n" + line);
  win_test::WriteFile(At("durvo2.arc"), longer);
  {
    HANDLE lock = LockFrom(At("durvo1.arc"), 0);
    ASSERT_NE(lock, nullptr);
    char byte = 0;
    WinSpillSource probe(win_test::SystemForm(At("durvo1.arc")), WinUser());
    const bool kept = probe.IsOpen() && probe.Read(&byte, 1) == 0;
    CloseHandle(lock);
    if (!kept) GTEST_SKIP() << "a lock here keeps no other handle from reading";
  }
  struct Case {
    const char* spill;
    uint32_t lockedFrom;
    const char* told;
  };
  const Case cases[] = {
      {"durvo1.arc", 0, "; nothing cleared"},
      {"durvo2.arc", 80 * 1024, "; the files after it not cleared"},
  };
  for (const Case& c : cases) {
    HANDLE lock = LockFrom(At(c.spill), c.lockedFrom);
    ASSERT_NE(lock, nullptr) << c.spill;
    host_->RecordArchived({At(c.spill)});
    CloseHandle(lock);
    const std::vector<HostNotice> notices = host_->TakeArchiveNotices();
    ASSERT_EQ(notices.size(), 1u) << c.spill;
    EXPECT_EQ(notices[0].subject, At(c.spill));
    EXPECT_EQ(notices[0].what, host_->ErrorText(EACCES) + c.told);
  }
}

TEST_F(WinHostTest, ACopyOfAListThatFailsFailsTheCopyWhateverCopiesComeAfterIt) {
  // Lists 1, 2 and 5: two loops. The copy of one of them cannot replace its
  // older copy, which another program holds open; the others are made all
  // the same.
  const std::string temp = At("temp");
  win_test::MakeDir(temp);
  const int numbers[] = {1, 2, 5};
  for (int n : numbers) {
    win_test::WriteFile(temp + "\\durvo" + std::to_string(n) + ".txt", std::to_string(n));
  }
  const std::string base = temp + "\\durvo";
  for (int held : numbers) {
    const std::string dest = At("saved" + std::to_string(held));
    win_test::MakeDir(dest);
    const std::string heldCopy = dest + "\\durvo" + std::to_string(held) + ".txt";
    win_test::WriteFile(heldCopy, "older copy");
    HANDLE h = CreateFileW(win_test::SystemForm(heldCopy).c_str(), GENERIC_READ, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << heldCopy;
    const std::string copy = host_->CopyListsCommand(base, "\"" + dest + "\"");
    CommandResult r = host_->RunCommand(copy);
    CloseHandle(h);
    EXPECT_TRUE(r.started) << copy;
    EXPECT_NE(r.status, 0) << "list " << held << " not copied: " << copy;
    EXPECT_EQ(win_test::ReadFile(heldCopy), "older copy");
    for (int n : numbers) {
      if (n == held) continue;
      EXPECT_EQ(win_test::ReadFile(dest + "\\durvo" + std::to_string(n) + ".txt"),
                std::to_string(n))
          << "list " << n << " with " << held << " held";
    }
  }
  // Every copy made: the flag of a failure is the command's own, whatever
  // the environment it inherits holds.
  SetEnvironmentVariableW(L"durvo_failed", L"1");
  CommandResult r = host_->RunCommand(host_->CopyListsCommand(base, "\"" + At("saved1") + "\""));
  SetEnvironmentVariableW(L"durvo_failed", nullptr);
  EXPECT_TRUE(r.started && r.status == 0) << r.status;
  EXPECT_EQ(win_test::ReadFile(At("saved1\\durvo1.txt")), "1");
}

}  // namespace
