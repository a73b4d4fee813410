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

#include <cerrno>
#include <csignal>
#include <cstring>

#include "run/host/ascii.h"
#include "run/host/win_console.h"
#include "run/host/win_error.h"
#include "run/host/win_path.h"
#include "run/host/win_text.h"

namespace {

constexpr uint16_t kFirstDate = (0 << 9) | (1 << 5) | 1;     // 1 January 1980
constexpr uint16_t kLastDate = (127 << 9) | (12 << 5) | 31;  // 31 December 2107
constexpr uint16_t kLastTime = (23 << 11) | (59 << 5) | 29;  // 23:59:58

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

// A file written through WriteFile from a 64 KiB buffer. The first failure
// sticks: every later Write and the Close answer false, and the host's last
// error holds the error of the failed call.
class WinOutFile : public OutFile {
 public:
  static constexpr size_t kBufferSize = 64 * 1024;

  WinOutFile(HANDLE handle, WinHost& host)
      : handle_(handle), host_(host), buffer_(new char[kBufferSize]) {}
  ~WinOutFile() override {
    if (handle_ != nullptr) Close();
  }

  bool Write(std::string_view text) override {
    if (failed_ || handle_ == nullptr) return Fail(failed_ ? error_ : EBADF);
    if (used_ + text.size() > kBufferSize) {
      if (!FlushBuffer()) return false;
      if (text.size() >= kBufferSize) {
        if (!WriteAll(text.data(), text.size())) return false;
        written_ += static_cast<int64_t>(text.size());
        return true;
      }
    }
    std::memcpy(buffer_.get() + used_, text.data(), text.size());
    used_ += text.size();
    written_ += static_cast<int64_t>(text.size());
    return true;
  }

  int64_t Tell() const override { return written_; }

  bool Flush() override {
    if (failed_ || handle_ == nullptr) return Fail(failed_ ? error_ : EBADF);
    return FlushBuffer();
  }

  bool Close() override {
    if (handle_ == nullptr) return !failed_;
    bool ok = !failed_ && FlushBuffer();
    if (!CloseHandle(handle_) && ok) ok = Fail(ErrnoFromWin32(GetLastError()));
    handle_ = nullptr;
    return ok;
  }

 private:
  bool Fail(int error) {
    failed_ = true;
    error_ = error;
    host_.SetError(error);
    return false;
  }

  bool FlushBuffer() {
    if (used_ == 0) return true;
    bool ok = WriteAll(buffer_.get(), used_);
    used_ = 0;
    return ok;
  }

  bool WriteAll(const char* data, size_t size) {
    while (size > 0) {
      DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
      DWORD written = 0;
      if (!::WriteFile(handle_, data, chunk, &written, nullptr)) {
        return Fail(ErrnoFromWin32(GetLastError()));
      }
      if (written == 0) return Fail(EIO);
      data += written;
      size -= written;
    }
    return true;
  }

  HANDLE handle_;
  WinHost& host_;
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
  int64_t written_ = 0;
  bool failed_ = false;
  int error_ = 0;
};

// Makes the directory `absolute` and every missing one above it.
bool MakeDirs(const std::string& absolute) {
  const size_t rootLength = WinRootLength(absolute);
  if (rootLength == 0) return false;
  size_t pos = rootLength;
  while (pos <= absolute.size()) {
    size_t end = absolute.find('\\', pos);
    if (end == std::string::npos) end = absolute.size();
    std::wstring wide;
    if (!WideFromUtf8(WinExtended(absolute.substr(0, end)), wide)) return false;
    if (!CreateDirectoryW(wide.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return false;
    }
    pos = end + 1;
  }
  return true;
}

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
    date = kLastDate;
    time = kLastTime;
    return;
  }
  if (local.wYear < 1980) {
    date = kFirstDate;
    time = 0;
  } else if (local.wYear > 2107) {
    date = kLastDate;
    time = kLastTime;
  } else {
    date = static_cast<uint16_t>((local.wYear - 1980) << 9 | local.wMonth << 5 | local.wDay);
    time = static_cast<uint16_t>(local.wHour << 11 | local.wMinute << 5 | local.wSecond / 2);
  }
}

