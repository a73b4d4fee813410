/*
 * Turns the run's requests into Win32 calls. Paths are made absolute against `cwd_`, widened to
 * UTF-16 and passed to helpers for directories, files, locks and commands; most failures land in
 * `lastError_`, which the caller reads after a false or null result. `cwd_` and the open handle in
 * `cwdDir_` describe the same directory and are replaced together, though the handle may stay
 * unopened until the first listing or identity query needs it. Lock handles are kept until
 * destruction. Notices about archive attributes gather in `archiveNotices_` until they are taken.
 */
#include "run/host/win_host.h"

#include <windows.h>
// windows.h names its functions after the character set; the host's own
// CreateFile is meant below.
#undef CreateFile
#include <knownfolders.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "run/host/path_spill.h"
#include "run/host/win_archive.h"
#include "run/host/win_console.h"
#include "run/host/win_error.h"
#include "run/host/win_files.h"
#include "run/host/win_lists.h"
#include "run/host/win_path.h"
#include "run/host/win_text.h"

WinHost::WinHost(FileFacts facts)
    : streams_(std::make_unique<WinStdStreams>(GetStdHandle(STD_OUTPUT_HANDLE),
                                               GetStdHandle(STD_ERROR_HANDLE))),
      user_(std::move(facts)) {
  // On success the call returns the length without the terminator, and when the buffer is too
  // small the size needed with it. A path of 300 characters first returns 301, the buffer grows to
  // 301, and the second call returns 300, which is less than the size and so fits.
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
  // The streams go first, while the locks are still held; closing the lock handles afterwards is
  // what lets another run take the same Temp.
  streams_.reset();
  if (cwdDir_.handle != nullptr) CloseHandle(cwdDir_.handle);
  for (void* h : lockHandles_) CloseHandle(h);
}

std::string WinHost::DefaultTemp() {
  // The user's own local application data, not a directory every user of
  // the machine can read.
  std::string base;
  // A variable set to nothing counts as missing, so the shell is asked in that case too.
  if (const char* local = GetEnv("LOCALAPPDATA"); local != nullptr && *local != '\0') {
    base = local;
  } else {
    // The shell's libraries are loaded only here, where the environment
    // lacks the folder: they bring the window system in, which keeps the
    // end of the session from the console handler (run/host/win_process.h).
    using KnownFolderFn = HRESULT(WINAPI*)(const GUID&, DWORD, HANDLE, PWSTR*);
    using FreeFn = void(WINAPI*)(LPVOID);
    // The flag limits the search to the system directory, so a DLL of the same name beside the
    // program or in the current directory is not picked up.
    HMODULE shell = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    HMODULE com = LoadLibraryExW(L"ole32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    auto known = shell == nullptr ? nullptr
                                  : reinterpret_cast<KnownFolderFn>(reinterpret_cast<void*>(
                                        GetProcAddress(shell, "SHGetKnownFolderPath")));
    auto release = com == nullptr ? nullptr
                                  : reinterpret_cast<FreeFn>(reinterpret_cast<void*>(
                                        GetProcAddress(com, "CoTaskMemFree")));
    PWSTR path = nullptr;
    if (known != nullptr && SUCCEEDED(known(FOLDERID_LocalAppData, 0, nullptr, &path))) {
      Utf8FromWide(path, base);
    }
    // The shell wants the path freed whether or not its call succeeded, and freeing null does
    // nothing, so this needs no check of the result.
    if (release != nullptr) release(path);
  }
  const std::string absolute = base.empty() ? std::string() : WinResolve(cwd_, base);
  if (absolute.empty()) return std::string();
  // A drive's root already ends in a separator: "C:\" gives "C:\durvo", while "C:\Data" gives
  // "C:\Data\durvo".
  return absolute + (absolute.back() == '\\' ? "durvo" : "\\durvo");
}

ListFiles WinHost::OwnListFiles(const std::string& base) const {
  ListFiles lists = SplitListBase(base);
  std::string absolute;
  std::wstring dir;
  // A base without a directory part is looked up in the walk's current directory. If the path
  // cannot be formed, the lists come back as they were split, with no search made.
  if (Resolve(lists.dir.empty() ? "." : lists.dir, absolute, dir)) {
    // By whole paths: the commands need not run where the lists are.
    lists.dir = absolute;
    FindOwnLists(dir, user_, lists);
  }
  return lists;
}

std::string WinHost::CopyListsCommand(const std::string& base,
                                      const std::string& destination) const {
  return CopyOwnListsCommand(OwnListFiles(base), base, destination);
}

std::string WinHost::DeleteListsCommand(const std::string& base) const {
  // RunCommand recognises the final deletion by comparing its whole text with this copy. The
  // caller must pass the string on unaltered; a changed one, or one from an earlier call, runs as
  // an ordinary command.
  deleteCommand_ = DeleteOwnListsCommand(OwnListFiles(base));
  return deleteCommand_;
}

std::vector<std::string> WinHost::ProfileCandidates(const std::string& besideProgram) {
  return {besideProgram};
}

void WinHost::SplitArgument(const std::string& argument, std::string& root, std::string& rest) {
  // Each drive's own current directory is kept in the environment as
  // "=X:", as cmd keeps it.
  WinArgument parts = WinSplitArgument(cwd_, argument, [this](char drive) {
    // For drive C the name looked up is "=C:". A drive with no directory of its own on record
    // yields an empty string.
    const char name[] = {'=', drive, ':', '\0'};
    const char* dir = GetEnv(name);
    return dir != nullptr ? std::string(dir) : std::string();
  });
  root = std::move(parts.root);
  rest = std::move(parts.rest);
}

std::vector<std::string> WinHost::Arguments(int argc, char** argv) {
  const std::vector<std::wstring> wide = SplitCommandLine(GetCommandLineW());
  // `argv` holds the arguments in the process's code page, where some characters may be lost, so
  // it serves only when the wide command line yields nothing.
  if (wide.empty()) return Host::Arguments(argc, argv);
  std::vector<std::string> args;
  for (const std::wstring& w : wide) {
    std::string arg;
    Utf8FromWide(w, arg);
    args.push_back(std::move(arg));
  }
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
    // Unlike the current directory call, this one returns just the buffer size when the path is
    // cut, not the size needed. The buffer therefore doubles, 260 to 520 and so on, until the
    // result is shorter than it.
    buffer.resize(buffer.size() * 2);
  }
  return argv0 != nullptr ? argv0 : "";
}

