// The POSIX host on real temporary directories. The tests run as root, so
// cases that need a permission to be refused are not made here.
#include "run/host/posix_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "run/host/posix_process.h"
#include "run/host/whole_text.h"
#include "tests/engine_fixture.h"
#include "tests/skip.h"

namespace fs = std::filesystem;
using namespace std::literals;

namespace {

void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << content;
  chmod(path.c_str(), mode);
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return mktime(&t);
}

void SetModified(const std::string& path, time_t when) {
  struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

constexpr uint16_t Packed(int year, int month, int day) {
  return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}

// Each test runs in its own fresh directory under /tmp, which is also the
// current directory while it runs.
class PosixHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/durvo-host-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // The entries by name; their names stay in a listing kept to the end of
  // the test.
  std::map<std::string, DirEntry> Listing() {
    DirListing& listing = *listings_.emplace_back(std::make_unique<DirListing>());
    EXPECT_TRUE(host_.ReadDir(listing));
    std::map<std::string, DirEntry> byName;
    for (size_t i = 0; i < listing.size(); ++i) {
      const std::string name(listing[i].name);
      EXPECT_EQ(byName.count(name), 0u) << name;
      byName[name] = listing[i];
    }
    return byName;
  }

  PosixHost host_;
  std::string dir_;
  fs::path old_;
  std::vector<std::unique_ptr<DirListing>> listings_;
};

// ---- Directory entries ----

TEST_F(PosixHostTest, PosixReadDirMapsTypesAndPermissionsToAttributes) {
  WriteFile("plain", "hello world");
  WriteFile("locked", "x", 0444);
  WriteFile("groupw", "x", 0460);  // a write bit other than the owner's
  WriteFile("otherw", "x", 0402);
  WriteFile(".dot", "abc");
  WriteFile("MiXed.Txt", "");
  fs::create_directory("sub");
  fs::create_directory("rodir");
  chmod("rodir", 0555);
  fs::create_directory(".hdir");
  ASSERT_EQ(mkfifo("fifo", 0644), 0);
  ASSERT_EQ(symlink("nowhere", "dead"), 0);
  ASSERT_EQ(symlink("sub", "dirlink"), 0);
  ASSERT_EQ(symlink("plain", "filelink"), 0);
  ASSERT_EQ(symlink("locked", "rolink"), 0);

  // A link is an entry of its own, whatever it leads to: never a directory,
  // never system, modified, with its own size (the length of what it
  // holds) and its own mode, which has every write bit.
  struct Case {
    const char* name;
    uint8_t attrib;
    int64_t size;
  };
  const Case cases[] = {
      {".", 0x10, 0},      {"..", 0x10, 0},      {"plain", 0x20, 11},   {"locked", 0x21, 1},
      {"groupw", 0x20, 1}, {"otherw", 0x20, 1},  {".dot", 0x22, 3},     {"MiXed.Txt", 0x20, 0},
      {"sub", 0x10, 0},    {"rodir", 0x11, 0},   {".hdir", 0x12, 0},    {"fifo", 0x04, 0},
      {"dead", 0x20, 7},   {"dirlink", 0x20, 3}, {"filelink", 0x20, 5}, {"rolink", 0x20, 6},
  };
  std::map<std::string, DirEntry> entries = Listing();
  EXPECT_EQ(entries.size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = entries.find(c.name);
    ASSERT_NE(found, entries.end());
    EXPECT_EQ(found->second.attrib, c.attrib);
    EXPECT_EQ(found->second.size, c.size);
    EXPECT_EQ(found->second.attribSource, AttribSource::kDerived);
  }
  EXPECT_EQ(entries.at("MiXed.Txt").UpperName(), "MIXED.TXT");
  EXPECT_EQ(entries.at(".dot").UpperName(), ".DOT");
}

