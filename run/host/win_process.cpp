#include "run/host/win_process.h"

#include <windows.h>
#include <winnetwk.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <vector>

#include "run/host/win_error.h"
#include "run/host/win_text.h"

namespace {

// The signal number the closing of the console is reported as.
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

// A drive path ("C:\...") or a UNC one.
bool IsAbsolute(const std::wstring& path) {
  return (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) ||
         (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\');
}

// The program `name` (".exe" added when it has no extension) along `path`.
bool SearchAlong(const char* path, const std::wstring& name, std::wstring& out, int& error) {
  std::wstring widePath;
  if (path == nullptr || !WideFromUtf8(path, widePath)) {
    error = ENOENT;
    return false;
  }
  std::vector<wchar_t> found(MAX_PATH);
  for (;;) {
    DWORD n = SearchPathW(widePath.c_str(), name.c_str(), L".exe", static_cast<DWORD>(found.size()),
                          found.data(), nullptr);
    if (n == 0) {
      error = ErrnoFromWin32(GetLastError());
      return false;
    }
    if (n < found.size()) {
      out.assign(found.data(), n);
      return true;
    }
    found.resize(n);
  }
}

// cmd.exe in the system directory.
bool SystemCmd(std::wstring& out, int& error) {
  std::vector<wchar_t> system(MAX_PATH);
  UINT n = GetSystemDirectoryW(system.data(), static_cast<UINT>(system.size()));
  if (n == 0 || n >= system.size()) {
    error = ErrnoFromWin32(GetLastError());
    return false;
  }
  out.assign(system.data(), n);
  out += L"\\cmd.exe";
  return true;
}

// Inheritable copies of the program's standard streams, for a command to
// get as its own, and no other handle of the program's.
class InheritedStreams {
 public:
  explicit InheritedStreams(STARTUPINFOW& startup)
      : slots_{&startup.hStdInput, &startup.hStdOutput, &startup.hStdError} {
    startup.dwFlags |= STARTF_USESTDHANDLES;
    const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
      HANDLE h = GetStdHandle(ids[i]);
      *slots_[i] = nullptr;
      if (Usable(h)) {
        DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), slots_[i], 0, TRUE,
                        DUPLICATE_SAME_ACCESS);
      }
    }
  }
  ~InheritedStreams() {
    for (HANDLE* slot : slots_) {
      if (*slot != nullptr) CloseHandle(*slot);
    }
  }
  InheritedStreams(const InheritedStreams&) = delete;
  InheritedStreams& operator=(const InheritedStreams&) = delete;

 private:
  HANDLE* slots_[3];
};

// Starts `line` with `application` in `dir`, in a group of its own:
// Ctrl+C and Ctrl+Break reach it through this program, which has seen them
// first. It inherits the three standard streams and nothing else.
bool Start(const std::wstring& application, std::wstring& line, const std::wstring& dir,
           PROCESS_INFORMATION& process, int& error) {
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  BOOL started = FALSE;
  DWORD startError = 0;
  {
    InheritedStreams streams(startup.StartupInfo);
    // Only these, whatever else of the program's is inheritable.
    std::vector<HANDLE> handles;
    for (HANDLE h : {startup.StartupInfo.hStdInput, startup.StartupInfo.hStdOutput,
                     startup.StartupInfo.hStdError}) {
      if (h != nullptr && std::find(handles.begin(), handles.end(), h) == handles.end()) {
        handles.push_back(h);
      }
    }
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> list(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.data());
    const bool listed =
        !handles.empty() && InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
        UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                  handles.size() * sizeof(HANDLE), nullptr, nullptr);
    if (listed) startup.lpAttributeList = attributes;
    // With no stream to hand on, nothing is inherited at all.
    started =
        CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, listed ? TRUE : FALSE,
                       CREATE_NEW_PROCESS_GROUP | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0),
                       nullptr, dir.c_str(), &startup.StartupInfo, &process);
    startError = GetLastError();
    if (listed) DeleteProcThreadAttributeList(attributes);
  }
  if (!started) {
    error = ErrnoFromWin32(startError);
    return false;
  }
  CloseHandle(process.hThread);
  return true;
}

// Waits for the started process to its end, passing on a stop that came
// before its group was known; its exit code.
DWORD WaitFor(const PROCESS_INFORMATION& process) {
  g_commandGroup = process.dwProcessId;
  if (g_stopSignal.load() == SIGINT) PassOnStop();
  WaitForSingleObject(process.hProcess, INFINITE);
  g_commandGroup = 0;
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  return code;
}

}  // namespace

