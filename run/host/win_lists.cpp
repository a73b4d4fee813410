#include "run/host/win_lists.h"

#include <windows.h>

#include <algorithm>
#include <functional>
#include <string_view>

#include "run/host/win_files.h"
#include "run/host/win_text.h"
#include "run/host/win_user.h"

namespace {

// Whether `name` is one of the run's own lists, numbered without leading
// zeros, and which.
bool ListNumber(const std::string& name, const std::string& leaf, long& number) {
  if (name.size() <= leaf.size() + 4) return false;
  const std::string middle = name.substr(leaf.size(), name.size() - leaf.size() - 4);
  const bool numbered = name.compare(0, leaf.size(), leaf) == 0 &&
                        name.compare(name.size() - 4, 4, ".txt") == 0 && !middle.empty() &&
                        middle.size() <= 9 && middle[0] != '0' &&
                        middle.find_first_not_of("0123456789") == std::string::npos;
  if (numbered) number = std::stol(middle);
  return numbered;
}

// Whether the file `name` of the directory `systemDir` is a plain file of
// the user's own.
bool OwnPlainFile(const std::wstring& systemDir, const wchar_t* name, const WinUser& user) {
  HANDLE h = CreateFileW((systemDir + L"\\" + name).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool mine = user.OwnsPlainFile(h);
  CloseHandle(h);
  return mine;
}

// One cmd loop per run of consecutive numbers, whose body `body` makes of
// the file's quoted path (the number %n in it).
std::string ListLoops(const ListFiles& lists,
                      const std::function<std::string(const std::string& path)>& body) {
  std::string dir = lists.dir;
  if (!dir.empty() && dir.back() != '\\') dir += '\\';
  const std::string path = "\"" + dir + lists.leaf + "%n.txt\"";
  std::vector<std::string> loops;
  for (size_t i = 0; i < lists.numbers.size();) {
    size_t j = i;
    while (j + 1 < lists.numbers.size() && lists.numbers[j + 1] == lists.numbers[j] + 1) ++j;
    loops.push_back("for /l %n in (" + std::to_string(lists.numbers[i]) + ",1," +
                    std::to_string(lists.numbers[j]) + ") do " + body(path));
    i = j + 1;
  }
  // In parentheses, so that a loop's body ends where the next loop begins.
  std::string command;
  for (const std::string& loop : loops) command += (command.empty() ? "(" : " & (") + loop + ")";
  return command;
}

// Calls `take` with each name of the directory `systemDir` that the
// search lists as neither a directory nor a reparse point, in UTF-16 and
// in UTF-8; a name with no UTF-8 form is no name the run makes.
void ForEachPlainName(
    const std::wstring& systemDir,
    const std::function<void(const wchar_t* wide, const std::string& name)>& take) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW((systemDir + L"\\*").c_str(), FindExInfoBasic, &data,
                                 FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    std::string name;
    if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        !Utf8FromWide(data.cFileName, name)) {
      continue;
    }
    take(data.cFileName, name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

// Reads `text` as copy reads its arguments: outside double quotes, blanks,
// tabs, ',', ';' and '=' part them and '+' joins sources; the quotes go.
// True when that is one path, neither empty nor blank nor a switch, and
// holds none of cmd's own operators outside quotes (a ')' there would end
// the loop's block). `shown` is what was read, the arguments parted by a
// blank, as a message may show it.
bool OneDestination(const std::string& text, std::string& shown) {
  std::vector<std::string> arguments;
  bool inArgument = false;
  bool quoted = false;
  bool plain = true;      // no operator, joint or switch outside quotes
  bool switchAt = false;  // an argument began outside quotes with '/'
  for (const char c : text) {
    if (c == '"') {
      if (!inArgument) arguments.emplace_back();
      inArgument = true;
      quoted = !quoted;
      continue;
    }
    if (!quoted && std::string_view(" \t,;=+").find(c) != std::string_view::npos) {
      if (c == '+') plain = false;
      inArgument = false;
      continue;
    }
    if (!quoted && std::string_view("&|<>()^").find(c) != std::string_view::npos) plain = false;
    if (!inArgument) {
      arguments.emplace_back();
      switchAt = switchAt || (!quoted && c == '/');
    }
    inArgument = true;
    arguments.back() += c;
  }
  for (size_t i = 0; i < arguments.size(); ++i) shown += (i == 0 ? "" : " ") + arguments[i];
  return plain && !quoted && !switchAt && arguments.size() == 1 &&
         arguments[0].find_first_not_of(' ') != std::string::npos;
}

// `text` for echo: cmd's operators taken as they are.
std::string EchoText(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (std::string_view("&|<>()^").find(c) != std::string_view::npos) out += '^';
    out += c;
  }
  return out;
}

}  // namespace

ListFiles SplitListBase(const std::string& base) {
  ListFiles lists;
  const size_t sep = base.rfind('\\');
  lists.dir = sep == std::string::npos ? std::string() : base.substr(0, sep);
  lists.leaf = base.substr(sep + 1);
  return lists;
}

void FindOwnLists(const std::wstring& systemDir, const WinUser& user, ListFiles& lists) {
  ForEachPlainName(systemDir, [&](const wchar_t* wide, const std::string& name) {
    long number = 0;
    if (!ListNumber(name, lists.leaf, number) || !OwnPlainFile(systemDir, wide, user)) return;
    // The run's own lists go by number: a loop over the numbers keeps the
    // command short however many there are.
    lists.numbers.push_back(number);
  });
  std::sort(lists.numbers.begin(), lists.numbers.end());
}

void RemoveOwnPlainFiles(const std::wstring& systemDir, const WinUser& user,
                         const std::function<bool(std::string_view name)>& leftover) {
  // Deleting entries while the directory is read may make the search skip
  // or repeat others: the names are taken first.
  std::vector<std::wstring> names;
  ForEachPlainName(systemDir, [&](const wchar_t* wide, const std::string& name) {
    if (leftover(name)) names.emplace_back(wide);
  });
  // Each is judged on the handle that deletes it: what took its name since
  // the search is left as it is too.
  for (const std::wstring& name : names) {
    int error = 0;
    DeleteOwnPlainFile(systemDir + L"\\" + name, user, error);
  }
}

std::string CopyOwnListsCommand(const ListFiles& lists, const std::string& base,
                                const std::string& destination) {
  // A text cmd reads as no path or as several would have copy write
  // somewhere else than the one place named (into the directory being
  // saved, or onto the first list), or fail for reasons it does not tell.
  std::string shown;
  if (!OneDestination(destination, shown)) {
    // The redirection first: the echo ends where its text does.
    return ">&2 echo not one destination: " + EchoText(shown) + "& exit 1";
  }
  // /y: an unattended run must not stop to ask whether a copy may replace
  // an older one.
  if (lists.numbers.empty()) {
    return ">&2 echo No list file of this user's matches \"" + base + "*.txt\"& exit 1";
  }
  // Every list is copied, each failure told on standard error by copy, and
  // any failed copy fails the command, whatever copies come after it: a
  // loop's own status is that of its last copy. The flag is cleared first,
  // since the environment the command inherits may hold its name. The
  // body is a block of its own, and echo off keeps cmd from echoing it.
  return "echo off & set durvo_failed=& " +
         ListLoops(lists,
                   [&](const std::string& path) {
                     return "(copy /y " + path + " " + destination +
                            " >nul & if errorlevel 1 set durvo_failed=1)";
                   }) +
         " & (if defined durvo_failed exit 1) & exit 0";
}

std::string DeleteOwnListsCommand(const ListFiles& lists) {
  if (lists.numbers.empty()) return "rem";
  return ListLoops(lists, [](const std::string& path) { return "@del " + path; });
}