TEST_F(PosixHostTest, PosixReadDirKeepsDirectoryOrderAndReusesTheListing) {
  for (const char* name : {"zeta", "alpha", "Mid", "beta", "0", "omega"}) WriteFile(name, "");
  fs::create_directory("small");
  WriteFile("small/only", "");

  std::vector<std::string> expected;
  DIR* d = opendir(".");
  ASSERT_NE(d, nullptr);
  while (struct dirent* e = readdir(d)) expected.push_back(e->d_name);
  closedir(d);

  DirListing listing;
  int before = OpenDescriptors();
  ASSERT_TRUE(host_.ReadDir(listing));
  std::vector<std::string> got;
  for (size_t i = 0; i < listing.size(); ++i) got.emplace_back(listing[i].name);
  EXPECT_EQ(got, expected);

  // The second read starts afresh in the same slots.
  ASSERT_TRUE(host_.ChangeDir("small"));
  ASSERT_TRUE(host_.ReadDir(listing));
  std::vector<std::string> names;
  for (size_t i = 0; i < listing.size(); ++i) names.emplace_back(listing[i].UpperName());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "ONLY"}));
  // Both reads are over: no directory is left open.
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(PosixHostTest, PosixReadDirPacksLocalDatesClampedToTheFatRange) {
  struct Case {
    const char* name;
    time_t when;
    uint16_t date;
    uint16_t time;
  };
  const Case cases[] = {
      {"epoch", 0, Packed(1980, 1, 1), 0},
      {"before", LocalTime(1979, 12, 31, 23, 59, 59), Packed(1980, 1, 1), 0},
      {"first", LocalTime(1980, 1, 1, 0, 0, 0), Packed(1980, 1, 1), 0},
      {"summer", LocalTime(2021, 6, 15, 13, 45, 31), Packed(2021, 6, 15), 13 << 11 | 45 << 5 | 15},
      {"same", LocalTime(2021, 6, 15, 13, 45, 31), Packed(2021, 6, 15), 13 << 11 | 45 << 5 | 15},
      {"leap", LocalTime(2000, 2, 29, 8, 0, 2), Packed(2000, 2, 29), 8 << 11 | 1},
      {"last", LocalTime(2107, 12, 31, 12, 0, 0), Packed(2107, 12, 31), 12 << 11},
      {"after", LocalTime(2108, 1, 1, 0, 0, 0), Packed(2107, 12, 31), 23 << 11 | 59 << 5 | 29},
      {"far", LocalTime(2200, 7, 1, 0, 0, 0), Packed(2107, 12, 31), 23 << 11 | 59 << 5 | 29},
  };
  for (const Case& c : cases) {
    WriteFile(c.name, "");
    SetModified(c.name, c.when);
  }
  // A link's date is its own, not its target's.
  WriteFile("target", "");
  SetModified("target", LocalTime(1999, 3, 4, 5, 6, 8));
  ASSERT_EQ(symlink("target", "link"), 0);
  const struct timespec linkTimes[2] = {{0, UTIME_OMIT}, {LocalTime(2003, 5, 6, 7, 8, 10), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, "link", linkTimes, AT_SYMLINK_NOFOLLOW), 0);

  std::map<std::string, DirEntry> entries = Listing();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(entries.at(c.name).date, c.date);
    EXPECT_EQ(entries.at(c.name).time, c.time);
  }
  EXPECT_EQ(entries.at("link").date, Packed(2003, 5, 6));
}

TEST_F(PosixHostTest, PosixReadDirReportsLargeSizes) {
  int fd = open("big", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, int64_t{5} << 32), 0);  // sparse, 20 GiB
  close(fd);
  EXPECT_EQ(Listing()["big"].size, int64_t{5} << 32);
}

// ---- Stored DOS attributes ----

bool HaveCommand(const char* check) {
  return std::system(check) == 0;
}

TEST_F(PosixHostTest, PosixReadDirTakesStoredTextAttributes) {
  if (!HaveCommand("command -v setfattr >/dev/null 2>&1")) DURVO_SKIP_WITHOUT("no setfattr");
  WriteFile("probe", "");
  if (std::system("setfattr -n user.DOSATTRIB -v '\"0x20\"' probe 2>/dev/null") != 0)
    DURVO_SKIP_WITHOUT("no user extended attributes here");

  struct Case {
    const char* name;
    const char* value;  // as setfattr takes it: "quoted text" or 0x-hex bytes
    bool directory;
    mode_t mode;
    uint8_t attrib;
  };
  const Case cases[] = {
      {"ro_arch", "'\"0x21\"'", false, 0644, 0x21},
      {"cleared", "'\"0x0\"'", false, 0644, 0x00},  // archive comes only from the value
      {"hidden", "'\"0x2\"'", false, 0644, 0x02},
      {".shown", "'\"0x20\"'", false, 0644, 0x20},  // the value decides, not the dot
      {"system", "'\"0x4\"'", false, 0644, 0x04},
      {"notdir", "'\"0x10\"'", false, 0644, 0x00},  // never a directory by its value
      {"novol", "'\"0x8\"'", false, 0644, 0x00},
      {"perm_ro", "'\"0x20\"'", false, 0444, 0x21},  // permissions still count
      {"withnul", "0x30783600", false, 0644, 0x06},  // "0x6" and a NUL, as Wine writes it
      {"garbage", "'\"junk\"'", false, 0644, 0x20},  // not a value: as if none
      {".garbage", "'\"0xz\"'", false, 0644, 0x22},
      {"adir", "'\"0x32\"'", true, 0755, 0x32},
  };
  for (const Case& c : cases) {
    if (c.directory)
      fs::create_directory(c.name);
    else
      WriteFile(c.name, "x", 0644);
    std::string command = "setfattr -n user.DOSATTRIB -v "s + c.value + " '" + c.name + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    chmod(c.name, c.mode);
  }
  std::map<std::string, DirEntry> entries = Listing();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(entries.at(c.name).attrib, c.attrib);
    // A value in neither form counts as none: the bits are derived.
    const bool stored = std::string(c.name).find("garbage") == std::string::npos;
    EXPECT_EQ(entries.at(c.name).attribSource,
              stored ? AttribSource::kStored : AttribSource::kDerived);
  }
}

