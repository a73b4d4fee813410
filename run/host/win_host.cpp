// The host layer on Windows. Every operating-system call of the program is
// made here, through the W functions.
#include "run/host/win_host.h"

#include <windows.h>
// windows.h names its functions after the character set; the host's own
// CreateFile is meant below.
#undef CreateFile
#include <aclapi.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "run/host/ascii.h"
#include "run/host/buffered_out_file.h"
#include "run/host/dos_time.h"
#include "run/host/win_console.h"
#include "run/host/win_error.h"
#include "run/host/win_path.h"
#include "run/host/win_text.h"

namespace {

// The reparse tags of the Linux subsystem's special files and of NFS, which
// the system headers may lack.
constexpr uint32_t kTagLxSymlink = 0xA000001D;
constexpr uint32_t kTagLxFifo = 0x80000024;
constexpr uint32_t kTagLxChr = 0x80000025;
constexpr uint32_t kTagLxBlk = 0x80000026;
constexpr uint32_t kTagNfs = 0x80000014;

// FileDispositionInfoEx, which some headers hide behind a wrong version test.
constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// The exit code of a process ended by Ctrl+C or Ctrl+Break.
constexpr DWORD kControlCExit = 0xC000013A;

// The attribute bits a DOS directory search reports.
constexpr DWORD kDosAttributes = 0x37;

// The signal numbers a stop is reported as: Ctrl+C and Ctrl+Break as an
// interrupt, the closing of the console as a hangup, the end of the session
// as a termination.
constexpr int kHangup = 1;

std::atomic<int> g_stopSignal{0};

// The process group of the command running now; 0 when none runs.
std::atomic<DWORD> g_commandGroup{0};

// Hands a stop on to the running command, in its group of its own: only
// after the run has taken note of it, so that once the command has ended
// the run knows it must start nothing more. (Ctrl+C reaches every program on
// a console on a thread of its own, in no set order: a command on the
// run's own group could end, and the run start the next one, before the
// run's own handler had run.)
void PassOnStop() {
  const DWORD group = g_commandGroup.load();
  if (group != 0) GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, group);
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  int sig = 0;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      sig = SIGINT;
      break;
    case CTRL_CLOSE_EVENT:
      sig = kHangup;
      break;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      sig = SIGTERM;
      break;
    default:
      return FALSE;
  }
  int none = 0;
  g_stopSignal.compare_exchange_strong(none, sig);
  if (sig == SIGINT) {
    PassOnStop();
    return TRUE;
  }
  // The system ends the process once this returns: the run gets the few
  // seconds the system allows to delete its lists and say so, and ends
  // the process itself.
  Sleep(INFINITE);
  return TRUE;
}

bool Usable(HANDLE h) {
  return h != nullptr && h != INVALID_HANDLE_VALUE;
}

// The current process token's user (TokenUser) or default owner
// (TokenOwner) SID.
std::vector<unsigned char> TokenSid(TOKEN_INFORMATION_CLASS which) {
  std::vector<unsigned char> sid;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return sid;
  DWORD size = 0;
  GetTokenInformation(token, which, nullptr, 0, &size);
  std::vector<unsigned char> info(size);
  if (size > 0 && GetTokenInformation(token, which, info.data(), size, &size)) {
    PSID p = which == TokenUser ? reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid
                                : reinterpret_cast<TOKEN_OWNER*>(info.data())->Owner;
    if (p != nullptr && IsValidSid(p)) {
      const DWORD length = GetLengthSid(p);
      sid.resize(length);
      CopySid(length, sid.data(), p);
    }
  }
  CloseHandle(token);
  return sid;
}

bool SameSid(const std::vector<unsigned char>& sid, PSID other) {
  return !sid.empty() && other != nullptr &&
         EqualSid(const_cast<unsigned char*>(sid.data()), other) != 0;
}

DirId IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return DirId{info.dwVolumeSerialNumber,
               static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

// The reparse tag of an open file or directory; 0 when it is none.
uint32_t ReparseTag(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) return 0;
  return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? info.ReparseTag : 0;
}