ConsoleStops::ConsoleStops() {
  g_stopSignal = 0;
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

ConsoleStops::~ConsoleStops() {
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
}

int ConsoleStops::Signal() const {
  return g_stopSignal.load();
}

CommandDir::CommandDir(const std::string& dir) {
  std::wstring wide;
  if (!WideFromUtf8(dir, wide)) {
    error_ = EILSEQ;
    why_ = "the name has no UTF-16 form";
    return;
  }
  if (wide.compare(0, 2, L"\\\\") != 0) {
    Fit(wide);
    return;
  }
  // "\\server\share\below": the share on a drive letter, and below it.
  const size_t server = wide.find(L'\\', 2);
  const size_t share = server == std::wstring::npos ? server : wide.find(L'\\', server + 1);
  const std::wstring root = wide.substr(0, share);
  const std::wstring below = share == std::wstring::npos ? std::wstring() : wide.substr(share + 1);
  if (!MapShare(root)) return;
  Fit(drive_ + L"\\" + below);
}

CommandDir::~CommandDir() {
  if (drive_.empty()) return;
  using CancelFn = DWORD(WINAPI*)(LPCWSTR, DWORD, BOOL);
  HMODULE mpr = GetModuleHandleW(L"mpr.dll");
  auto cancel = mpr == nullptr ? nullptr
                               : reinterpret_cast<CancelFn>(reinterpret_cast<void*>(
                                     GetProcAddress(mpr, "WNetCancelConnection2W")));
  if (cancel != nullptr) cancel(drive_.c_str(), 0, TRUE);
}

bool CommandDir::MapShare(const std::wstring& share) {
  // The network library is loaded only for a share.
  using AddFn = DWORD(WINAPI*)(LPNETRESOURCEW, LPCWSTR, LPCWSTR, DWORD);
  HMODULE mpr = LoadLibraryExW(L"mpr.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  auto add = mpr == nullptr ? nullptr
                            : reinterpret_cast<AddFn>(reinterpret_cast<void*>(
                                  GetProcAddress(mpr, "WNetAddConnection2W")));
  DWORD code = ERROR_NO_NETWORK;
  if (add != nullptr) {
    // As pushd does: the last free letter first.
    const DWORD used = GetLogicalDrives();
    for (wchar_t letter = L'Z'; letter >= L'D'; --letter) {
      if ((used & (1u << (letter - L'A'))) != 0) continue;
      std::wstring local = {letter, L':'};
      std::wstring remote = share;
      NETRESOURCEW resource{};
      resource.dwType = RESOURCETYPE_DISK;
      resource.lpLocalName = local.data();
      resource.lpRemoteName = remote.data();
      code = add(&resource, nullptr, nullptr, 0);
      if (code == NO_ERROR) {
        drive_ = local;
        return true;
      }
      // Taken meanwhile by another program: the next one.
      if (code != ERROR_ALREADY_ASSIGNED && code != ERROR_DEVICE_ALREADY_REMEMBERED) break;
    }
  }
  error_ = ErrnoFromWin32(code);
  why_ = "no drive letter could be mapped to the share";
  return false;
}

void CommandDir::Fit(const std::wstring& dir) {
  if (dir.size() <= kMaxLength) {
    path_ = dir;
    return;
  }
  // The same directory by its short names, where the volume keeps them.
  std::vector<wchar_t> buffer(dir.size() + 8);
  const std::wstring extended =
      (dir.compare(0, 2, L"\\\\") == 0 ? L"\\\\?\\UNC" + dir.substr(1) : L"\\\\?\\" + dir);
  const DWORD n =
      GetShortPathNameW(extended.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
  if (n > 0 && n < buffer.size()) {
    std::wstring shorter(buffer.data(), n);
    if (shorter.compare(0, 4, L"\\\\?\\") == 0) shorter.erase(0, 4);
    if (shorter.size() <= kMaxLength) {
      path_ = shorter;
      return;
    }
  }
  // Where the system takes long paths (the program declares it can, and the
  // machine allows it), the long form itself.
  using EnabledFn = BOOLEAN(WINAPI*)();
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto enabled = ntdll == nullptr ? nullptr
                                  : reinterpret_cast<EnabledFn>(reinterpret_cast<void*>(
                                        GetProcAddress(ntdll, "RtlAreLongPathsEnabled")));
  if (enabled != nullptr && enabled()) {
    path_ = dir;
    return;
  }
  error_ = ENAMETOOLONG;
  why_ = "a command cannot start in a directory of " + std::to_string(dir.size()) +
         " characters (at most " + std::to_string(kMaxLength) +
         ", where Windows does not allow long paths)";
}

bool FindInterpreter(const char* comspec, const char* path, std::wstring& out, int& error) {
  out.clear();
  if (comspec == nullptr || *comspec == '\0') return SystemCmd(out, error);
  std::wstring named;
  if (!WideFromUtf8(comspec, named)) {
    error = EILSEQ;
    return false;
  }
  if (IsAbsolute(named)) {
    out = named;
    return true;
  }
  return SearchAlong(path, named, out, error);
}

CommandResult RunThrough(const std::wstring& interpreter, const std::string& command,
                         const std::wstring& dir, int& error) {
  CommandResult result;
  std::wstring wideCommand;
  if (!WideFromUtf8(command, wideCommand)) {
    error = EILSEQ;
    return result;
  }
  // With /s, cmd takes everything between the first and the last quote as
  // the command, whatever quotes it holds itself.
  std::wstring line = L"\"" + interpreter + L"\" /s /c \"" + wideCommand + L"\"";
  PROCESS_INFORMATION process{};
  if (!Start(interpreter, line, dir, process, error)) return result;
  const DWORD code = WaitFor(process);
  result.started = true;
  if (code == kControlCExit) {
    result.signaled = true;
    result.status = SIGINT;
  } else {
    result.status = static_cast<int>(code);
  }
  return result;
}