TEST_F(PosixHostTest, PosixReadDirTakesSambaBinaryAttributes) {
  if (std::system("/usr/bin/python3 -c 'from samba.ndr import ndr_pack; "
                  "from samba.dcerpc import xattr' 2>/dev/null") != 0)
    DURVO_SKIP_WITHOUT("no python3-samba");
  WriteFile("probe", "");
  if (std::system("/usr/bin/python3 -c 'import os; os.setxattr(\"probe\", "
                  "\"user.DOSATTRIB\", b\"0x20\")' 2>/dev/null") != 0)
    DURVO_SKIP_WITHOUT("no user extended attributes here");

  // name, version, attribute, valid flags
  const char* script = R"(
import os
from samba.ndr import ndr_pack
from samba.dcerpc import xattr
for name, version, attrib, flags in (
        ("v4", 4, 0x23, 0x1), ("v5", 5, 0x21, 0x1 | 0x2),
        ("v4invalid", 4, 0x23, 0x2), ("v5invalid", 5, 0x23, 0x0),
        ("v3", 3, 0x04, 0x1), ("v1", 1, 0x01, 0)):
    info = {1: xattr.DosInfo1, 3: xattr.DosInfo3, 4: xattr.DosInfo4, 5: xattr.DosInfo5}[version]()
    info.attrib = attrib
    if version != 1:
        info.valid_flags = flags
    value = xattr.DOSATTRIB()
    value.version = version
    value.info = info
    if version < 4:
        value.attrib_hex = "0x%x" % attrib
    open(name, "w").close()
    os.setxattr(name, "user.DOSATTRIB", ndr_pack(value))
)";
  std::ofstream("write.py") << script;
  ASSERT_EQ(std::system("/usr/bin/python3 write.py"), 0);

  std::map<std::string, DirEntry> entries = Listing();
  EXPECT_EQ(entries.at("v4").attrib, 0x23);
  EXPECT_EQ(entries.at("v5").attrib, 0x21);
  EXPECT_EQ(entries.at("v4invalid").attrib, 0x20);  // no stored value: a plain file
  EXPECT_EQ(entries.at("v5invalid").attrib, 0x20);
  EXPECT_EQ(entries.at("v3").attrib, 0x04);
  EXPECT_EQ(entries.at("v1").attrib, 0x01);
}

// ---- Current directory ----

TEST_F(PosixHostTest, PosixChangeDirAndCurrentDir) {
  fs::create_directory("sub");
  WriteFile("file", "");
  EXPECT_EQ(host_.CurrentDir(), fs::canonical(dir_).string());
  ASSERT_TRUE(host_.ChangeDir("sub"));
  EXPECT_EQ(host_.CurrentDir(), fs::canonical(dir_).string() + "/sub");
  ASSERT_TRUE(host_.ChangeDir(".."));

  EXPECT_FALSE(host_.ChangeDir("missing"));
  EXPECT_EQ(host_.LastError(), ENOENT);
  EXPECT_EQ(host_.ErrorText(host_.LastError()), "No such file or directory");
  EXPECT_FALSE(host_.ChangeDir("file"));
  EXPECT_EQ(host_.LastError(), ENOTDIR);
  EXPECT_EQ(host_.ErrorText(ENOTDIR), "Not a directory");

  // A current directory longer than any first guess at a buffer.
  std::string expected = fs::canonical(dir_).string();
  for (int i = 0; i < 8; ++i) {
    std::string name(200, static_cast<char>('a' + i));
    fs::create_directory(name);
    ASSERT_TRUE(host_.ChangeDir(name));
    expected += "/" + name;
  }
  EXPECT_EQ(host_.CurrentDir(), expected);
}

// ---- Files ----

TEST_F(PosixHostTest, PosixReadFileReadsEveryByteOrFails) {
  std::string big;
  for (int i = 0; i < 100000; ++i) big += static_cast<char>(i * 7);
  WriteFile("big", big);
  WriteFile("crlf", "a\r\nb\x1a tail\0x"s);

  std::string content = "stale";
  ASSERT_TRUE(ReadText(host_, "big", content));
  EXPECT_EQ(content, big);
  ASSERT_TRUE(ReadText(host_, "crlf", content));  // bytes as stored: text rules are the reader's
  EXPECT_EQ(content, "a\r\nb\x1a tail\0x"s);
  int error = 0;
  ASSERT_TRUE(ReadWholeText(host_, "big", content, error));
  EXPECT_EQ(content, big);
  EXPECT_EQ(error, 0);
}