// A file written through WriteFile (the buffering is BufferedOutFile's).
//
// After a Flush the file is held by a handle without data access, which no
// sharing check counts: while the run waits for its commands (the unsaved
// report stays open through them), a command may read the file whatever
// sharing it asks for, and delete it. The next write takes write access to
// the same file again, never to another one put under its name; a file a
// command deleted takes what is left and keeps it nowhere.
class WinOutFile : public BufferedOutFile {
 public:
  WinOutFile(HANDLE handle, WinHost& host) : handle_(handle), host_(host) {}
  ~WinOutFile() override { Close(); }

 private:
  bool WriteThrough(const char* data, size_t size, int& error) override {
    if (handle_ == nullptr && !gone_ && !Unpark(error)) return false;
    if (gone_) return true;
    return WriteAllBytes(handle_, data, size, error);
  }

  bool CloseThrough(int& error) override {
    bool ok = true;
    if (handle_ != nullptr && !CloseHandle(handle_)) {
      error = ErrnoFromWin32(GetLastError());
      ok = false;
    }
    if (pin_ != nullptr) CloseHandle(pin_);
    handle_ = nullptr;
    pin_ = nullptr;
    return ok;
  }

  // After a flush the file is kept by a handle that shares everything and
  // reads nothing, so that a command may read or delete it.
  void Flushed() override { Park(); }

  void Failed(int error) override { host_.SetError(error); }

  // Gives up write access, keeping the file by a handle that shares
  // everything and reads nothing.
  void Park() {
    if (handle_ == nullptr) return;
    HANDLE pin = ReOpenFile(handle_, FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (pin == INVALID_HANDLE_VALUE) return;  // it stays open for writing
    CloseHandle(handle_);
    handle_ = nullptr;
    pin_ = pin;
  }

  // Write access to the same file again, at the end of what was written.
  bool Unpark(int& error) {
    HANDLE h = ReOpenFile(pin_, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, 0);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      FILE_STANDARD_INFO info{};
      if (GetFileInformationByHandleEx(pin_, FileStandardInfo, &info, sizeof info) &&
          (info.DeletePending || info.NumberOfLinks == 0)) {
        gone_ = true;
        return true;
      }
      error = ErrnoFromWin32(code);
      return false;
    }
    LARGE_INTEGER end;
    end.QuadPart = WrittenThrough();
    SetFilePointerEx(h, end, nullptr, FILE_BEGIN);
    CloseHandle(pin_);
    pin_ = nullptr;
    handle_ = h;
    return true;
  }

  HANDLE handle_;         // with write access; null while parked
  HANDLE pin_ = nullptr;  // the file while parked
  bool gone_ = false;     // deleted by a command: nothing more is kept
  WinHost& host_;
};

// A text file read through ReadFile; a read error ends it.
class WinTextSource : public TextSource {
 public:
  explicit WinTextSource(HANDLE handle) : handle_(handle) {}
  ~WinTextSource() override { CloseHandle(handle_); }
  size_t Read(char* buffer, size_t size) override {
    DWORD n = 0;
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    if (!::ReadFile(handle_, buffer, chunk, &n, nullptr)) return 0;
    return n;
  }

 private:
  HANDLE handle_;
};

}  // namespace

bool IsLinkReparseTag(uint32_t tag) {
  if (tag == 0) return true;
  if (IsReparseTagNameSurrogate(tag)) return true;  // junctions, symbolic links
  switch (tag) {
    case kTagLxSymlink:
    case kTagLxFifo:
    case kTagLxChr:
    case kTagLxBlk:
    case kTagNfs:
    case static_cast<uint32_t>(IO_REPARSE_TAG_AF_UNIX):
    case static_cast<uint32_t>(IO_REPARSE_TAG_APPEXECLINK):
      return true;
    default:
      return false;
  }
}

void PackFileTime(uint64_t fileTime, uint16_t& date, uint16_t& time) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(fileTime);
  ft.dwHighDateTime = static_cast<DWORD>(fileTime >> 32);
  SYSTEMTIME utc;
  SYSTEMTIME local;
  if (!FileTimeToSystemTime(&ft, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
    // Past what the calendar functions take: only far in the future.
    date = kLastDosStamp.date;
    time = kLastDosStamp.time;
    return;
  }
  const DosStamp stamp = PackDosStamp(local.wYear, local.wMonth, local.wDay, local.wHour,
                                      local.wMinute, local.wSecond);
  date = stamp.date;
  time = stamp.time;
}

