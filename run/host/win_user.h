// The user the Windows host runs for, as its process token names them:
// whose files in Temp the run may replace, copy and delete, and to whom
// alone what the run makes is open. Handles and security descriptors are
// kept as void*, so that this header needs no system header.
#pragma once

#include <vector>

class WinUser {
 public:
  // Reads the user and the default owner of the process token.
  WinUser();

  // Whether the file open as `handle` is a plain file of this user's, with
  // no second name: no directory, link or device, and owned by the user
  // or by the default owner the token gives the user's files.
  bool OwnsPlainFile(void* handle) const;

  // A security descriptor that lets in the user alone, whatever the
  // directory above passes on, and that what is made inside a directory
  // made with it inherits; null when the user is unknown.
  void* PrivateSecurity();

 private:
  std::vector<unsigned char> userSid_;
  std::vector<unsigned char> ownerSid_;
  std::vector<unsigned char> privateAcl_;
  std::vector<unsigned char> privateSecurity_;  // a descriptor whose DACL is privateAcl_
};
