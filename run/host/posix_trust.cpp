// Owners and write permissions of the files and directories the run trusts.
#include "run/host/posix_trust.h"

#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

bool TrustedOwner(uid_t uid) {
  return uid == 0 || uid == geteuid();
}

// The user's name in the password database, or empty.
std::string UserName(uid_t uid) {
  std::vector<char> buffer(16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::string();
  }
  return found->pw_name;
}

// Whether the group has a member other than the user: one named in the
// group database, or one whose primary group it is. A group that cannot be
// looked up may have anyone in it.
bool GroupHasOthers(gid_t gid) {
  const uid_t me = geteuid();
  std::vector<char> buffer(1 << 16);
  struct group gr;
  struct group* found = nullptr;
  int rc;
  while ((rc = getgrgid_r(gid, &gr, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 24)) {
    buffer.resize(buffer.size() * 2);
  }
  if (rc != 0 || found == nullptr) return true;
  const std::string myName = UserName(me);
  for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (myName.empty() || myName != *member) return true;
  }
  bool others = false;
  setpwent();
  while (struct passwd* pw = getpwent()) {
    if (pw->pw_gid == gid && pw->pw_uid != me) {
      others = true;
      break;
    }
  }
  endpwent();
  return others;
}

// Whether a user other than the owner may write what has this status at
// `path`: world-writable, or group-writable by a group with other members,
// or group-writable through an access control list (its group bits are
// then the list's mask, and any user may be named in it).
bool WritableByOthers(const std::string& path, const struct stat& st) {
  if ((st.st_mode & S_IWOTH) != 0) return true;
  if ((st.st_mode & S_IWGRP) == 0) return false;
  if (getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) > 0) return true;
  return GroupHasOthers(st.st_gid);
}

// A directory that only trusted users may change.
bool TrustedDirectory(const std::string& path, const struct stat& st) {
  if (!TrustedOwner(st.st_uid)) return false;
  return (st.st_mode & S_ISVTX) != 0 || !WritableByOthers(path, st);
}

std::string CurrentDirectory() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
    if (errno != ERANGE) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

// Judges every directory from the root down to `path` (absolute) by its own
// status, links not followed; false at the first that someone else may
// change. The judging ends where the path can no longer be looked at (a
// part is missing, or not a directory): what is not there cannot be
// changed, and using it fails anyway.
bool OthersMayChangeOnTheWay(const std::string& path) {
  std::vector<std::string> parts = {"/"};
  for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    if (at == std::string::npos) {
      if (path.size() > 1) parts.push_back(path);
      break;
    }
    parts.push_back(path.substr(0, at));
  }
  for (const std::string& part : parts) {
    struct stat st;
    if (lstat(part.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
      if (!TrustedOwner(st.st_uid)) return true;
    } else if (!S_ISDIR(st.st_mode)) {
      return false;
    } else if (!TrustedDirectory(part, st)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool OthersMayWriteFile(const std::string& path) {
  struct stat st;
  // The owner of a link may point it at another file at any time.
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && !TrustedOwner(st.st_uid)) {
    return true;
  }
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return !TrustedOwner(st.st_uid) || WritableByOthers(path, st);
}

bool OthersMayChangeDirectory(const std::string& path) {
  std::string absolute = path;
  if (absolute.empty() || absolute[0] != '/') {
    const std::string cwd = CurrentDirectory();
    if (cwd.empty()) return false;
    absolute = path.empty() ? cwd : (cwd == "/" ? "" : cwd) + "/" + path;
  }
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  // The path as written, with the links on it, then the directories those
  // links lead to.
  if (OthersMayChangeOnTheWay(absolute)) return true;
  std::unique_ptr<char, decltype(&std::free)> real(realpath(absolute.c_str(), nullptr), &std::free);
  return real != nullptr && OthersMayChangeOnTheWay(real.get());
}