WinHost::WinHost()
    : streams_(std::make_unique<WinStdStreams>(GetStdHandle(STD_OUTPUT_HANDLE),
                                               GetStdHandle(STD_ERROR_HANDLE))),
      userSid_(TokenSid(TokenUser)),
      ownerSid_(TokenSid(TokenOwner)),
      dirBuffer_(64 * 1024) {
  g_stopSignal = 0;
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0) break;
    if (n < buffer.size()) {
      std::string dir;
      Utf8FromWide(std::wstring_view(buffer.data(), n), dir);
      cwd_ = WinResolve("", dir);
      break;
    }
    buffer.resize(n);
  }
}

WinHost::~WinHost() {
  streams_.reset();
  if (cwdHandle_ != nullptr) CloseHandle(cwdHandle_);
  for (void* h : lockHandles_) CloseHandle(h);
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
}

std::string WinHost::DefaultTemp() {
  // The user's own local application data, not a directory every user of
  // the machine can read.
  std::string base;
  if (const char* local = GetEnv("LOCALAPPDATA"); local != nullptr && *local != '\0') {
    base = local;
  } else {
    PWSTR known = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known))) {
      Utf8FromWide(known, base);
    }
    CoTaskMemFree(known);
  }
  const std::string absolute = base.empty() ? std::string() : WinResolve(cwd_, base);
  if (absolute.empty()) return std::string();
  return absolute + (absolute.back() == '\\' ? "durvo" : "\\durvo");
}

ListFiles WinHost::OwnListFiles(const std::string& base) const {
  ListFiles lists;
  const size_t sep = base.rfind('\\');
  lists.dir = sep == std::string::npos ? std::string() : base.substr(0, sep);
  lists.leaf = base.substr(sep + 1);
  std::wstring wide;
  if (!SystemPath(lists.dir.empty() ? "." : lists.dir, wide)) return lists;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW((wide + L"\\*").c_str(), FindExInfoBasic, &data,
                                 FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return lists;
  do {
    std::string name;
    if (!Utf8FromWide(data.cFileName, name)) continue;
    // What cmd's base*.txt takes, letter case aside, but for a name cmd
    // would still read inside quotes.
    if (name.size() < lists.leaf.size() + 4 || !StartsWithNoCase(name, lists.leaf) ||
        !EqualNoCase(name.substr(name.size() - 4), ".txt") ||
        name.find_first_of("%\"") != std::string::npos) {
      continue;
    }
    if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      continue;
    }
    HANDLE h =
        CreateFileW((wide + L"\\" + data.cFileName).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    const bool mine = PlainFileOfUser(h);
    CloseHandle(h);
    if (!mine) continue;
    // The run's own lists are numbered without leading zeros: a loop over
    // the numbers keeps the command short however many there are.
    const std::string middle = name.substr(lists.leaf.size(), name.size() - lists.leaf.size() - 4);
    const bool numbered = name.compare(0, lists.leaf.size(), lists.leaf) == 0 &&
                          name.compare(name.size() - 4, 4, ".txt") == 0 && !middle.empty() &&
                          middle.size() <= 9 && middle[0] != '0' &&
                          middle.find_first_not_of("0123456789") == std::string::npos;
    if (numbered) {
      lists.numbers.push_back(std::stol(middle));
    } else {
      lists.others.push_back(name);
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  std::sort(lists.numbers.begin(), lists.numbers.end());
  std::sort(lists.others.begin(), lists.others.end());
  return lists;
}

namespace {

// One cmd loop per run of consecutive numbers and one over the other
// names, each doing `action` with the file's quoted path in place of @.
std::string ListLoops(const ListFiles& lists, const std::string& action) {
  const std::string dir = lists.dir.empty() ? std::string() : lists.dir + "\\";
  auto with = [&action](const std::string& path) {
    std::string text = action;
    text.replace(text.find('@'), 1, "\"" + path + "\"");
    return text;
  };
  std::vector<std::string> loops;
  for (size_t i = 0; i < lists.numbers.size();) {
    size_t j = i;
    while (j + 1 < lists.numbers.size() && lists.numbers[j + 1] == lists.numbers[j] + 1) ++j;
    loops.push_back("for /l %n in (" + std::to_string(lists.numbers[i]) + ",1," +
                    std::to_string(lists.numbers[j]) + ") do @" +
                    with(dir + lists.leaf + "%n.txt"));
    i = j + 1;
  }
  if (!lists.others.empty()) {
    std::string names;
    for (const std::string& name : lists.others)
      names += (names.empty() ? "\"" : " \"") + name + "\"";
    loops.push_back("for %f in (" + names + ") do @" + with(dir + "%~f"));
  }
  // In parentheses, so that a loop's body ends where the next loop begins.
  std::string command;
  for (const std::string& loop : loops) command += (command.empty() ? "(" : " & (") + loop + ")";
  return command;
}

}  // namespace

std::string WinHost::CopyListsCommand(const std::string& base,
                                      const std::string& destination) const {
  // The user's own plain list files only, each by its name: in a shared
  // Temp directory another user's files under the wildcard are neither
  // copied nor deleted. /y: an unattended run must not stop to ask whether
  // a copy may replace an older one.
  const ListFiles lists = OwnListFiles(base);
  if (lists.numbers.empty() && lists.others.empty()) {
    return "(echo No list file of this user's matches \"" + base + "*.txt\") 1>&2 & exit 1";
  }
  // The status is that of the last copy: a destination that cannot be
  // written fails them all, and each failure is told on standard error.
  return ListLoops(lists, "copy /y @ " + destination + " >nul");
}

std::string WinHost::DeleteListsCommand(const std::string& base) const {
  const ListFiles lists = OwnListFiles(base);
  if (lists.numbers.empty() && lists.others.empty()) return "rem";
  return ListLoops(lists, "del @");
}

std::vector<std::string> WinHost::ProfileCandidates(const std::string& besideProgram) {
  return {besideProgram};
}

std::vector<std::string> WinHost::Arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return Host::Arguments(argc, argv);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) {
    std::string arg;
    Utf8FromWide(wide[i], arg);
    args.push_back(std::move(arg));
  }
  LocalFree(wide);
  return args;
}

std::string WinHost::ProgramPath(const char* argv0) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) break;
    if (n < buffer.size()) {
      std::string path;
      Utf8FromWide(std::wstring_view(buffer.data(), n), path);
      return path;
    }
    buffer.resize(buffer.size() * 2);
  }
  return argv0 != nullptr ? argv0 : "";
}

