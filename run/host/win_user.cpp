/*
 * Tells whether an open file is a plain file of the current user's, and builds a security
 * descriptor that gives access to that user alone. The token's SIDs are read once, when a WinUser
 * is made, and both tasks draw on them. What depends on the volume or the file's owner is asked
 * through the FileFacts callbacks, so a caller can supply answers other than the system's.
 */
#include "run/host/win_user.h"

#include <aclapi.h>
#include <windows.h>

#include <utility>

namespace {

// The current process token's user (TokenUser) or default owner
// (TokenOwner) SID.
std::vector<unsigned char> TokenSid(TOKEN_INFORMATION_CLASS which) {
  // Left empty on any failure. The first GetTokenInformation call only yields the size; the SID it
  // later points to lies inside info, so it is copied out before that buffer goes.
  std::vector<unsigned char> sid;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return sid;
  DWORD size = 0;
  GetTokenInformation(token, which, nullptr, 0, &size);
  std::vector<unsigned char> info(size);
  if (size > 0 && GetTokenInformation(token, which, info.data(), size, &size)) {
    PSID p = which == TokenUser ? reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid
                                : reinterpret_cast<TOKEN_OWNER*>(info.data())->Owner;
    if (p != nullptr && IsValidSid(p)) {
      const DWORD length = GetLengthSid(p);
      sid.resize(length);
      CopySid(length, sid.data(), p);
    }
  }
  CloseHandle(token);
  return sid;
}

// An empty SID, one that could not be read, matches nothing.
bool SameSid(const std::vector<unsigned char>& sid, PSID other) {
  return !sid.empty() && other != nullptr &&
         EqualSid(const_cast<unsigned char*>(sid.data()), other) != 0;
}

}  // namespace

FileFacts SystemFileFacts() {
  FileFacts facts;
  facts.persistentAcls = [](void* handle) {
    DWORD flags = 0;
    // A volume that cannot say keeps them, as every fixed disk does.
    if (!GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) {
      return true;
    }
    return (flags & FILE_PERSISTENT_ACLS) != 0;
  };
  facts.owner = [](void* handle, std::vector<unsigned char>& sid) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
      return false;
    }
    // The owner points into the descriptor, so it is checked and copied before LocalFree.
    const bool valid = owner != nullptr && IsValidSid(owner);
    if (valid) {
      sid.resize(GetLengthSid(owner));
      CopySid(static_cast<DWORD>(sid.size()), sid.data(), owner);
    }
    LocalFree(descriptor);
    return valid;
  };
  return facts;
}

WinUser::WinUser(FileFacts facts)
    : facts_(std::move(facts)), userSid_(TokenSid(TokenUser)), ownerSid_(TokenSid(TokenOwner)) {}

bool WinUser::OwnsPlainFile(void* handle) const {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      info.nNumberOfLinks != 1 || GetFileType(handle) != FILE_TYPE_DISK) {
    return false;
  }
  // Without stored ACLs there is no owner to compare, so the checks above decide alone.
  if (!facts_.persistentAcls(handle)) return true;
  std::vector<unsigned char> owner;
  if (!facts_.owner(handle, owner)) return false;
  // An administrator's files may be owned by the administrators' group,
  // the token's default owner.
  return SameSid(userSid_, owner.data()) || SameSid(ownerSid_, owner.data());
}

// Built on the first call and reused after. The descriptor holds a pointer to privateAcl_, not a
// copy, so the result is good only while this object lives. Null when the user's SID is unknown or
// a step fails.
void* WinUser::PrivateSecurity() {
  if (!privateSecurity_.empty()) return privateSecurity_.data();
  if (userSid_.empty()) return nullptr;
  // ACCESS_ALLOWED_ACE already counts the first DWORD of the SID, hence the subtraction: a 28-byte
  // SID needs 8 + 12 + 28 - 4 = 44 bytes.
  const DWORD aclSize = static_cast<DWORD>(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) +
                                           userSid_.size() - sizeof(DWORD));
  privateAcl_.assign(aclSize, 0);
  privateSecurity_.assign(sizeof(SECURITY_DESCRIPTOR), 0);
  auto* acl = reinterpret_cast<ACL*>(privateAcl_.data());
  auto* descriptor = reinterpret_cast<SECURITY_DESCRIPTOR*>(privateSecurity_.data());
  // Only the user has access, whatever the directory above passes on: the
  // lists name private files, and a Temp directory may be shared.
  if (!InitializeAcl(acl, aclSize, ACL_REVISION) ||
      !AddAccessAllowedAceEx(acl, ACL_REVISION, CONTAINER_INHERIT_ACE | OBJECT_INHERIT_ACE,
                             FILE_ALL_ACCESS, userSid_.data()) ||
      !InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(descriptor, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    // A filled buffer means a finished descriptor to the next call, so a half-built one is
    // dropped.
    privateSecurity_.clear();
    return nullptr;
  }
  return privateSecurity_.data();
}