WinHost::WinHost()
    : userSid_(TokenSid(TokenUser)),
      ownerSid_(TokenSid(TokenOwner)),
      dirBuffer_(64 * 1024),
      outBuf_(std::make_unique<StdStreamBuf>(GetStdHandle(STD_OUTPUT_HANDLE))),
      errBuf_(std::make_unique<StdStreamBuf>(GetStdHandle(STD_ERROR_HANDLE))),
      out_(outBuf_.get()),
      err_(errBuf_.get()) {
  // Standard error is unbuffered and tied to standard output, so that both
  // appear in the order in which they were written.
  err_.setf(std::ios::unitbuf);
  err_.tie(&out_);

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
  out_.flush();
  if (cwdHandle_ != nullptr) CloseHandle(cwdHandle_);
}

void WinHost::SetErrorFromSystem() {
  lastError_ = ErrnoFromWin32(GetLastError());
}

const char* WinHost::DefaultTemp() const {
  if (!defaultTempKnown_) {
    defaultTempKnown_ = true;
    std::string base;
    std::vector<wchar_t> value(MAX_PATH);
    DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", value.data(), value.size());
    if (n >= value.size()) {
      value.resize(n);
      n = GetEnvironmentVariableW(L"LOCALAPPDATA", value.data(), value.size());
    }
    if (n > 0 && n < value.size()) {
      Utf8FromWide(std::wstring_view(value.data(), n), base);
    } else {
      PWSTR known = nullptr;
      if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known))) {
        Utf8FromWide(known, base);
      }
      CoTaskMemFree(known);
    }
    // The per-user folder, not a directory every user of the machine can
    // read; made when missing, like its parents.
    std::string absolute = WinResolve(cwd_, base);
    if (!base.empty() && !absolute.empty()) {
      defaultTemp_ = absolute + "\\durvo";
      MakeDirs(defaultTemp_);
    }
  }
  return defaultTemp_.c_str();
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
    DWORD n = GetEnvironmentVariableW(wideName.c_str(), value.data(), value.size());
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

std::string WinHost::ErrorText(int error) const {
  return std::strerror(error);
}

bool WinHost::SystemPath(const std::string& path, std::wstring& out) {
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

bool WinHost::OpenCurrent(const std::string& absolute) {
  std::wstring wide;
  if (!WideFromUtf8(WinExtended(absolute), wide)) {
    lastError_ = EILSEQ;
    return false;
  }
  // Opened without FILE_SHARE_DELETE: while the walk is in it, neither it
  // nor a directory above it can be renamed or removed, so the path kept
  // for it stays true.
  HANDLE h = CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A file in the way of a path reads as "not found" to the system.
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      lastError_ = ENOTDIR;
    } else {
      lastError_ = ErrnoFromWin32(error);
    }
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    SetErrorFromSystem();
    CloseHandle(h);
    return false;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    lastError_ = ENOTDIR;
    CloseHandle(h);
    return false;
  }
  if (cwdHandle_ != nullptr) CloseHandle(cwdHandle_);
  cwdHandle_ = h;
  cwdVolume_ = info.dwVolumeSerialNumber;
  cwd_ = absolute;
  return true;
}

bool WinHost::ChangeDir(const std::string& path) {
  const std::string absolute = WinResolve(cwd_, path);
  if (absolute.empty()) {
    lastError_ = ENOENT;
    return false;
  }
  return OpenCurrent(absolute);
}