const char* WinHost::GetEnv(const char* name) {
  auto found = env_.find(name);
  if (found != env_.end()) return found->second ? found->second->c_str() : nullptr;
  std::unique_ptr<std::string>& slot = env_[name];
  std::wstring wideName;
  if (!WideFromUtf8(name, wideName)) return nullptr;
  std::vector<wchar_t> value(256);
  for (;;) {
    ::SetLastError(0);
    DWORD n =
        GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return nullptr;
    if (n < value.size()) {
      slot = std::make_unique<std::string>();
      Utf8FromWide(std::wstring_view(value.data(), n), *slot);
      return slot->c_str();
    }
    value.resize(n);
  }
}

CalendarDate WinHost::Today() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return CalendarDate{now.wYear, now.wMonth, now.wDay};
}

std::ostream& WinHost::Out() {
  return streams_->Out();
}

std::ostream& WinHost::Err() {
  return streams_->Err();
}

int WinHost::OutError() const {
  return streams_->OutError();
}

int WinHost::Interrupted() const {
  return g_stopSignal.load();
}

bool WinHost::ProgressDue() {
  return streams_->ProgressDue();
}

void WinHost::ShowProgress(std::string_view line) {
  streams_->ShowProgress(line);
}

std::string WinHost::ErrorText(int error) const {
  return std::strerror(error);
}

bool WinHost::SystemPath(const std::string& path, std::wstring& out) const {
  const std::string absolute = WinResolve(cwd_, path);
  if (absolute.empty()) {
    lastError_ = ENOENT;
    return false;
  }
  if (!WideFromUtf8(WinExtended(absolute), out)) {
    lastError_ = EILSEQ;
    return false;
  }
  return true;
}

