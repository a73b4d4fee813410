/*
 * Support for the Windows tests: it builds scratch trees, starts durvo.exe on them and hands back
 * its exit status, output and report lists. A ProgramTest lays out its directories under a Scratch
 * and writes a profile. Run then turns a Launch into a Spawn, and RunProcess captures both streams
 * in files of a second Scratch. Paths travel as UTF-8 strings and become UTF-16 just before a
 * system call. Under Wine, links, shares and tree removal go through Unix programs that cannot be
 * waited on, so those helpers poll for the effect for about five seconds.
 */
#include "tests/win_program.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>

#include "run/host/win_path.h"

namespace win_test {

// The first call measures, the second fills. The size is passed explicitly, so embedded NULs are
// kept and no terminator is counted. Empty input returns early because the conversion call treats
// a size of 0 as an error.
std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  const int size = static_cast<int>(utf8.size());
  int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring out(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), length);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return std::string();
  const int size = static_cast<int>(utf16.size());
  int length = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), length, nullptr, nullptr);
  return out;
}

std::wstring SystemForm(const std::string& absolute) {
  return Wide(WinExtended(WinResolve("C:\\", absolute)));
}

// Wine's ntdll exports wine_get_version and the one in Windows does not. The module is already
// loaded in the process, so its handle needs no release.
bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A failed ASSERT leaves only this function, so the calling test runs on with the failure
// recorded. The parent directory must exist.
void WriteFile(const std::string& path, const std::string& content) {
  HANDLE h = CreateFileW(SystemForm(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path << ": " << GetLastError();
  DWORD written = 0;
  // The :: is needed: inside this namespace the plain name means the helper itself.
  if (!content.empty()) {
    ::WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  }
  CloseHandle(h);
  ASSERT_EQ(written, content.size()) << path;
}

// A file that cannot be opened reads as an empty string, so a test that must tell missing from
// empty asks Exists. The wide sharing flags let the file be read while another process still has
// it open.
std::string ReadFile(const std::string& path) {
  HANDLE h = CreateFileW(SystemForm(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::string();
  std::string content;
  char buffer[16384];
  DWORD n = 0;
  while (::ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) content.append(buffer, n);
  CloseHandle(h);
  return content;
}

bool Exists(const std::string& path) {
  return GetFileAttributesW(SystemForm(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Makes one level only. A name that is already taken passes, so a test may ask for the same
// directory twice.
void MakeDir(const std::string& path) {
  ASSERT_TRUE(CreateDirectoryW(SystemForm(path).c_str(), nullptr) ||
              GetLastError() == ERROR_ALREADY_EXISTS)
      << path << ": " << GetLastError();
}

void SetAttributes(const std::string& path, unsigned long attributes) {
  ASSERT_TRUE(SetFileAttributesW(SystemForm(path).c_str(), attributes)) << path;
}

// A missing path gives INVALID_FILE_ATTRIBUTES, which has every bit set, so compare with that
// before testing single bits.
unsigned long Attributes(const std::string& path) {
  return GetFileAttributesW(SystemForm(path).c_str());
}

void SetModified(const std::string& path, int year, int month, int day) {
  SYSTEMTIME local{};
  local.wYear = static_cast<WORD>(year);
  local.wMonth = static_cast<WORD>(month);
  local.wDay = static_cast<WORD>(day);
  // Noon local time keeps the calendar day well away from midnight, so an hour's shift by daylight
  // saving cannot move the file to a neighbouring date.
  local.wHour = 12;
  SYSTEMTIME utc;
  FILETIME ft;
  ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc));
  ASSERT_TRUE(SystemTimeToFileTime(&utc, &ft));
  // Backup semantics are what allow a directory to be opened here, so directories can be dated as
  // well as files.
  HANDLE h = CreateFileW(SystemForm(path).c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
  CloseHandle(h);
}

namespace {

// Wine's own export: the Unix path of a Windows path, in the process heap.
using UnixNameFn = char*(__cdecl*)(const wchar_t*);

}  // namespace

// An empty result means the export is absent, as on real Windows, or that Wine has no name for the
// path. The name is copied before its buffer goes back to the process heap.
std::string UnixName(const std::string& path) {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  auto fn = reinterpret_cast<UnixNameFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")));
  if (fn == nullptr) return std::string();
  char* name = fn(Wide(path).c_str());
  if (name == nullptr) return std::string();
  std::string out = name;
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

namespace {

// Starts a Unix program from Wine, which runs one when asked to but gives no
// handle to wait on: the caller polls for what it was to do.
bool StartUnix(const std::string& program, const std::vector<std::string>& args) {
  // The program is put in unquoted, so its path must hold no blanks; the arguments are quoted.
  // True means that the program was started, not that it succeeded.
  std::string line = program;
  for (const std::string& arg : args) line += " " + QuoteArgument(arg);
  // CreateProcessW may write into the command line, so it gets a buffer of its own rather than a
  // constant string.
  std::wstring wideLine = Wide(line);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(Wide(program).c_str(), wideLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

// Polls up to 500 times, 10 ms apart. With want set it waits for a reparse point at the path,
// otherwise for the path to vanish; an ordinary file or directory standing there satisfies
// neither.
bool Eventually(DWORD (*probe)(const std::wstring&), const std::wstring& path, bool want) {
  for (int i = 0; i < 500; ++i) {
    const DWORD attributes = probe(path);
    const bool there =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const bool gone = attributes == INVALID_FILE_ATTRIBUTES;
    if (want ? there : gone) return true;
    Sleep(10);
  }
  return false;
}

DWORD AttributesOf(const std::wstring& path) {
  return GetFileAttributesW(path.c_str());
}

}  // namespace

bool MakeDirLink(const std::string& link, const std::string& target) {
  const std::wstring wideLink = SystemForm(link);
  CreateSymbolicLinkW(wideLink.c_str(), Wide(target).c_str(),
                      SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  // What now stands at the path decides, not the result of the call above. A reparse point is
  // success, anything else occupying the name is failure, and an empty place goes on to the Wine
  // branch.
  DWORD attributes = GetFileAttributesW(wideLink.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES)
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (!UnderWine()) return false;
  // Wine's CreateSymbolicLinkW makes nothing: ln makes a Unix link, which
  // Wine shows as a reparse point.
  const std::string unixLink = UnixName(link);
  if (unixLink.empty()) return false;
  // The link text is read by Unix, so ..\real has to become ../real.
  std::string unixTarget = target;
  std::replace(unixTarget.begin(), unixTarget.end(), '\\', '/');
  return StartUnix("Z:\\bin\\ln", {"-s", unixTarget, unixLink}) &&
         Eventually(AttributesOf, wideLink, true);
}

// path_ stays empty when no share could be made, and a test has to check for that. On Windows, dir
// must start with a drive: C:\x\y gives \\localhost\C$\x\y.
Share::Share(const std::string& dir) {
  static std::atomic<int> counter{0};
  if (!UnderWine()) {
    // C:\x is \\localhost\C$\x where the administrative shares are on and
    // the user may use them.
    const std::string share = "\\\\localhost\\" + dir.substr(0, 1) + "$" + dir.substr(2);
    if (GetFileAttributesW(Wide(share).c_str()) != INVALID_FILE_ATTRIBUTES) path_ = share;
    return;
  }
  // Wine serves \\server\share from dosdevices/unc/server/share.
  const std::string drive = UnixName("C:\\");
  // What precedes /dosdevices/ is the Wine prefix: /p/dosdevices/c: gives /p, and the link goes
  // below /p/dosdevices/unc/localhost.
  const size_t at = drive.find("/dosdevices/");
  const std::string target = UnixName(dir);
  if (at == std::string::npos || target.empty()) return;
  const std::string name =
      "durvo-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
  const std::string server = drive.substr(0, at) + "/dosdevices/unc/localhost";
  // Set before the link is made, so that the destructor removes the link even when the wait below
  // gives up.
  unixLink_ = server + "/" + name;
  const std::string share = "\\\\localhost\\" + name;
  // The paths are handed over as $1 to $3, with "sh" as $0, so the shell does not interpret blanks
  // or special characters in them. mkdir -p accepts a server directory left by an earlier share.
  if (!StartUnix("Z:\\bin\\sh", {"-c", "mkdir -p \"$1\" && ln -s \"$2\" \"$3\"", "sh", server,
                                 target, unixLink_})) {
    return;
  }
  for (int i = 0; i < 500; ++i) {
    if (GetFileAttributesW(Wide(share).c_str()) != INVALID_FILE_ATTRIBUTES) {
      path_ = share;
      return;
    }
    Sleep(10);
  }
}

// Removes the link but not the directory it points to. The wait is skipped when the share was
// never seen, since there is nothing to watch disappear.
Share::~Share() {
  if (unixLink_.empty()) return;
  StartUnix("Z:\\bin\\rm", {"-f", "--", unixLink_});
  for (int i = 0; i < 500 && !path_.empty(); ++i) {
    if (GetFileAttributesW(Wide(path_).c_str()) == INVALID_FILE_ATTRIBUTES) return;
    Sleep(10);
  }
}

// A missing path is no error, which lets Scratch call this before creating its directory. Failures
// to delete are not reported.
void RemoveTree(const std::string& path) {
  const std::wstring wide = SystemForm(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (UnderWine()) {
    // Wine cannot remove the Unix links it shows as directories (it
    // follows them); rm removes them without following.
    const std::string unixPath = UnixName(path);
    if (!unixPath.empty() && StartUnix("Z:\\bin\\rm", {"-rf", "--", unixPath})) {
      // rm runs on by itself, so wait for the path to vanish before a caller creates it again.
      Eventually(AttributesOf, wide, false);
      return;
    }
  }
  // The read-only attribute would make the deletion fail, so it is cleared first.
  SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL | (attributes & FILE_ATTRIBUTE_DIRECTORY));
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    DeleteFileW(wide.c_str());
    return;
  }
  // A directory link is not entered: its names belong to the target, whose contents would be
  // deleted. The link itself goes below.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    for (const std::string& name : Names(path)) RemoveTree(path + "\\" + name);
  }
  if (!RemoveDirectoryW(wide.c_str())) DeleteFileW(wide.c_str());
}

// Gives an empty list for a directory that is missing or cannot be searched. The search handle is
// closed before returning, so RemoveTree deletes with no search of its own open on the directory.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((SystemForm(dir) + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(Narrow(name));
  } while (FindNextFileW(find, &data));
  FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

Scratch::Scratch() {
  static std::atomic<int> counter{0};
  wchar_t temp[MAX_PATH];
  DWORD n = GetTempPathW(MAX_PATH, temp);
  std::string base = WinResolve("C:\\", Narrow(std::wstring_view(temp, n)));
  path_ = base + "\\durvo-test-" + std::to_string(GetCurrentProcessId()) + "-" +
          std::to_string(counter++);
  // Process ids are reused, so a run that was killed may have left a directory of the same name.
  RemoveTree(path_);
  MakeDir(path_);
}

Scratch::~Scratch() {
  RemoveTree(path_);
}

// Splits at line feeds and drops one carriage return before each. "a\r\nb\nc" gives a, b and c
// with one bare line feed. A final line without an end is kept, and a text ending in a line feed
// adds no empty line.
std::vector<std::string> CrLfLines(const std::string& text, int* bareLineFeeds) {
  std::vector<std::string> lines;
  int bare = 0;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    size_t end = i;
    if (end > start && text[end - 1] == '\r') {
      --end;
    } else {
      ++bare;
    }
    lines.push_back(text.substr(start, end - start));
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  if (bareLineFeeds != nullptr) *bareLineFeeds = bare;
  return lines;
}

std::vector<std::string> ReportedPaths(const std::string& text) {
  std::vector<std::string> paths;
  for (const std::string& line : CrLfLines(text)) {
    // Size right-aligned in 9 columns (or wider), a blank, MM/DD/YY or
    // MM/DD/YYYY, a blank, the path.
    size_t sizeEnd = line.find(' ', line.find_first_not_of(' '));
    // A size filling 9 columns puts the blank at index 9, so an earlier one marks a heading or
    // other text. In "        9 03/01/95 a b.txt" the blanks are at 9 and 18, and the path starts
    // at 19.
    if (sizeEnd == std::string::npos || sizeEnd < 9) continue;
    size_t dateEnd = line.find(' ', sizeEnd + 1);
    if (dateEnd == std::string::npos) continue;
    const std::string date = line.substr(sizeEnd + 1, dateEnd - sizeEnd - 1);
    if ((date.size() != 8 && date.size() != 10) || date[2] != '/' || date[5] != '/') continue;
    // The rest of the line is taken whole, so blanks inside a path survive.
    paths.push_back(line.substr(dateEnd + 1));
  }
  return paths;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Drops the first line, whatever it says. Text with no line feed gives an empty string.
std::string AfterBanner(const std::string& err) {
  size_t nl = err.find('\n');
  return nl == std::string::npos ? std::string() : err.substr(nl + 1);
}

std::string QuoteArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count double only before a quote.
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // The closing quote follows, so trailing backslashes are doubled too; otherwise the last one
  // would escape it.
  out.append(2 * backslashes, '\\');
  out += '"';
  return out;
}

namespace {

// The harness's environment with the spawn's changes, as a block for
// CreateProcessW.
std::wstring EnvironmentBlock(const std::vector<std::string>& changes) {
  // Names compare without regard to case, as Windows keeps them.
  auto key = [](std::wstring name) {
    for (wchar_t& c : name) c = static_cast<wchar_t>(towupper(c));
    return name;
  };
  // The map is keyed by the upper-case name, which makes a change replace the inherited entry and
  // leaves the block sorted by name. The value is the whole entry in its own spelling.
  std::map<std::wstring, std::wstring> vars;
  wchar_t* strings = GetEnvironmentStringsW();
  // The strings lie end to end, each with its NUL, and an empty one ends the block.
  for (const wchar_t* p = strings; *p != L'\0'; p += wcslen(p) + 1) {
    std::wstring entry = p;
    size_t eq = entry.find(L'=', 1);  // "=C:=C:\x" entries start with '='
    if (eq == std::wstring::npos) continue;
    vars[key(entry.substr(0, eq))] = entry;
  }
  FreeEnvironmentStringsW(strings);
  for (const std::string& change : changes) {
    // "NAME=value" sets a variable, "NAME=" sets it to nothing, and "NAME" alone removes it.
    // Changes apply in order, so the last one for a name wins.
    std::wstring entry = Wide(change);
    size_t eq = entry.find(L'=', 1);
    if (eq == std::wstring::npos) {
      vars.erase(key(entry));
    } else {
      vars[key(entry.substr(0, eq))] = entry;
    }
  }
  std::wstring block;
  for (const auto& [name, entry] : vars) {
    block += entry;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

HANDLE InheritableFile(const std::wstring& path, bool write) {
  // TRUE makes the handle inheritable; without it the child could not use the handle as a standard
  // stream.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_TEMPORARY, nullptr);
}

}  // namespace

Outcome RunProcess(const Spawn& spawn) {
  Outcome outcome;
  // Output to files, read when the process is done: no pipe can fill up.
  Scratch capture;
  const std::wstring outPath = SystemForm(capture.At("out"));
  const std::wstring errPath = SystemForm(capture.At("err"));
  // Standard input is NUL, so a child that reads it meets the end of input at once instead of
  // waiting for a console.
  HANDLE in = InheritableFile(L"NUL", false);
  HANDLE out = InheritableFile(outPath, true);
  HANDLE err = InheritableFile(errPath, true);

  std::string line = QuoteArgument(spawn.program);
  for (const std::string& arg : spawn.args) line += " " + QuoteArgument(arg);
  // rawArgs goes in unquoted, which lets a test pass a command line that QuoteArgument would not
  // produce.
  if (!spawn.rawArgs.empty()) line += " " + spawn.rawArgs;
  std::wstring wideLine = Wide(line);
  std::wstring env = EnvironmentBlock(spawn.env);
  const std::wstring program = Wide(spawn.program);
  const std::wstring cwd = Wide(spawn.cwd);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(program.c_str(), wideLine.data(), nullptr, nullptr, TRUE,
                                      CREATE_UNICODE_ENVIRONMENT, env.data(),
                                      cwd.empty() ? nullptr : cwd.c_str(), &startup, &process);
  // Saved here because the CloseHandle calls that follow may change the last error.
  const DWORD startError = GetLastError();
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
  if (!started) {
    ADD_FAILURE() << "cannot start " << spawn.program << ": error " << startError;
    return outcome;
  }
  CloseHandle(process.hThread);
  if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(spawn.timeoutSeconds) * 1000) ==
      WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    outcome.exited = true;
    outcome.status = code;
  } else {
    // Termination is only requested by this call; the wait makes sure the process is gone before
    // its output is read and capture is removed.
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  CloseHandle(process.hProcess);
  outcome.out = ReadFile(capture.At("out"));
  outcome.err = ReadFile(capture.At("err"));
  return outcome;
}

std::string DurvoExe() {
  wchar_t self[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  std::string path = Narrow(std::wstring_view(self, n));
  // The +1 keeps the backslash: C:\b\t.exe gives C:\b\durvo.exe. The program under test must
  // therefore lie beside the test executable.
  return path.substr(0, path.rfind('\\') + 1) + "durvo.exe";
}

void ProgramTest::SetUp() {
  root_ = scratch_.path();
  tree_ = root_ + "\\tree";
  temp_ = root_ + "\\temp";
  outDir_ = root_ + "\\out";
  profilePath_ = root_ + "\\durvo.ini";
  // The directories come before the profile, which names two of them and is itself written into
  // root_.
  MakeDir(tree_);
  MakeDir(temp_);
  MakeDir(outDir_);
  // Every list is copied to the output directory, so that a test can read
  // what a cycle listed after the final deletion.
  Profile("[durvo]\r\nTemp=@TEMP@\r\nDump=copy /y \"%list%\" \"@OUT@\\list%number%.txt\"\r\n");
}

void ProgramTest::File(const std::string& rel, const std::string& content) {
  WriteFile(At(rel), content);
}

void ProgramTest::Dir(const std::string& rel) {
  MakeDir(At(rel));
}

// The search resumes after the inserted text, so a replacement that contains the mark is not
// expanded again. The mark must not be empty.
void ProgramTest::Replace(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Overwrites the whole profile, so a test that calls this loses the settings made by SetUp, the
// Dump line included.
void ProgramTest::Profile(std::string text) {
  Replace(text, "@TEMP@", temp_);
  Replace(text, "@OUT@", outDir_);
  Replace(text, "@ROOT@", root_);
  WriteFile(profilePath_, text);
}

Outcome ProgramTest::Run(Launch launch) {
  Spawn spawn;
  spawn.program = DurvoExe();
  spawn.args = launch.args;
  spawn.cwd = launch.cwd.empty() ? tree_ : launch.cwd;
  spawn.rawArgs = launch.rawArgs;
  spawn.env = launch.env;
  // Put first, so that a DURVO entry in the launch's own environment overrides it.
  if (launch.profile) spawn.env.insert(spawn.env.begin(), "DURVO=" + profilePath_);
  return RunProcess(spawn);
}

Outcome ProgramTest::Run(std::vector<std::string> args) {
  Launch launch;
  launch.args = std::move(args);
  return Run(launch);
}

// A report that was not written gives an empty list, just as one without entries does.
std::vector<std::string> ProgramTest::ReportPaths(const std::string& name) const {
  return ReportedPaths(ReadFile(TempFile(name)));
}

std::string Describe(const Outcome& o) {
  return (o.exited ? "status " + std::to_string(o.status) : std::string("timed out")) +
         "\n--- stdout\n" + o.out + "--- stderr\n" + o.err;
}

}  // namespace win_test