// Each name is read from the system once and then answered from `env_`, so later changes to the
// environment are not seen by this host. The returned pointer stays valid as long as the host,
// because entries are never replaced or erased.
const char* WinHost::GetEnv(const char* name) {
  auto found = env_.find(name);
  if (found != env_.end()) return found->second ? found->second->c_str() : nullptr;
  // The slot is made before the lookup, so an unset name leaves a null entry behind and is
  // remembered as unset.
  std::unique_ptr<std::string>& slot = env_[name];
  std::wstring wideName;
  if (!WideFromUtf8(name, wideName)) return nullptr;
  std::vector<wchar_t> value(256);
  for (;;) {
    ::SetLastError(0);
    DWORD n =
        GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    // Zero is returned both for an unset variable and for an empty one, and only the error code
    // tells them apart. It is cleared before each call because a successful call need not reset
    // it.
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return nullptr;
    if (n < value.size()) {
      slot = std::make_unique<std::string>();
      Utf8FromWide(std::wstring_view(value.data(), n), *slot);
      return slot->c_str();
    }
    // Here `n` counts the terminator: a value of 300 characters asks for 301.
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

int WinHost::StopStatus() const {
  return Interrupted() == SIGINT ? static_cast<int>(kControlCExit) : Host::StopStatus();
}

bool WinHost::StartedAlone() {
  DWORD processes[2];
  DWORD mode = 0;
  // The call returns the number of processes even when the array is too small, so any result but 1
  // means company or no console. GetConsoleMode fails when standard input is redirected to a file
  // or pipe.
  return GetConsoleProcessList(processes, 2) == 1 &&
         GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

void WinHost::WaitForKey() {
  // One key, not a line, and not shown.
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  GetConsoleMode(in, &mode);
  // With line input on, the read would wait for Enter; with echo on, the key would appear.
  SetConsoleMode(in, mode & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
  wchar_t key = 0;
  DWORD n = 0;
  ReadConsoleW(in, &key, 1, &n, nullptr);
  // The mode belongs to the console rather than to this process, so it would outlast the program
  // if it were not put back.
  SetConsoleMode(in, mode);
}

std::string WinHost::ErrorText(int error) const {
  // This number is the host's own and no C error, so it must be caught before the general lookup.
  if (error == kErrorNotRegularFile) return kNotRegularFileText;
  return WinErrorText(error);
}

bool WinHost::Resolve(const std::string& path, std::string& absolute, std::wstring& system) const {
  absolute = WinResolve(cwd_, path);
  if (absolute.empty()) {
    lastError_ = ENOENT;
    return false;
  }
  if (!WideFromUtf8(WinExtended(absolute), system)) {
    // Reached when the name is not valid UTF-8, for example when it holds a lone byte 0xFF.
    lastError_ = EILSEQ;
    return false;
  }
  return true;
}

bool WinHost::SystemPath(const std::string& path, std::wstring& out) const {
  std::string absolute;
  return Resolve(path, absolute, out);
}

// Takes over the handle in `dir`. Callers come here only after the new directory has opened, so a
// failed step leaves the old directory current and still open.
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
  // The identity from the listing goes along, so a different directory put under the same name
  // since then is refused instead of entered.
  if (!OpenListedDir(wide, entry.id, dir, lastError_)) return false;
  TakeCurrent(dir, absolute);
  return true;
}

bool WinHost::CurrentDirId(DirId& id) {
  // The constructor sets only the path, so the first use opens the directory by changing to where
  // the walk already is.
  if (cwdDir_.handle == nullptr && !ChangeDir(cwd_)) return false;
  id = cwdDir_.id;
  return true;
}

bool WinHost::MakeDirs(const std::string& path) {
  return MakeDirsAt(WinResolve(cwd_, path), user_.PrivateSecurity(), lastError_);
}

bool WinHost::ReadDir(DirListing& out) {
  // Emptied before anything can fail, so entries of an earlier directory never remain after an
  // error.
  out.Reset();
  if (cwdDir_.handle == nullptr && !ChangeDir(cwd_)) return false;
  std::wstring path;
  if (!WideFromUtf8(WinExtended(cwd_), path)) {
    lastError_ = EILSEQ;
    return false;
  }
  return reader_.Read(cwdDir_, path, out, lastError_);
}

std::unique_ptr<TextSource> WinHost::OpenText(const std::string& path) {
  std::wstring wide;
  if (!SystemPath(path, wide)) return nullptr;
  return OpenWinText(wide, lastError_);
}

void WinHost::RemoveOwnFiles(const std::string& dir,
                             const std::function<bool(std::string_view name)>& leftover) {
  std::string absolute;
  std::wstring wide;
  // Nothing is reported to the caller: a directory whose path cannot be formed is simply left
  // alone.
  if (Resolve(dir.empty() ? "." : dir, absolute, wide)) RemoveOwnPlainFiles(wide, user_, leftover);
}

std::unique_ptr<OutFile> WinHost::CreateFile(const std::string& path) {
  std::wstring wide;
  if (!SystemPath(path, wide)) return nullptr;
  // The callback holds `this`, so the file must not outlive the host. Through it a write that
  // fails long after the file was made still reaches LastError().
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
  // Directories count as existing. False can also mean that the attributes could not be read, for
  // instance when access is denied.
  return SystemPath(path, wide) && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

LockResult WinHost::LockRun(const std::string& path) {
  std::wstring wide;
  if (!SystemPath(path, wide)) return LockResult::kRefused;
  // A lock this run holds already (a relative Temp that leads to the same
  // directory from another cycle) is held: a second lock of it would be in
  // use.
  HANDLE look = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (look != INVALID_HANDLE_VALUE) {
    // Two paths name the same file when volume serial number and both halves of the file index
    // agree, however the paths are spelled. If the file is missing or cannot be examined, the
    // search finds no match and LockWinFile decides.
    BY_HANDLE_FILE_INFORMATION wanted{};
    const bool known = GetFileInformationByHandle(look, &wanted) != 0;
    CloseHandle(look);
    for (void* held : lockHandles_) {
      BY_HANDLE_FILE_INFORMATION info{};
      if (known && GetFileInformationByHandle(held, &info) &&
          info.dwVolumeSerialNumber == wanted.dwVolumeSerialNumber &&
          info.nFileIndexHigh == wanted.nFileIndexHigh &&
          info.nFileIndexLow == wanted.nFileIndexLow) {
        return LockResult::kLocked;
      }
    }
  }
  void* handle = nullptr;
  const LockResult result = LockWinFile(wide, user_, handle, lastError_);
  if (result == LockResult::kLocked) lockHandles_.push_back(handle);
  return result;
}

CommandResult WinHost::RunCommand(const std::string& command) {
  // Text still buffered here would otherwise appear after the command's own output.
  streams_->Out().flush();
  streams_->Err().flush();
  std::wstring interpreter;
  if (!FindInterpreter(GetEnv("COMSPEC"), GetEnv("PATH"), interpreter, lastError_)) {
    return CommandResult{};
  }
  // The final deletion names the lists by their whole paths: it runs, and
  // leaves no list behind, even where no other command could.
  if (command == deleteCommand_) {
    std::vector<wchar_t> system(MAX_PATH);
    const UINT n = GetSystemDirectoryW(system.data(), static_cast<UINT>(system.size()));
    // If the system directory cannot be had, the deletion falls through and starts in the walk's
    // directory like other commands.
    if (n > 0 && n < system.size()) {
      return RunThrough(interpreter, command, std::wstring(system.data(), n), lastError_);
    }
  }
  CommandDir dir(cwd_);
  if (!dir.ok()) {
    lastError_ = dir.error();
    // Said once for each directory: every command of its cycle fails alike.
    if (toldDir_ != cwd_) {
      toldDir_ = cwd_;
      std::string message = ProgramName() + ": " + cwd_ + ": " + dir.why();
      if (dir.error() != ENAMETOOLONG) message += ": " + ErrorText(dir.error());
      streams_->Err() << message << '\n' << std::flush;
    }
    return CommandResult{};
  }
  return RunThrough(interpreter, command, dir.path(), lastError_);
}

std::string WinHost::ProgramName() {
  const std::string path = ProgramPath(nullptr);
  // Without a backslash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole string.
  return path.substr(path.rfind('\\') + 1);
}

std::unique_ptr<Host> NewSystemHost() {
  return std::make_unique<WinHost>();
}

std::unique_ptr<ArchiveSpill> WinHost::NewArchiveSpill(const std::string& startDir) {
  return std::make_unique<PathSpill>(startDir, LineEnd());
}

// A spill's first line is the directory the walk started from; each later line gives a file's
// size, modification time and path. With the start "C:\src", an entry for "a.txt" is resolved to
// "C:\src\a.txt". A spill that cannot be opened or read through gets its own notice, while files
// whose attribute could not be cleared are counted over all spills into one.
void WinHost::RecordArchived(const std::vector<std::string>& spills) {
  int64_t failed = 0;
  std::string first;
  for (const std::string& spill : spills) {
    std::wstring wide;
    if (!SystemPath(spill, wide)) {
      archiveNotices_.push_back(HostNotice{spill, ErrorText(lastError_) + "; nothing cleared"});
      continue;
    }
    WinSpillSource file(wide, user_);
    if (!file.IsOpen()) {
      const std::string why =
          file.Refused() ? "not a regular file of the user" : ErrorText(file.Error());
      archiveNotices_.push_back(HostNotice{spill, why + "; nothing cleared"});
      continue;
    }
    // Lets PathSpillLines read from the spill. It only refers to `file`, which stays in reach so
    // that its error can be checked after each line.
    struct Source : TextSource {
      explicit Source(WinSpillSource& f) : file(f) {}
      size_t Read(char* buffer, size_t size) override { return file.Read(buffer, size); }
      WinSpillSource& file;
    } source(file);
    PathSpillLines lines(source);
    std::string start;
    std::string line;
    // A read that fails ends the lines as the end of the file would: the
    // line it cut is no file's.
    const bool started = lines.Next(start) && file.Error() == 0;
    PathSpillLine entry;
    int64_t read = 0;
    while (started && lines.Next(line) && file.Error() == 0) {
      // Counted before parsing, so zero means that no line after the first was read whole, and the
      // notice below can say that nothing was cleared.
      ++read;
      if (!ParsePathSpillLine(line, entry)) continue;
      const std::string path = WinResolve(start, entry.path);
      int error = 0;
      if (!WideFromUtf8(WinExtended(path), wide) ||
          !ClearArchiveIfUnchanged(wide, entry.size, entry.modified, error)) {
        // Only the first failure is kept as the example. An `error` still at 0 means the path
        // could not be widened and no clearing was tried, hence EILSEQ.
        if (failed++ == 0) first = path + ": " + ErrorText(error != 0 ? error : EILSEQ);
      }
    }
    // The files after it stay modified, and the user is told.
    if (file.Error() != 0) {
      archiveNotices_.push_back(HostNotice{
          spill, ErrorText(file.Error()) +
                     (read == 0 ? "; nothing cleared" : "; the files after it not cleared")});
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
  // Swapping empties the host's list, so each notice is handed out once.
  taken.swap(archiveNotices_);
  return taken;
}