bool WinHost::TakeCurrent(void* handle, const std::string& absolute) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) {
    lastError_ = ErrnoFromWin32(GetLastError());
    CloseHandle(handle);
    return false;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    lastError_ = ENOTDIR;
    CloseHandle(handle);
    return false;
  }
  if (cwdHandle_ != nullptr) CloseHandle(cwdHandle_);
  cwdHandle_ = handle;
  cwdId_ = IdOf(info);
  cwd_ = absolute;
  return true;
}

namespace {

// Opens a directory for listing and for the walk to stay in. Without
// FILE_SHARE_DELETE: while it is open, it cannot be renamed or removed, so
// the path kept for it stays true.
HANDLE OpenDirectory(const std::wstring& path, bool followLink) {
  return CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                     nullptr);
}

// The error of a directory that would not open: a file in the way reads as
// "not found" to the system, and as "not a directory" here.
int OpenDirError(const std::wstring& path, DWORD error) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return ENOTDIR;
  }
  return ErrnoFromWin32(error);
}

}  // namespace

bool WinHost::ChangeDir(const std::string& path) {
  const std::string absolute = WinResolve(cwd_, path);
  std::wstring wide;
  if (absolute.empty()) {
    lastError_ = ENOENT;
    return false;
  }
  if (!WideFromUtf8(WinExtended(absolute), wide)) {
    lastError_ = EILSEQ;
    return false;
  }
  HANDLE h = OpenDirectory(wide, true);
  if (h == INVALID_HANDLE_VALUE) {
    lastError_ = OpenDirError(wide, GetLastError());
    return false;
  }
  return TakeCurrent(h, absolute);
}

bool WinHost::EnterDir(const DirEntry& entry, size_t /*depth*/) {
  std::string absolute = cwd_;
  if (absolute.back() != '\\') absolute += '\\';
  absolute += entry.name;
  std::wstring wide;
  if (!WideFromUtf8(WinExtended(absolute), wide)) {
    lastError_ = EILSEQ;
    return false;
  }
  // The entry itself: a link put in the directory's place is opened as the
  // link, and refused.
  HANDLE h = OpenDirectory(wide, false);
  if (h == INVALID_HANDLE_VALUE) {
    lastError_ = OpenDirError(wide, GetLastError());
    return false;
  }
  if (const uint32_t tag = ReparseTag(h); tag != 0) {
    CloseHandle(h);
    if (IsLinkReparseTag(tag)) {
      lastError_ = ENOTDIR;
      return false;
    }
    // A placeholder of a cloud folder and the like: opened as itself it
    // lists nothing.
    h = OpenDirectory(wide, true);
    if (h == INVALID_HANDLE_VALUE) {
      lastError_ = OpenDirError(wide, GetLastError());
      return false;
    }
  }
  // A file system that gives no file IDs in its listings (0) has no links
  // either: the check above is all there is to do.
  BY_HANDLE_FILE_INFORMATION info;
  if (entry.id.inode != 0 && GetFileInformationByHandle(h, &info) && IdOf(info) != entry.id) {
    CloseHandle(h);
    lastError_ = ENOENT;
    return false;
  }
  return TakeCurrent(h, absolute);
}

bool WinHost::CurrentDirId(DirId& id) {
  if (cwdHandle_ == nullptr && !ChangeDir(cwd_)) return false;
  id = cwdId_;
  return true;
}

bool WinHost::MakeDirs(const std::string& path) {
  const std::string absolute = WinResolve(cwd_, path);
  const size_t rootLength = WinRootLength(absolute);
  if (rootLength == 0) {
    lastError_ = ENOENT;
    return false;
  }
  SECURITY_ATTRIBUTES security{sizeof security, PrivateSecurity(), FALSE};
  std::wstring wide;
  for (size_t pos = rootLength; pos <= absolute.size();) {
    size_t end = absolute.find('\\', pos);
    if (end == std::string::npos) end = absolute.size();
    if (!WideFromUtf8(WinExtended(absolute.substr(0, end)), wide)) {
      lastError_ = EILSEQ;
      return false;
    }
    if (!CreateDirectoryW(wide.c_str(), &security) && GetLastError() != ERROR_ALREADY_EXISTS) {
      lastError_ = ErrnoFromWin32(GetLastError());
      return false;
    }
    pos = end + 1;
  }
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    lastError_ = ENOTDIR;
    return false;
  }
  return true;
}