// Only a regular file is read, and only through a link of its own owner's:
// a FIFO (with a writer that never writes, or none), a device, a socket, a
// directory, a link that leads nowhere or round in a loop, and a link to a
// file of another owner fail at once, each with its error, and nothing is
// read from them.
TEST_F(PosixHostTest, PosixOpenTextTakesOnlyRegularFilesOfTheLinksOwner) {
  constexpr uid_t kOther = 65534;
  WriteFile("mine", "SaveFiles = *.c\n");
  WriteFile("theirs", "root:secret\n", 0600);
  fs::create_directory("dir");
  ASSERT_EQ(mkfifo("fifo", 0644), 0);
  ASSERT_EQ(mkfifo("held", 0644), 0);
  const int writer = open("held", O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(symlink("/dev/zero", "zero"), 0);
  ASSERT_EQ(symlink("nowhere", "dangling"), 0);
  ASSERT_EQ(symlink("loop", "loop"), 0);
  ASSERT_EQ(symlink("mine", "to-mine"), 0);
  // Another user's link to our file, and our link to another user's file.
  ASSERT_EQ(symlink("mine", "their-link"), 0);
  ASSERT_EQ(symlink("theirs", "to-theirs"), 0);
  const bool owners = lchown("their-link", kOther, kOther) == 0 &&
                      lchown("theirs", kOther, kOther) == 0 &&
                      symlink("theirs", "their-link-to-theirs") == 0 &&
                      lchown("their-link-to-theirs", kOther, kOther) == 0;

  struct Case {
    const char* path;
    int error;  // 0: read
  };
  std::vector<Case> cases = {
      {"mine", 0},
      {"to-mine", 0},
      {"dir", EISDIR},
      {"fifo", kErrorNotRegularFile},
      {"held", kErrorNotRegularFile},
      {"zero", kErrorNotRegularFile},
      {"dangling", kErrorNotRegularFile},
      {"loop", ELOOP},
      {"missing", ENOENT},
  };
  if (owners) {
    cases.push_back({"their-link", kErrorNotRegularFile});
    cases.push_back({"to-theirs", kErrorNotRegularFile});
    cases.push_back({"their-link-to-theirs", 0});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string content;
    int error = -1;
    EXPECT_EQ(ReadWholeText(host_, c.path, content, error), c.error == 0);
    EXPECT_EQ(error, c.error);
    if (c.error != 0) {
      EXPECT_EQ(content, "");
    }
  }
  EXPECT_EQ(host_.ErrorText(kErrorNotRegularFile), "Not a regular file");
  close(writer);
  if (!owners) GTEST_SKIP() << "no other owner can be given here";
}

// The bytes are counted as they come: a file that says it is empty and
// holds gigabytes (the page map of the process's own address space) ends
// at the limit with "File too large", and a stop signal gives the reading
// up.
TEST_F(PosixHostTest, PosixTextReadIsCountedAndStopsAtASignal) {
  std::string content;
  int error = 0;
  struct stat st;
  if (stat("/proc/self/pagemap", &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
    EXPECT_FALSE(ReadWholeText(host_, "/proc/self/pagemap", content, error));
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(content, "");
  }
  WriteFile("rules", "SaveFiles = *.c\n");
  ASSERT_EQ(raise(SIGTERM), 0);  // only asks the run to stop
  ASSERT_EQ(host_.Interrupted(), SIGTERM);
  std::unique_ptr<TextSource> file = host_.OpenText("rules");
  ASSERT_TRUE(file);
  char buffer[64];
  EXPECT_EQ(file->Read(buffer, sizeof buffer), 0u);
  EXPECT_EQ(file->Error(), EINTR);
  EXPECT_FALSE(ReadWholeText(host_, "rules", content, error));
  EXPECT_EQ(error, EINTR);
}

TEST_F(PosixHostTest, PosixCreateWritesThroughItsBufferAndCounts) {
  // Chunks around the buffer's size: filling it exactly, passing it, and
  // larger than it at once.
  const size_t sizes[] = {1, 65535, 1, 65536, 3, 70000, 0, 131072, 5};
  std::string expected;
  std::unique_ptr<OutFile> out = host_.CreateFile("list.txt");
  ASSERT_NE(out, nullptr);
  char fill = 'a';
  for (size_t size : sizes) {
    std::string chunk(size, fill++);
    ASSERT_TRUE(out->Write(chunk));
    expected += chunk;
    EXPECT_EQ(out->Tell(), static_cast<int64_t>(expected.size()));
  }
  EXPECT_TRUE(out->Close());
  EXPECT_EQ(Slurp("list.txt"), expected);

  // Creating again empties the file.
  out = host_.CreateFile("list.txt");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->Tell(), 0);
  ASSERT_TRUE(out->Write("new\n"));
  out.reset();  // closing on destruction keeps the data
  EXPECT_EQ(Slurp("list.txt"), "new\n");
}

TEST_F(PosixHostTest, PosixCreateMakesPrivateFilesAndRefusesLinks) {
  mode_t oldMask = umask(0);
  std::unique_ptr<OutFile> fresh = host_.CreateFile("fresh.txt");
  WriteFile("old.txt", "old content", 0666);
  std::unique_ptr<OutFile> old = host_.CreateFile("old.txt");
  umask(oldMask);
  ASSERT_NE(fresh, nullptr);
  ASSERT_NE(old, nullptr);
  EXPECT_TRUE(fresh->Close());
  EXPECT_TRUE(old->Close());
  struct stat st;
  ASSERT_EQ(stat("fresh.txt", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat("old.txt", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);

  // A link planted under the name, pointing at a file or nowhere.
  WriteFile("victim", "keep");
  ASSERT_EQ(symlink("victim", "planted.txt"), 0);
  ASSERT_EQ(symlink("absent", "dangling.txt"), 0);
  EXPECT_EQ(host_.CreateFile("planted.txt"), nullptr);
  EXPECT_EQ(host_.LastError(), ELOOP);
  EXPECT_EQ(host_.CreateFile("dangling.txt"), nullptr);
  EXPECT_EQ(Slurp("victim"), "keep");
  EXPECT_FALSE(fs::exists("absent"));

  EXPECT_EQ(host_.CreateFile("nodir/list.txt"), nullptr);
  EXPECT_EQ(host_.LastError(), ENOENT);
}

TEST_F(PosixHostTest, PosixOutFileReportsWriteFailures) {
  // A file size limit makes writes fail (EFBIG) past 100 bytes; the host
  // ignores SIGXFSZ, so the failure is an error, not the end of the process.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  struct Restore {
    const struct rlimit& limit;
    ~Restore() { setrlimit(RLIMIT_FSIZE, &limit); }
  } restore{saved};

  // Buffered: the failure shows at Close.
  std::unique_ptr<OutFile> out = host_.CreateFile("full1.txt");
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(out->Write(std::string(150, 'x')));
  EXPECT_FALSE(out->Close());
  EXPECT_EQ(host_.LastError(), EFBIG);

  // More than the buffer holds: the Write itself fails, and so does all
  // that follows.
  out = host_.CreateFile("full2.txt");
  ASSERT_NE(out, nullptr);
  EXPECT_FALSE(out->Write(std::string(200000, 'x')));
  EXPECT_EQ(host_.LastError(), EFBIG);
  host_.ChangeDir("/nonexistent");  // another error in between
  EXPECT_FALSE(out->Write("more"));
  EXPECT_EQ(host_.LastError(), EFBIG);
  EXPECT_FALSE(out->Close());
}

TEST_F(PosixHostTest, PosixRemoveDeletesFiles) {
  WriteFile("gone", "");
  EXPECT_TRUE(host_.RemoveFile("gone"));
  EXPECT_FALSE(fs::exists("gone"));
  EXPECT_FALSE(host_.RemoveFile("gone"));
  EXPECT_EQ(host_.LastError(), ENOENT);
}

TEST_F(PosixHostTest, PosixProgramPathIsTheResolvedExecutable) {
  std::string path = host_.ProgramPath("bogus-argv0");
  EXPECT_EQ(path, fs::canonical("/proc/self/exe").string());
}

// ---- Commands ----

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(PosixHostTest, PosixRunReportsExitStatusAndSignals) {
  ScopedEnv comspec("COMSPEC", nullptr);
  struct Case {
    const char* command;
    bool signaled;
    int status;
  };
  const Case cases[] = {
      {"true", false, 0},
      {"exit 3", false, 3},
      {"exit 255", false, 255},
      {"kill -TERM $$", true, SIGTERM},
      {"kill -KILL $$", true, SIGKILL},
      {"no-such-command-here 2>/dev/null", false, 127},  // the shell started
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    CommandResult result = host_.RunCommand(c.command);
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.signaled, c.signaled);
    EXPECT_EQ(result.status, c.status);
  }
}

TEST_F(PosixHostTest, PosixRunUsesComspecAsInterpreter) {
  WriteFile("interp", "#!/bin/sh\nprintf '[%s]' \"$@\" > args.txt\npwd >> args.txt\n", 0755);
  {
    ScopedEnv comspec("COMSPEC", (dir_ + "/interp").c_str());
    CommandResult result = host_.RunCommand("cp a*.txt b");
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(Slurp("args.txt"), "[-c][cp a*.txt b]" + fs::canonical(dir_).string() + "\n");
  }
  {
    ScopedEnv comspec("COMSPEC", "");  // empty: as if unset, /bin/sh runs it
    CommandResult result = host_.RunCommand("exit 4");
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.status, 4);
  }
  for (const char* missing : {"/nonexistent/shell", "args.txt" /* not executable */}) {
    SCOPED_TRACE(missing);
    ScopedEnv comspec("COMSPEC", missing);
    CommandResult result = host_.RunCommand("true");
    EXPECT_FALSE(result.started);
    EXPECT_NE(host_.LastError(), 0);
  }
}

