// Windows paths as the Windows host keeps them: absolute, with '\' only,
// no "." or ".." components and no doubled separators, rooted at a drive
// ("C:\"), a share ("\\server\share\") or a volume name
// ("\\?\Volume{...}\"). The host resolves every path it is given against
// the walk's own current directory in this form and hands the system the
// \\?\ spelling of the result, which Windows takes literally and without
// the 260-character limit. All texts are UTF-8.
#pragma once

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