bool WinHost::ReadDir(DirListing& out) {
  out.Reset();
  if (cwdHandle_ == nullptr && !ChangeDir(cwd_)) return false;
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(cwdHandle_, kind, dirBuffer_.data(),
                                      static_cast<DWORD>(dirBuffer_.size()))) {
      const DWORD error = GetLastError();
      // The end; or, on the first read, a directory with no entry at all.
      if (error == ERROR_NO_MORE_FILES ||
          (kind == FileIdBothDirectoryRestartInfo && error == ERROR_FILE_NOT_FOUND)) {
        return true;
      }
      lastError_ = ErrnoFromWin32(error);
      out.Reset();
      return false;
    }
    kind = FileIdBothDirectoryInfo;
    size_t offset = 0;
    for (;;) {
      const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(dirBuffer_.data() + offset);
      DirEntry& entry = out.Append();
      entry.id = DirId{};
      entry.statError = 0;
      const bool named = Utf8FromWide(
          std::wstring_view(info->FileName, info->FileNameLength / sizeof(wchar_t)), entry.name);
      AsciiUpperInto(entry.name, entry.upperName);
      const DWORD attributes = info->FileAttributes;
      uint8_t attrib = static_cast<uint8_t>(attributes & kDosAttributes);
      // For a reparse point the EA size field holds its tag.
      if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsLinkReparseTag(info->EaSize)) {
        attrib |= kAttrSystem;
      }
      entry.attrib = attrib;
      const bool isDir = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      entry.size = isDir ? 0 : info->EndOfFile.QuadPart;
      if (isDir) entry.id = DirId{cwdId_.device, static_cast<uint64_t>(info->FileId.QuadPart)};
      const uint64_t stamp = static_cast<uint64_t>(info->LastWriteTime.QuadPart);
      // Dates are kept to two seconds: one conversion serves every file
      // written within the same two seconds.
      if (stamp / 20000000 != cachedStamp_) {
        cachedStamp_ = stamp / 20000000;
        PackFileTime(stamp, cachedDate_, cachedTime_);
      }
      entry.date = cachedDate_;
      entry.time = cachedTime_;
      if (!named) {
        // No list line can name it (a lone surrogate): it is reported, with
        // U+FFFD in its place, and neither saved nor entered.
        entry.statError = EILSEQ;
        entry.attrib = 0;
        entry.size = 0;
      }
      if (info->NextEntryOffset == 0) break;
      offset += info->NextEntryOffset;
    }
  }
}

std::unique_ptr<TextSource> WinHost::OpenText(const std::string& path) {
  std::wstring wide;
  if (!SystemPath(path, wide)) return nullptr;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    lastError_ = EISDIR;
    return nullptr;
  }
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    lastError_ = ErrnoFromWin32(GetLastError());
    return nullptr;
  }
  // Only a file on a disk is read: a pipe or a device reads as empty.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return std::make_unique<EmptySource>();
  }
  // A profile or rules file of that size is no such file, and reading it
  // would take the run with it.
  LARGE_INTEGER size;
  if (GetFileSizeEx(h, &size) && size.QuadPart > kMaxTextFile) {
    CloseHandle(h);
    lastError_ = EFBIG;
    return nullptr;
  }
  return std::make_unique<WinTextSource>(h);
}

bool WinHost::PlainFileOfUser(void* handle) const {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      info.nNumberOfLinks != 1 || GetFileType(handle) != FILE_TYPE_DISK) {
    return false;
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  // An administrator's files may be owned by the administrators' group,
  // the token's default owner.
  const bool mine = SameSid(userSid_, owner) || SameSid(ownerSid_, owner);
  LocalFree(descriptor);
  return mine;
}