TEST_F(PosixHostTest, PosixRunFlushesStandardOutputFirst) {
  ScopedEnv comspec("COMSPEC", nullptr);
  host_.Out().flush();
  int saved = dup(1);
  int file = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(saved, 0);
  ASSERT_GE(file, 0);
  dup2(file, 1);
  close(file);
  host_.Out() << "before;";
  CommandResult result = host_.RunCommand("echo after");
  host_.Out() << "end";
  host_.Out().flush();
  dup2(saved, 1);
  close(saved);
  EXPECT_TRUE(result.started);
  EXPECT_EQ(Slurp("out.txt"), "before;after\nend");
}

}  // namespace

namespace {

// ---- Trust: files, lock, descent, Temp ----

TEST_F(PosixHostTest, PosixCreateRefusesWhatIsNotAPlainFileOfOurOwn) {
  WriteFile("ours.txt", "old", 0644);
  WriteFile("linked.txt", "shared", 0644);
  ASSERT_EQ(link("linked.txt", "second-name"), 0);
  ASSERT_EQ(mkfifo("fifo.txt", 0666), 0);
  fs::create_directory("dir.txt");
  WriteFile("theirs.txt", "theirs", 0666);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown("theirs.txt", 65534, 65534), 0);
  }

  // Our own plain file with one name is replaced by a new private one.
  std::unique_ptr<OutFile> out = host_.CreateFile("ours.txt");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(out->Write("new") && out->Close());
  EXPECT_EQ(Slurp("ours.txt"), "new");

  // Everything else is refused and left as it was; the FIFO does not block.
  struct Case {
    const char* name;
    int error;
  };
  std::vector<Case> refused = {{"linked.txt", EEXIST}, {"fifo.txt", EEXIST}, {"dir.txt", EEXIST}};
  if (root) refused.push_back({"theirs.txt", EEXIST});
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    struct stat before;
    ASSERT_EQ(lstat(c.name, &before), 0);
    EXPECT_EQ(host_.CreateFile(c.name), nullptr);
    EXPECT_EQ(host_.LastError(), c.error);
    struct stat after;
    ASSERT_EQ(lstat(c.name, &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_size, before.st_size);
  }
  EXPECT_EQ(Slurp("second-name"), "shared");
}

