// The user the Windows host runs for, as its process token names them:
// whose files in Temp the run may replace, copy and delete, and to whom
// alone what the run makes is open. Handles and security descriptors are
// kept as void*, so that this header needs no system header.
#pragma once

#include <functional>
#include <vector>

// What the system tells of an open file's volume and owner, asked through
// here so that tests can say what a volume they cannot mount would.
struct FileFacts {
  // Whether the volume keeps security descriptors (FAT and exFAT keep
  // none, so their files have no owner).
  std::function<bool(void* handle)> persistentAcls;
  // The owner's SID; false when it cannot be told.
  std::function<bool(void* handle, std::vector<unsigned char>& owner)> owner;
};

// The system's own answers.
FileFacts SystemFileFacts();

class WinUser {
 public:
  // Reads the user and the default owner of the process token.
  explicit WinUser(FileFacts facts = SystemFileFacts());

  // Whether the file open as `handle` is a plain file of this user's, with
  // no second name: no directory, link or device, and owned by the user
  // or by the default owner the token gives the user's files. On a volume
  // that keeps no owners (a USB stick's FAT), every plain file passes the
  // owner test: there is no other user's file to take.
  bool OwnsPlainFile(void* handle) const;

  // A security descriptor that lets in the user alone, whatever the
  // directory above passes on, and that what is made inside a directory
  // made with it inherits; null when the user is unknown.
  void* PrivateSecurity();

 private:
  FileFacts facts_;
  std::vector<unsigned char> userSid_;
  std::vector<unsigned char> ownerSid_;
  std::vector<unsigned char> privateAcl_;
  std::vector<unsigned char> privateSecurity_;  // a descriptor whose DACL is privateAcl_
};
