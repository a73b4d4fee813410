// Additions to the whole-program harness for the fault tests: running durvo
// as an unprivileged user so that permission bits bite even when the tests
// run as root, a small preloaded library that removes entries of the tree at
// exact points of the walk, and an inventory of the regular files of a tree
// to prove that none of them went missing silently.
//
// Header-only, like tests/program.h.
#pragma once

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/program.h"

namespace program_test {

// The user and group the unprivileged runs take.
constexpr uid_t kNobody = 65534;

// How to start a process as kNobody. `prefix` goes before the program;
// `giveTree` says the scratch files must be handed to kNobody first (a plain
// change of user), as opposed to a user namespace in which the caller's own
// files already belong to the user inside.
struct Unprivileged {
  std::vector<std::string> prefix;
  bool giveTree = false;
};

namespace fault_detail {

inline int ChownOne(const char* path, const struct stat*, int, struct FTW*) {
  // Failures surface later as a run that cannot write its files.
  (void)lchown(path, kNobody, kNobody);
  return 0;
}

inline int ChownRootOne(const char* path, const struct stat*, int, struct FTW*) {
  (void)lchown(path, 0, 0);
  return 0;
}

}  // namespace fault_detail

// Hands every entry of the tree at `root` to kNobody, links included and
// not followed.
inline void GiveTree(const std::string& root) {
  nftw(root.c_str(), fault_detail::ChownOne, 16, FTW_PHYS);
}

// The first way that works here, found once per process by proving that the
// user it runs as can write its own directory but cannot read a directory of
// mode 000; empty `prefix` when none works.
inline const Unprivileged& FindUnprivileged() {
  static const Unprivileged found = [] {
    const std::vector<Unprivileged> candidates = {
        {{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"}, true},
        {{"unshare", "--user", "--map-user=65534", "--map-group=65534", "--"}, false},
    };
    std::string dir = "/tmp/durvo-probe-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) return Unprivileged{};
    const std::string closed = dir + "/closed";
    Unprivileged result;
    if (mkdir(closed.c_str(), 0) == 0) {
      for (const Unprivileged& c : candidates) {
        if (c.giveTree) {
          GiveTree(dir);
        } else {
          nftw(dir.c_str(), fault_detail::ChownRootOne, 16, FTW_PHYS);
        }
        std::vector<std::string> argv = c.prefix;
        argv.insert(argv.end(), {"/bin/sh", "-c", "cd \"$0\" && test -w . && ! ls closed", dir});
        Outcome o = RunTool(argv);
        if (o.exited && o.status == 0) {
          result = c;
          break;
        }
      }
    }
    RemoveTree(dir);
    return result;
  }();
  return found;
}

// A library preloaded into durvo that removes parts of the tree while the
// walk runs, each at one exact point, as told by its environment:
//   FAULT_VANISH_LISTED=name   when a directory read returns the entry
//                              `name`, that entry (and all below it) is
//                              removed before the caller sees the entry;
//   FAULT_VANISH_ON_ENTER=d=victim[,d=victim...]
//                              right after the first successful change into
//                              a directory named d, `victim` (a path from
//                              there) is removed; once per run.
inline const char* const kFaultShimSource = R"(
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int RemoveOne(const char* path, const struct stat* st, int flag, struct FTW* ftw) {
  (void)st;
  (void)flag;
  (void)ftw;
  remove(path);
  return 0;
}

static void RemoveTree(const char* path) { nftw(path, RemoveOne, 16, FTW_DEPTH | FTW_PHYS); }

/* The directory may be read by any thread and by any path, so the entry is
   found through the directory's own descriptor. */
struct dirent* readdir(DIR* dir) {
  static struct dirent* (*next)(DIR*);
  if (next == NULL) next = (struct dirent * (*)(DIR*)) dlsym(RTLD_NEXT, "readdir");
  struct dirent* d = next(dir);
  const char* name = getenv("FAULT_VANISH_LISTED");
  if (d != NULL && name != NULL && strcmp(d->d_name, name) == 0) {
    char path[4096];
    snprintf(path, sizeof path, "/proc/self/fd/%d/%s", dirfd(dir), name);
    RemoveTree(path);
  }
  return d;
}

int chdir(const char* path) {
  static int (*next)(const char*);
  static int fired;
  if (next == NULL) next = (int (*)(const char*))dlsym(RTLD_NEXT, "chdir");
  int rc = next(path);
  const char* plan = getenv("FAULT_VANISH_ON_ENTER");
  if (rc != 0 || fired || plan == NULL) return rc;
  size_t length = strlen(path);
  for (const char* p = plan; *p != '\0';) {
    const char* eq = strchr(p, '=');
    if (eq == NULL) break;
    const char* end = strchr(eq, ',');
    if (end == NULL) end = eq + strlen(eq);
    if ((size_t)(eq - p) == length && strncmp(p, path, length) == 0) {
      char victim[4096];
      snprintf(victim, sizeof victim, "%.*s", (int)(end - eq - 1), eq + 1);
      fired = 1;
      RemoveTree(victim);
      break;
    }
    p = *end == ',' ? end + 1 : end;
  }
  return rc;
}
)";

// Builds the library in `dir`; its path, or empty when no C compiler works.
inline std::string BuildFaultShim(const std::string& dir) {
  const std::string source = dir + "/fault_shim.c";
  const std::string library = dir + "/fault_shim.so";
  {
    std::ofstream out(source, std::ios::binary | std::ios::trunc);
    out << kFaultShimSource;
    if (!out) return std::string();
  }
  Outcome o = RunTool({"cc", "-shared", "-fPIC", "-o", library, source, "-ldl"});
  return o.exited && o.status == 0 ? library : std::string();
}

// The environment that preloads the library into durvo; a sanitizer build
// would otherwise refuse a library loaded before its runtime.
inline std::vector<std::string> ShimEnv(const std::string& library) {
  return {"LD_PRELOAD=" + library, "ASAN_OPTIONS=verify_asan_link_order=0"};
}

namespace fault_detail {

inline std::string& InventoryRoot() {
  static std::string root;
  return root;
}
inline std::vector<std::string>& Inventory() {
  static std::vector<std::string> files;
  return files;
}
inline int CollectOne(const char* path, const struct stat* st, int flag, struct FTW*) {
  if (flag == FTW_F && S_ISREG(st->st_mode)) {
    Inventory().emplace_back(path + InventoryRoot().size() + 1);
  }
  return 0;
}

}  // namespace fault_detail

// The paths, relative to `root`, of every regular file below it; links are
// not followed. Sorted.
inline std::vector<std::string> RegularFiles(const std::string& root) {
  fault_detail::InventoryRoot() = root;
  fault_detail::Inventory().clear();
  nftw(root.c_str(), fault_detail::CollectOne, 16, FTW_PHYS);
  return Sorted(fault_detail::Inventory());
}

// The names in a tar archive byte for byte (tar -tf escapes the bytes it
// finds unprintable).
inline std::vector<std::string> LiteralTarNames(const std::string& archive) {
  Outcome o = RunTool({"tar", "--quoting-style=literal", "-tf", archive});
  EXPECT_TRUE(o.exited && o.status == 0) << "tar -tf " << archive << ": " << o.err;
  return Sorted(Lines(o.out));
}

// Removes each expected block from `text` once; false when one is missing.
// What is left over is returned in `rest`.
inline bool TakeBlocks(std::string text, const std::vector<std::string>& blocks,
                       std::string& rest) {
  for (const std::string& block : blocks) {
    std::string::size_type at = text.find(block);
    if (at == std::string::npos) {
      rest = text;
      return false;
    }
    text.erase(at, block.size());
  }
  rest = text;
  return true;
}

}  // namespace program_test
