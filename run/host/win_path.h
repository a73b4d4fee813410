// Windows paths as the Windows host keeps them: absolute, with '\' only,
// no "." or ".." components and no doubled separators, rooted at a drive
// ("C:\"), a share ("\\server\share\") or a volume name
// ("\\?\Volume{...}\"). The host resolves every path it is given against
// the walk's own current directory in this form and hands the system the
// \\?\ spelling of the result, which Windows takes literally and without
// the 260-character limit. All texts are UTF-8.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// The length of the root of an absolute path in the form above ("C:\" is 3,
// "\\srv\share\" is 12); 0 when the path has no root of these kinds.
size_t WinRootLength(std::string_view path);

// `path` resolved against the absolute directory `cwd`: '/' separates like
// '\'; "X:" alone or followed by a name means the root of drive X; a
// leading single separator means the root of cwd's drive or share; "\\?\"
// and "\\.\" prefixes are taken off a drive or UNC path; "." is dropped and
// ".." takes off one name, never the root. Empty when the path names a
// share without its share name ("\\server") or cwd has no root.
std::string WinResolve(std::string_view cwd, std::string_view path);

// The \\?\ spelling of an absolute path in the form above: "\\?\C:\a",
// "\\?\UNC\srv\share\a"; a volume path stays as it is.
std::string WinExtended(std::string_view absolute);

// A directory argument as Windows reads it, taken apart for the walk's
// descent: `root` is what the descent steps into first, in one step (empty:
// it starts in the current directory), and `rest` what it then takes apart
// name by name.
struct WinArgument {
  std::string root;
  std::string rest;
};

// Takes apart `argument`, typed while `cwd` is the current directory, as
// GetFullPathNameW reads it: a share "\\server\share" (either separator),
// the "\\?\" prefix (the rest then taken literally, as the system takes
// it: "\\?\C:\x\odd. "), "\\?\UNC\" and "\\.\", "X:\..." and a lone "X:"
// (the drive's root), "X:name" (name in drive X's own current directory:
// cwd on cwd's drive, else `driveDir(X)`, else the drive's root). Outside
// "\\?\" the names lose what Windows takes off them: one trailing dot of a
// name before a separator, every trailing dot and blank of the last name
// ("My Projects." and "My Projects " are "My Projects"). A trailing '"' is
// the backslash the command line made it ("dir\"" arrives as dir"). An
// argument with none of these comes back whole as `rest`, trimmed.
WinArgument WinSplitArgument(std::string_view cwd, std::string_view argument,
                             const std::function<std::string(char drive)>& driveDir);
