// The two fixed commands of a cycle on Windows, the copy of the list files
// and their deletion, as cmd loops over the list files of the user's own:
// only the names the run makes (the base, a number, ".txt") and only the
// user's own plain files: in a shared Temp directory another user's files
// are neither copied nor deleted, nor the user's own that only look alike
// (durvo-notes.txt), and the command stays short however many lists there
// are. Lists and spills a killed run left behind are removed, by the same tests,
// before a cycle makes its own.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class WinUser;

// The list files of a base path (directory and base name): those of the
// user's own numbered as the run numbers its lists.
struct ListFiles {
  std::string dir;
  std::string leaf;
  std::vector<long> numbers;
};

// `base` taken apart at its last '\' into directory and base name, with no
// list file yet.
ListFiles SplitListBase(const std::string& base);

// Adds to `lists` the numbers of the lists in `systemDir`, the directory
// in its UTF-16 long-path form, that are plain files of `user`'s own,
// sorted.
void FindOwnLists(const std::wstring& systemDir, const WinUser& user, ListFiles& lists);

// Deletes, in `systemDir` (the directory in its UTF-16 long-path form),
// each plain file of `user`'s own whose name `leftover` accepts, as
// Host::RemoveOwnFiles says: the lists and spills a killed run left behind.
void RemoveOwnPlainFiles(const std::wstring& systemDir, const WinUser& user,
                         const std::function<bool(std::string_view name)>& leftover);

// The copy of the lists to `destination` (as the style gives it): a
// command that fails when any list could not be copied, and that fails
// and says so when there is none, or when copy would read `destination`
// as no path or as several ("not one destination: ...").
std::string CopyOwnListsCommand(const ListFiles& lists, const std::string& base,
                                const std::string& destination);

// The deletion of the lists; a command that does nothing when there is
// none.
std::string DeleteOwnListsCommand(const ListFiles& lists);