bool WinHost::ClearOldFile(const std::wstring& path) {
  // The entry itself, not what a link in its place leads to.
  HANDLE h =
      CreateFileW(path.c_str(), DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // Nothing there, or nothing this user may delete: the creation that
  // follows says which.
  if (h == INVALID_HANDLE_VALUE) return true;
  if (!PlainFileOfUser(h)) {
    CloseHandle(h);
    lastError_ = EEXIST;
    return false;
  }
  // Deleted at once where the system can (the name is free even while a
  // command still has the file open), else when the last handle closes.
  FILE_DISPOSITION_INFO_EX now{FILE_DISPOSITION_FLAG_DELETE |
                               FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
  FILE_DISPOSITION_INFO later{TRUE};
  bool ok = SetFileInformationByHandle(h, kDispositionInfoEx, &now, sizeof now) ||
            SetFileInformationByHandle(h, FileDispositionInfo, &later, sizeof later);
  if (!ok) lastError_ = ErrnoFromWin32(GetLastError());
  CloseHandle(h);
  return ok;
}

void* WinHost::PrivateSecurity() {
  if (!privateSecurity_.empty()) return privateSecurity_.data();
  if (userSid_.empty()) return nullptr;
  const DWORD aclSize = static_cast<DWORD>(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) +
                                           userSid_.size() - sizeof(DWORD));
  privateAcl_.assign(aclSize, 0);
  privateSecurity_.assign(sizeof(SECURITY_DESCRIPTOR), 0);
  auto* acl = reinterpret_cast<ACL*>(privateAcl_.data());
  auto* descriptor = reinterpret_cast<SECURITY_DESCRIPTOR*>(privateSecurity_.data());
  // Only the user has access, whatever the directory above passes on: the
  // lists name private files, and a Temp directory may be shared.
  if (!InitializeAcl(acl, aclSize, ACL_REVISION) ||
      !AddAccessAllowedAceEx(acl, ACL_REVISION, CONTAINER_INHERIT_ACE | OBJECT_INHERIT_ACE,
                             FILE_ALL_ACCESS, userSid_.data()) ||
      !InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(descriptor, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    privateSecurity_.clear();
    return nullptr;
  }
  return privateSecurity_.data();
}

std::unique_ptr<OutFile> WinHost::CreateFile(const std::string& path) {
  std::wstring wide;
  if (!SystemPath(path, wide)) return nullptr;
  if (!ClearOldFile(wide)) return nullptr;
  SECURITY_ATTRIBUTES security{sizeof security, PrivateSecurity(), FALSE};
  // Made new: whatever took the name since it was cleared is not written
  // through. Commands may read the file, and delete it, while the run
  // still has it open.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                         &security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    lastError_ = ErrnoFromWin32(GetLastError());
    return nullptr;
  }
  return std::make_unique<WinOutFile>(h, *this);
}

bool WinHost::RemoveFile(const std::string& path) {
  std::wstring wide;
  if (!SystemPath(path, wide)) return false;
  if (!DeleteFileW(wide.c_str())) {
    lastError_ = ErrnoFromWin32(GetLastError());
    return false;
  }
  return true;
}

bool WinHost::Exists(const std::string& path) const {
  std::wstring wide;
  return SystemPath(path, wide) && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

LockResult WinHost::LockRun(const std::string& path) {
  std::wstring wide;
  if (!SystemPath(path, wide)) return LockResult::kRefused;
  SECURITY_ATTRIBUTES security{sizeof security, PrivateSecurity(), FALSE};
  // Not shared for deletion: a lock file removed and made again would lock
  // nothing.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, &security, OPEN_ALWAYS,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    lastError_ = ErrnoFromWin32(GetLastError());
    return LockResult::kRefused;
  }
  if (!PlainFileOfUser(h)) {
    lastError_ = EEXIST;
    CloseHandle(h);
    return LockResult::kRefused;
  }
  OVERLAPPED at{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD error = GetLastError();
    lastError_ = ErrnoFromWin32(error);
    CloseHandle(h);
    return error == ERROR_LOCK_VIOLATION ? LockResult::kInUse : LockResult::kRefused;
  }
  lockHandles_.push_back(h);
  return LockResult::kLocked;
}

bool WinHost::Interpreter(std::wstring& out) {
  out.clear();
  const char* comspec = GetEnv("COMSPEC");
  if (comspec != nullptr && *comspec != '\0') {
    std::wstring named;
    if (!WideFromUtf8(comspec, named)) {
      lastError_ = EILSEQ;
      return false;
    }
    const bool absolute =
        (named.size() >= 3 && named[1] == L':' && (named[2] == L'\\' || named[2] == L'/')) ||
        (named.size() >= 2 && named[0] == L'\\' && named[1] == L'\\');
    if (absolute) {
      out = named;
      return true;
    }
    // A bare name is looked for along PATH only: the directory being saved
    // is never searched for the interpreter.
    const char* path = GetEnv("PATH");
    std::wstring widePath;
    if (path == nullptr || !WideFromUtf8(path, widePath)) {
      lastError_ = ENOENT;
      return false;
    }
    std::vector<wchar_t> found(MAX_PATH);
    for (;;) {
      DWORD n = SearchPathW(widePath.c_str(), named.c_str(), L".exe",
                            static_cast<DWORD>(found.size()), found.data(), nullptr);
      if (n == 0) {
        lastError_ = ErrnoFromWin32(GetLastError());
        return false;
      }
      if (n < found.size()) {
        out.assign(found.data(), n);
        return true;
      }
      found.resize(n);
    }
  }
  std::vector<wchar_t> system(MAX_PATH);
  UINT n = GetSystemDirectoryW(system.data(), static_cast<UINT>(system.size()));
  if (n == 0 || n >= system.size()) {
    lastError_ = ErrnoFromWin32(GetLastError());
    return false;
  }
  out.assign(system.data(), n);
  out += L"\\cmd.exe";
  return true;
}

CommandResult WinHost::RunCommand(const std::string& command) {
  CommandResult result;
  streams_->Out().flush();
  streams_->Err().flush();

  // The command runs in the walk's directory, as the relative paths of the
  // lists require. The interpreter cannot start in a network path (it
  // would start in the Windows directory instead), nor in one past the
  // system's limit.
  std::wstring dir;
  if (cwd_.compare(0, 2, "\\\\") == 0) {
    lastError_ = ENOENT;
    return result;
  }
  if (!WideFromUtf8(cwd_, dir)) {
    lastError_ = EILSEQ;
    return result;
  }
  if (!SetCurrentDirectoryW(dir.c_str())) {
    lastError_ = ErrnoFromWin32(GetLastError());
    return result;
  }

  std::wstring interpreter;
  if (!Interpreter(interpreter)) return result;
  std::wstring wideCommand;
  if (!WideFromUtf8(command, wideCommand)) {
    lastError_ = EILSEQ;
    return result;
  }
  // With /s, cmd takes everything between the first and the last quote as
  // the command, whatever quotes it holds itself.
  std::wstring line = L"\"" + interpreter + L"\" /s /c \"" + wideCommand + L"\"";

  // The command gets the program's standard streams, and no handle of the
  // program's own.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  HANDLE* slots[3] = {&startup.hStdInput, &startup.hStdOutput, &startup.hStdError};
  const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    HANDLE h = GetStdHandle(ids[i]);
    *slots[i] = nullptr;
    if (Usable(h)) {
      DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), slots[i], 0, TRUE,
                      DUPLICATE_SAME_ACCESS);
    }
  }
  PROCESS_INFORMATION process{};
  // A group of its own: Ctrl+C and Ctrl+Break reach it through this
  // program, which has seen them first.
  const BOOL started =
      CreateProcessW(interpreter.c_str(), line.data(), nullptr, nullptr, TRUE,
                     CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &process);
  const DWORD startError = GetLastError();
  for (HANDLE* slot : slots) {
    if (*slot != nullptr) CloseHandle(*slot);
  }
  if (!started) {
    lastError_ = ErrnoFromWin32(startError);
    return result;
  }
  CloseHandle(process.hThread);
  g_commandGroup = process.dwProcessId;
  if (g_stopSignal.load() == SIGINT) PassOnStop();
  // Waited for to its end, even after a stop, which reaches it too.
  WaitForSingleObject(process.hProcess, INFINITE);
  g_commandGroup = 0;
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  result.started = true;
  if (code == kControlCExit) {
    result.signaled = true;
    result.status = SIGINT;
  } else {
    result.status = static_cast<int>(code);
  }
  return result;
}

std::unique_ptr<Host> NewSystemHost() {
  return std::make_unique<WinHost>();
}