bool WinHost::ReadDir(DirListing& out) {
  out.Reset();
  if (cwdHandle_ == nullptr && !OpenCurrent(cwd_)) return false;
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
      entry.unconvertible = !Utf8FromWide(
          std::wstring_view(info->FileName, info->FileNameLength / sizeof(wchar_t)), entry.name);
      AsciiUpperInto(entry.name, entry.upperName);
      const DWORD attributes = info->FileAttributes;
      uint8_t attrib = static_cast<uint8_t>(attributes & kDosAttributes);
      // For a reparse point the EA size field holds its tag.
      if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsLinkReparseTag(info->EaSize)) {
        attrib |= kAttrSystem;
      }
      entry.attrib = attrib;
      entry.size = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : info->EndOfFile.QuadPart;
      const uint64_t stamp = static_cast<uint64_t>(info->LastWriteTime.QuadPart);
      // Dates are kept to two seconds: one conversion serves every file
      // written within the same two seconds.
      if (stamp / 20000000 != cachedStamp_) {
        cachedStamp_ = stamp / 20000000;
        PackFileTime(stamp, cachedDate_, cachedTime_);
      }
      entry.date = cachedDate_;
      entry.time = cachedTime_;
      if (info->NextEntryOffset == 0) break;
      offset += info->NextEntryOffset;
    }
  }
}

bool WinHost::ReadFile(const std::string& path, std::string& content) {
  content.clear();
  std::wstring wide;
  if (!SystemPath(path, wide)) return false;
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    lastError_ = EISDIR;
    return false;
  }
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    SetErrorFromSystem();
    return false;
  }
  // Only a file on a disk is read: anything else reads as empty.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return true;
  }
  char buffer[16384];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buffer, sizeof buffer, &n, nullptr)) {
      SetErrorFromSystem();
      CloseHandle(h);
      content.clear();
      return false;
    }
    if (n == 0) break;
    content.append(buffer, n);
  }
  CloseHandle(h);
  return true;
}

bool WinHost::OwnedByUser(void* handle) const {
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
  BY_HANDLE_FILE_INFORMATION info;
  const bool plain =
      GetFileInformationByHandle(h, &info) &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
      info.nNumberOfLinks == 1 && GetFileType(h) == FILE_TYPE_DISK && OwnedByUser(h);
  if (!plain) {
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
  if (!ok) SetErrorFromSystem();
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
  // Only the user has access, whatever the directory passes on: the lists
  // name private files, and a Temp directory may be shared.
  if (!InitializeAcl(acl, aclSize, ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, userSid_.data()) ||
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
  // Made new: whatever took the name since it was cleared is not
  // written through. Commands may read the file, and delete it, while the
  // run still has it open.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                         &security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    SetErrorFromSystem();
    return nullptr;
  }
  return std::make_unique<WinOutFile>(h, *this);
}

bool WinHost::RemoveFile(const std::string& path) {
  std::wstring wide;
  if (!SystemPath(path, wide)) return false;
  if (!DeleteFileW(wide.c_str())) {
    SetErrorFromSystem();
    return false;
  }
  return true;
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
    // A bare name is looked for along PATH only: the directory being
    // saved is never searched for the interpreter.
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
        SetErrorFromSystem();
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
    SetErrorFromSystem();
    return false;
  }
  out.assign(system.data(), n);
  out += L"\\cmd.exe";
  return true;
}

CommandResult WinHost::RunCommand(const std::string& command) {
  CommandResult result;
  out_.flush();

  // The command runs in the walk's directory, as the relative paths of the
  // lists require. The interpreter cannot start in a network path or one
  // past the system's limit; it would start somewhere else instead.
  std::wstring dir;
  if (!WideFromUtf8(cwd_, dir)) {
    lastError_ = EILSEQ;
    return result;
  }
  if (cwd_.compare(0, 2, "\\\\") == 0) {
    lastError_ = ENOENT;
    return result;
  }
  if (!SetCurrentDirectoryW(dir.c_str())) {
    SetErrorFromSystem();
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

  // The command gets the program's standard streams, and no other handle
  // of the program's own.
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
  const BOOL started = CreateProcessW(interpreter.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  const DWORD startError = GetLastError();
  for (HANDLE* slot : slots) {
    if (*slot != nullptr) CloseHandle(*slot);
  }
  if (!started) {
    lastError_ = ErrnoFromWin32(startError);
    return result;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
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