TEST_F(PosixHostTest, PosixLockKeepsASecondRunOffAndRefusesPlantedLocks) {
  EXPECT_EQ(host_.LockRun("durvo.lck"), LockResult::kLocked);
  struct stat st;
  ASSERT_EQ(stat("durvo.lck", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The run's own lock, asked for again, is held already; another run's
  // open of it is refused while the first is held, also while a command
  // the run started outlives it.
  EXPECT_EQ(host_.LockRun("durvo.lck"), LockResult::kLocked);
  const int other = open("durvo.lck", O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(errno, EWOULDBLOCK);
  close(other);
  // The command has the lock's own descriptor, not one of its own.
  const CommandResult held = host_.RunCommand(
      "for f in /proc/$$/fd/*; do [ \"$(readlink \"$f\")\" = \"$(pwd -P)/durvo.lck\" ] && exit 0; "
      "done; exit 1");
  EXPECT_TRUE(held.started && held.status == 0);

  ASSERT_EQ(symlink("elsewhere", "link.lck"), 0);
  ASSERT_EQ(mkfifo("fifo.lck", 0600), 0);
  fs::create_directory("dir.lck");
  for (const char* name : {"link.lck", "fifo.lck", "dir.lck", "nodir/durvo.lck"}) {
    EXPECT_EQ(host_.LockRun(name), LockResult::kRefused) << name;
  }
  EXPECT_FALSE(fs::exists("elsewhere"));
}

// Who else may change a profile or a Temp directory: its owner, when that
// is neither the user nor root, and whoever its write bits let in (every
// user, or the members of its group but the user, among them those whose
// primary group it is), unless a directory is sticky; a directory above,
// or a link on the way, that another user could change counts the same.
TEST_F(PosixHostTest, PosixOthersMayChangeWhatTheyOwnOrMayWrite) {
  constexpr uid_t kOther = 65534;        // nobody
  constexpr gid_t kOthersGroup = 65534;  // nogroup: nobody's primary group
  if (geteuid() != 0) GTEST_SKIP() << "root, to give files away";
  struct passwd* nobody = getpwuid(kOther);
  if (nobody == nullptr || nobody->pw_gid != kOthersGroup) {
    GTEST_SKIP() << "no user " << kOther << " whose primary group is " << kOthersGroup;
  }
  struct Entry {
    const char* name;
    bool dir;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool othersMay;
  };
  const std::vector<Entry> entries = {
      {"own", false, 0, 0, 0644, false},
      {"own-group", false, 0, 0, 0664, false},
      {"theirs", false, kOther, kOther, 0644, true},
      {"everyones", false, 0, 0, 0666, true},
      {"their-group", false, 0, kOthersGroup, 0664, true},
      {"own-dir", true, 0, 0, 0755, false},
      {"sticky", true, 0, 0, 01777, false},
      {"open", true, 0, 0, 0777, true},
      {"their-dir", true, kOther, kOther, 0755, true},
      {"their-sticky", true, kOther, kOther, 01777, true},
  };
  for (const Entry& e : entries) {
    if (e.dir) {
      ASSERT_EQ(mkdir(e.name, 0700), 0) << e.name;
    } else {
      WriteFile(e.name, "[durvo]\n");
    }
    ASSERT_EQ(chown(e.name, e.uid, e.gid), 0) << e.name;
    ASSERT_EQ(chmod(e.name, e.mode), 0) << e.name;
  }
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.name);
    if (e.dir) {
      EXPECT_EQ(host_.OthersMayChangeDir(e.name), e.othersMay);
      EXPECT_EQ(host_.OthersMayChangeDir(dir_ + "/" + e.name + "/"), e.othersMay);
    } else {
      EXPECT_EQ(host_.OthersMayWrite(e.name), e.othersMay);
    }
  }
  // Below a directory another user may change, nothing is safe; a link of
  // another user's may be pointed elsewhere; a link of root's is judged by
  // where it leads.
  ASSERT_EQ(mkdir("their-dir/mine", 0700), 0);
  ASSERT_EQ(mkdir("own-dir/mine", 0700), 0);
  ASSERT_EQ(symlink("own-dir", "their-link"), 0);
  ASSERT_EQ(lchown("their-link", kOther, kOther), 0);
  ASSERT_EQ(symlink("their-dir", "own-link"), 0);
  ASSERT_EQ(symlink("own-dir", "good-link"), 0);
  EXPECT_TRUE(host_.OthersMayChangeDir("their-dir/mine"));
  EXPECT_FALSE(host_.OthersMayChangeDir("own-dir/mine"));
  EXPECT_FALSE(host_.OthersMayChangeDir("sticky/../own-dir/mine"));
  EXPECT_TRUE(host_.OthersMayChangeDir("their-link"));
  EXPECT_TRUE(host_.OthersMayChangeDir("own-link/mine"));
  EXPECT_FALSE(host_.OthersMayChangeDir("good-link/mine"));
  // The same holds for a link to the profile itself.
  ASSERT_EQ(symlink("own", "their-file-link"), 0);
  ASSERT_EQ(lchown("their-file-link", kOther, kOther), 0);
  ASSERT_EQ(symlink("theirs", "link-to-theirs"), 0);
  ASSERT_EQ(symlink("own", "link-to-own"), 0);
  EXPECT_TRUE(host_.OthersMayWrite("their-file-link"));
  EXPECT_TRUE(host_.OthersMayWrite("link-to-theirs"));
  EXPECT_FALSE(host_.OthersMayWrite("link-to-own"));
  // What is not there cannot be changed; a profile that is no file is
  // judged when it is read.
  EXPECT_FALSE(host_.OthersMayChangeDir("own-dir/missing/deeper"));
  EXPECT_FALSE(host_.OthersMayWrite("missing"));
  EXPECT_FALSE(host_.OthersMayWrite("open"));
}

TEST_F(PosixHostTest, PosixEnterDirTakesOnlyTheDirectoryThatWasListed) {
  fs::create_directory("sub");
  fs::create_directory("swapped");
  fs::create_directory("replaced");
  fs::create_directory("outside");
  std::map<std::string, DirEntry> listed = Listing();
  const std::string start = host_.CurrentDir();

  // Between the listing and the step: one becomes a link to a directory
  // elsewhere, one another directory of the same name.
  fs::rename("swapped", "swapped.old");
  ASSERT_EQ(symlink("outside", "swapped"), 0);
  fs::rename("replaced", "replaced.old");
  fs::create_directory("replaced");

  EXPECT_FALSE(host_.EnterDir(listed["swapped"], 1));
  EXPECT_TRUE(host_.LastError() == ELOOP || host_.LastError() == ENOTDIR) << host_.LastError();
  EXPECT_FALSE(host_.EnterDir(listed["replaced"], 1));
  EXPECT_EQ(host_.LastError(), ENOENT);
  EXPECT_EQ(host_.CurrentDir(), start);  // not moved by a refused step

  ASSERT_TRUE(host_.EnterDir(listed["sub"], 1));
  EXPECT_EQ(host_.CurrentDir(), start + "/sub");
  DirId here;
  ASSERT_TRUE(host_.CurrentDirId(here));
  EXPECT_EQ(here, listed["sub"].id);
}

// Temp and the archive record default to the user's cache and state
// directories; a relative one is no such directory, and trailing slashes
// never double the one before durvo's own names.
TEST_F(PosixHostTest, PosixDefaultTempIsTheUsersOwnCache) {
  struct Case {
    const char* xdg;  // both XDG_CACHE_HOME and XDG_STATE_HOME
    const char* home;
    const char* temp;
    const char* record;
  };
  const Case cases[] = {
      {"/var/cache/me", "/home/me", "/var/cache/me/durvo", "/var/cache/me/durvo/archive.rec"},
      {"/x/", "/home/me", "/x/durvo", "/x/durvo/archive.rec"},
      {"/", "/home/me", "/durvo", "/durvo/archive.rec"},
      {"rel", "/home/me", "/home/me/.cache/durvo", "/home/me/.local/state/durvo/archive.rec"},
      {nullptr, "/home/me//", "/home/me/.cache/durvo", "/home/me/.local/state/durvo/archive.rec"},
      {"", "/", "/.cache/durvo", "/.local/state/durvo/archive.rec"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("XDG=") + (c.xdg ? c.xdg : "(unset)") + " HOME=" + c.home);
    ScopedEnv cache("XDG_CACHE_HOME", c.xdg);
    ScopedEnv state("XDG_STATE_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(host_.DefaultTemp(), c.temp);
    EXPECT_EQ(host_.DefaultArchiveRecord(), c.record);
  }
  {
    ScopedEnv cache("XDG_CACHE_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    const std::string temp = host_.DefaultTemp();
    EXPECT_EQ(temp.rfind("/", 0), 0u) << temp;  // from the password database
    EXPECT_EQ(temp.substr(temp.size() - 13), "/.cache/durvo") << temp;
  }

  const std::string made = dir_ + "/a/b/durvo";
  ASSERT_TRUE(host_.MakeDirs(made));
  struct stat st;
  for (const std::string& d : {dir_ + "/a", dir_ + "/a/b", made}) {
    ASSERT_EQ(stat(d.c_str(), &st), 0) << d;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
  }
  EXPECT_TRUE(host_.MakeDirs(made));  // already there
  WriteFile("file", "");
  EXPECT_FALSE(host_.MakeDirs(dir_ + "/file"));
}

TEST_F(PosixHostTest, PosixListCommandsDeleteOnlyTheListFiles) {
  ScopedEnv comspec("COMSPEC", nullptr);
  // Temp directories whose names the shell would split, run or expand.
  const std::vector<std::string> temps = {"my lists", "it's", "a;touch pwned", "$(touch pwned)",
                                          "star*"};
  for (const std::string& temp : temps) {
    SCOPED_TRACE(temp);
    fs::create_directory(temp);
    WriteFile(temp + "/durvo1.txt", "a");
    WriteFile(temp + "/durvo2.txt", "b");
    WriteFile(temp + "/durvo-notes.md", "keep");
    WriteFile("my", "keep");  // what an unquoted "my lists/..." would remove
    fs::create_directory("copies");
    const std::string base = temp + "/durvo";
    CommandResult copy = host_.RunCommand(host_.CopyListsCommand(base, "copies"));
    EXPECT_TRUE(copy.started && copy.status == 0);
    EXPECT_TRUE(fs::exists("copies/durvo1.txt") && fs::exists("copies/durvo2.txt"));
    CommandResult remove = host_.RunCommand(host_.DeleteListsCommand(base));
    EXPECT_TRUE(remove.started && remove.status == 0);
    EXPECT_FALSE(fs::exists(temp + "/durvo1.txt"));
    EXPECT_FALSE(fs::exists(temp + "/durvo2.txt"));
    EXPECT_TRUE(fs::exists(temp + "/durvo-notes.md"));
    EXPECT_TRUE(fs::exists("my"));
    EXPECT_FALSE(fs::exists("pwned"));
    fs::remove_all("copies");
  }
  EXPECT_EQ(ShellQuote("it's"), "'it'\\''s'");
}

// A destination the shell reads as no path or as several fails before
// anything is removed or copied.
TEST_F(PosixHostTest, PosixListCopyNeedsExactlyOneDestination) {
  ScopedEnv comspec("COMSPEC", nullptr);
  WriteFile("durvo1.txt", "a");
  WriteFile("first", "keep");
  fs::create_directory("second");
  for (const std::string destination : {"first second", "'' ''", "fi* se*", ""}) {
    SCOPED_TRACE(destination);
    CommandResult copy = host_.RunCommand(host_.CopyListsCommand(dir_ + "/durvo", destination));
    EXPECT_TRUE(copy.started);
    EXPECT_NE(copy.status, 0);
    EXPECT_EQ(Slurp("first"), "keep");
    EXPECT_TRUE(fs::is_empty("second"));
  }
  CommandResult copy = host_.RunCommand(host_.CopyListsCommand(dir_ + "/durvo", "second"));
  EXPECT_TRUE(copy.started && copy.status == 0);
  EXPECT_EQ(Slurp("second/durvo1.txt"), "a");
}

TEST_F(PosixHostTest, PosixOpenTextRefusesFilesTooLargeToBeRules) {
  { std::ofstream("huge"); }
  ASSERT_EQ(truncate("huge", int64_t{100} << 30), 0);  // sparse: takes no room
  EXPECT_EQ(host_.OpenText("huge"), nullptr);
  EXPECT_EQ(host_.LastError(), EFBIG);
  ASSERT_EQ(truncate("huge", Host::kMaxTextFile), 0);
  EXPECT_NE(host_.OpenText("huge"), nullptr);  // up to the limit is read
}

TEST_F(PosixHostTest, PosixReadDirDecodesStoredAttributesOfAnyLength) {
  WriteFile("padded", "x");
  // The text form followed by more NUL bytes than a small buffer holds.
  std::string value = "0x21";
  value.append(200, '\0');
  if (setxattr("padded", "user.DOSATTRIB", value.data(), value.size(), 0) != 0) {
    DURVO_SKIP_WITHOUT("user extended attributes on /tmp");
  }
  std::map<std::string, DirEntry> entries = Listing();
  EXPECT_EQ(entries["padded"].attrib, kAttrReadOnly | kAttrArchive);
}

// ---- Profile lookup ----

// The user's profile comes first: $XDG_CONFIG_HOME when it is an absolute
// path, else ~/.config, with the home from the password database when HOME
// is unset or empty; then the one beside the program, then the install's.
TEST_F(PosixHostTest, PosixProfileCandidatesInLookupOrder) {
  struct passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  const std::string fromPasswd = std::string(pw->pw_dir) + "/.config/durvo/durvo.ini";
  struct Case {
    const char* home;
    const char* config;
    std::string first;
  };
  const Case cases[] = {
      {"/h", "/x", "/x/durvo/durvo.ini"},       {"/h", "/x//", "/x/durvo/durvo.ini"},
      {"/h", "/", "/durvo/durvo.ini"},          {"/h/", nullptr, "/h/.config/durvo/durvo.ini"},
      {"/h", "", "/h/.config/durvo/durvo.ini"}, {"/h", "relative", "/h/.config/durvo/durvo.ini"},
      {nullptr, nullptr, fromPasswd},           {"", nullptr, fromPasswd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("HOME=") + (c.home ? c.home : "(unset)") +
                 " XDG_CONFIG_HOME=" + (c.config ? c.config : "(unset)"));
    ScopedEnv home("HOME", c.home);
    ScopedEnv config("XDG_CONFIG_HOME", c.config);
    const std::vector<std::string> paths = host_.ProfileCandidates("/opt/durvo/bin/durvo.ini");
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[0], c.first);
    EXPECT_EQ(paths[1], "/opt/durvo/bin/durvo.ini");
    EXPECT_EQ(paths[2].substr(paths[2].size() - 10), "/durvo.ini");
    EXPECT_EQ(paths[2][0], '/');
  }
}

}  // namespace
