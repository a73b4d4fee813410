#include "run/host/win_host.h"

#include <windows.h>
// windows.h names its functions after the character set; the host's own
// CreateFile is meant below.
#undef CreateFile
#include <shellapi.h>
#include <shlobj.h>

#include <cerrno>
#include <cstring>

#include "run/host/path_spill.h"
#include "run/host/win_archive.h"
#include "run/host/win_console.h"
#include "run/host/win_error.h"
#include "run/host/win_files.h"
#include "run/host/win_lists.h"
#include "run/host/win_path.h"
#include "run/host/win_text.h"

WinHost::WinHost()
    : streams_(std::make_unique<WinStdStreams>(GetStdHandle(STD_OUTPUT_HANDLE),
                                               GetStdHandle(STD_ERROR_HANDLE))) {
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
  if (cwdDir_.handle != nullptr) CloseHandle(cwdDir_.handle);
  for (void* h : lockHandles_) CloseHandle(h);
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
  ListFiles lists = SplitListBase(base);
  std::wstring dir;
  if (SystemPath(lists.dir.empty() ? "." : lists.dir, dir)) FindOwnLists(dir, user_, lists);
  return lists;
}

std::string WinHost::CopyListsCommand(const std::string& base,
                                      const std::string& destination) const {
  return CopyOwnListsCommand(OwnListFiles(base), base, destination);
}

std::string WinHost::DeleteListsCommand(const std::string& base) const {
  return DeleteOwnListsCommand(OwnListFiles(base));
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

bool WinHost::ProgressDue() {
  return streams_->ProgressDue();
}

void WinHost::ShowProgress(std::string_view line) {
  streams_->ShowProgress(line);
}

std::string WinHost::ErrorText(int error) const {
  return std::strerror(error);
}

bool WinHost::Resolve(const std::string& path, std::string& absolute, std::wstring& system) const {
  absolute = WinResolve(cwd_, path);
  if (absolute.empty()) {
    lastError_ = ENOENT;
    return false;
  }
  if (!WideFromUtf8(WinExtended(absolute), system)) {
    lastError_ = EILSEQ;
    return false;
  }
  return true;
}

bool WinHost::SystemPath(const std::string& path, std::wstring& out) const {
  std::string absolute;
  return Resolve(path, absolute, out);
}

void WinHost::TakeCurrent(const WinDir& dir, const std::string& absolute) {
  if (cwdDir_.handle != nullptr) CloseHandle(cwdDir_.handle);
  cwdDir_ = dir;
  cwd_ = absolute;
}

bool WinHost::ChangeDir(const std::string& path) {
  std::string absolute;
  std::wstring wide;
  WinDir dir;
  if (!Resolve(path, absolute, wide) || !OpenDirAtPath(wide, dir, lastError_)) return false;
  TakeCurrent(dir, absolute);
  return true;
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
  WinDir dir;
  if (!OpenListedDir(wide, entry.id, dir, lastError_)) return false;
  TakeCurrent(dir, absolute);
  return true;
}

bool WinHost::CurrentDirId(DirId& id) {
  if (cwdDir_.handle == nullptr && !ChangeDir(cwd_)) return false;
  id = cwdDir_.id;
  return true;
}

bool WinHost::MakeDirs(const std::string& path) {
  return MakeDirsAt(WinResolve(cwd_, path), user_.PrivateSecurity(), lastError_);
}

bool WinHost::ReadDir(DirListing& out) {
  out.Reset();
  if (cwdDir_.handle == nullptr && !ChangeDir(cwd_)) return false;
  return reader_.Read(cwdDir_, out, lastError_);
}

std::unique_ptr<TextSource> WinHost::OpenText(const std::string& path) {
  std::wstring wide;
  if (!SystemPath(path, wide)) return nullptr;
  return OpenWinText(wide, lastError_);
}

std::unique_ptr<OutFile> WinHost::CreateFile(const std::string& path) {
  std::wstring wide;
  if (!SystemPath(path, wide)) return nullptr;
  return CreateWinFile(
      wide, user_, [this](int error) { KeepError(error); }, lastError_);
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
  void* handle = nullptr;
  const LockResult result = LockWinFile(wide, user_, handle, lastError_);
  if (result == LockResult::kLocked) lockHandles_.push_back(handle);
  return result;
}

CommandResult WinHost::RunCommand(const std::string& command) {
  streams_->Out().flush();
  streams_->Err().flush();
  std::wstring interpreter;
  if (!SetCommandDir(cwd_, lastError_) ||
      !FindInterpreter(GetEnv("COMSPEC"), GetEnv("PATH"), interpreter, lastError_)) {
    return CommandResult{};
  }
  return RunThrough(interpreter, command, lastError_);
}

std::unique_ptr<Host> NewSystemHost() {
  return std::make_unique<WinHost>();
}

std::unique_ptr<ArchiveSpill> WinHost::NewArchiveSpill(const std::string& startDir) {
  return std::make_unique<PathSpill>(startDir, LineEnd());
}

void WinHost::RecordArchived(const std::vector<std::string>& spills) {
  int64_t failed = 0;
  std::string first;
  for (const std::string& spill : spills) {
    std::wstring wide;
    if (!SystemPath(spill, wide)) continue;
    WinSpillSource file(wide);
    if (!file.IsOpen()) {
      archiveNotices_.push_back(HostNotice{spill, ErrorText(file.Error()) + "; nothing cleared"});
      continue;
    }
    struct Source : TextSource {
      explicit Source(WinSpillSource& f) : file(f) {}
      size_t Read(char* buffer, size_t size) override { return file.Read(buffer, size); }
      WinSpillSource& file;
    } source(file);
    PathSpillLines lines(source);
    std::string start;
    std::string line;
    if (!lines.Next(start)) continue;
    PathSpillLine entry;
    while (lines.Next(line)) {
      if (!ParsePathSpillLine(line, entry)) continue;
      const std::string path = WinResolve(start, entry.path);
      int error = 0;
      if (!WideFromUtf8(WinExtended(path), wide) ||
          !ClearArchiveIfUnchanged(wide, entry.size, entry.modified, error)) {
        if (failed++ == 0) first = path + ": " + ErrorText(error != 0 ? error : EILSEQ);
      }
    }
  }
  if (failed > 0) {
    archiveNotices_.push_back(HostNotice{
        "archive attribute", "not cleared for " + std::to_string(failed) +
                                 " files (the first: " + first + "); they stay modified"});
  }
}

std::vector<HostNotice> WinHost::TakeArchiveNotices() {
  std::vector<HostNotice> taken;
  taken.swap(archiveNotices_);
  return taken;
}
