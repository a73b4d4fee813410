// Who else may change a file or a directory on POSIX systems, for what the
// run trusts: the profile, whose commands run as the user, and the Temp
// directory, whose lists the commands open by name. Trusted owners are the
// user (the effective user id) and root. Someone else may write what is
// world-writable, and what is group-writable by a group that has members
// other than the user, or whose write bits an access control list hands
// out; in a sticky directory no one but an entry's owner may rename or
// remove it.
#pragma once

#include <string>

// The regular file `path` (links followed) belongs to neither the user nor
// root, or someone else may write it; or `path` is a link of another user's.
// False for anything else, and when its status cannot be read: there is
// nothing to read then.
bool OthersMayWriteFile(const std::string& path);

// The directory `path` (taken from the current directory when relative),
// or one above it, belongs to neither the user nor root, or may be written
// by someone else and is not sticky; or a link on the way belongs to
// someone else, who could point it elsewhere. Both the path as written and
// the directories it leads to are judged, as far as they exist.
bool OthersMayChangeDirectory(const std::string& path);
