// Additions to the whole-program harness for the fault tests: running durvo
// as an unprivileged user so that permission bits bite even when the tests
// run as root, a small preloaded library that removes entries of the tree at
// exact points of the walk, and an inventory of the regular files of a tree
// to prove that none of them went missing silently.
#pragma once

#include <string>
#include <vector>

#include "tests/program.h"

namespace program_test {

// The user and group the unprivileged runs take.
constexpr unsigned kNobody = 65534;

// How to start a process as kNobody. `prefix` goes before the program;
// `giveTree` says the scratch files must be handed to kNobody first (a plain
// change of user), as opposed to a user namespace in which the caller's own
// files already belong to the user inside.
struct Unprivileged {
  std::vector<std::string> prefix;
  bool giveTree = false;
};

// Hands every entry of the tree at `root` to kNobody, links included and
// not followed.
void GiveTree(const std::string& root);

// The first way that works here, found once per process by proving that the
// user it runs as can write its own directory but cannot read a directory of
// mode 000; empty `prefix` when none works.
const Unprivileged& FindUnprivileged();

// Makes `launch` run as kNobody, handing the tree at `root` over first where
// that way needs it; false when this system offers no way to.
bool AsNobody(Launch& launch, const std::string& root);

// A library preloaded into durvo that changes the tree under the walk, or
// what the walk is told about it, each at one exact point, as told by its
// environment:
//   FAULT_VANISH_LISTED=name   when a directory read (readdir or
//                              getdents64) returns the entry
//                              `name`, that entry (and all below it) is
//                              removed before the caller sees the entry;
//   FAULT_VANISH_ON_ENTER=d=victim[,d=victim...]
//                              right after the first successful change into
//                              a directory named d, `victim` (a path from
//                              there) is removed; once per run.
//   FAULT_MOVE_ON_ENTER=d, FAULT_MOVE=from=to[,from=to...]
//                              right after the walk first stepped into a
//                              directory named d, the renames are made in
//                              order (absolute paths; "." as `from` is d
//                              itself), so that ".." from inside d, or the
//                              path of the starting directory, leads
//                              somewhere else;
//   FAULT_SWAP_DIR=name, FAULT_SWAP_AWAY=path, and FAULT_SWAP_LINK=target or
//   FAULT_SWAP_WITH=dir        right before the walk opens the subdirectory
//                              `name` to step into it, the directory is
//                              renamed to `path` and a symbolic link to
//                              `target` (or the directory `dir`, renamed)
//                              takes its name; once per run;
//   FAULT_STAT_EACCES=name     every status call (fstatat) for the entry
//                              `name` fails with EACCES.
//
// Builds the library in `dir`; its path, or empty when no C compiler works.
std::string BuildFaultShim(const std::string& dir);

// The environment that preloads the library into durvo; a sanitizer build
// would otherwise refuse a library loaded before its runtime.
std::vector<std::string> ShimEnv(const std::string& library);

// The paths, relative to `root`, of every regular file below it; links are
// not followed. Sorted.
std::vector<std::string> RegularFiles(const std::string& root);

// The names in a tar archive byte for byte (tar -tf escapes the bytes it
// finds unprintable).
std::vector<std::string> LiteralTarNames(const std::string& archive);

// A mount namespace of the test's own in which /tmp is a fresh tmpfs of
// mode 1777, shared by every user as a real /tmp is, while the scratch
// directories to keep stay reachable under their old paths. The test process
// enters it, and every process it starts meanwhile shares it, until Leave()
// returns to the namespace it came from (also on destruction).
class PrivateTmp {
 public:
  PrivateTmp() = default;
  PrivateTmp(const PrivateTmp&) = delete;
  PrivateTmp& operator=(const PrivateTmp&) = delete;
  ~PrivateTmp() { Leave(); }

  // False, with the reason in `why`, where no such namespace can be made
  // (no privilege to make mount namespaces, no tmpfs).
  // Every directory of `keep` (the scratch directory, the program's build
  // directory) stays reachable under its old path.
  bool Enter(const std::vector<std::string>& keep, std::string& why);
  void Leave();

 private:
  int oldNamespace_ = -1;
  int oldCwd_ = -1;
  std::vector<std::string> kept_;  // bind-mounted into the new /tmp
  bool mounted_ = false;
};

// Removes each expected block from `text` once; false when one is missing.
// What is left over is returned in `rest`.
bool TakeBlocks(std::string text, const std::vector<std::string>& blocks, std::string& rest);

}  // namespace program_test
