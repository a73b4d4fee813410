// The files of the Windows host: text files read in one stream (profiles
// and rules files), the list and report files it makes in Temp, and the
// lock that keeps a second run off the same Temp. Paths are the UTF-16
// \\?\ form (run/host/win_path.h); failures come back as C error numbers.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "run/host/host.h"

class WinUser;

// Opens a text file for reading; null when it cannot be opened, when it
// is a directory (EISDIR), anything but a file on a disk (a pipe, a
// device: kErrorNotRegularFile) or larger than Host::kMaxTextFile (EFBIG).
std::unique_ptr<TextSource> OpenWinText(const std::wstring& path, int& error);

// Makes a file new for writing, open to `user` alone. An old plain file of
// the user's own under the name is deleted first; anything else there is
// refused (EEXIST) and left as it is. Commands may read the file, and
// delete it, while the run still writes it. `failed` is told the error of
// every failed write, flush or close.
std::unique_ptr<OutFile> CreateWinFile(const std::wstring& path, WinUser& user,
                                       std::function<void(int)> failed, int& error);

// Deletes the file `path` when it is a plain file of `user`'s own
// (WinUser::OwnsPlainFile); anything else under the name is left as it
// is (EEXIST). True when it is gone, or when there is nothing there that
// this user may open.
bool DeleteOwnPlainFile(const std::wstring& path, const WinUser& user, int& error);

// Takes the lock of a run on the file `path`, made when missing and left
// in place; refused unless it is a plain file of `user`'s. On kLocked,
// `handle` (a HANDLE) holds the lock until it is closed.
LockResult LockWinFile(const std::wstring& path, WinUser& user, void*& handle, int& error);
