/*
 * Gives tests the means to disturb a run and to look at what it left: a preload library that
 * injects file system faults, a way to run a program without privileges, a private /tmp, and lists
 * of files and archive members to compare. The library is compiled from the C source held here,
 * and environment variables read inside the launched program choose its faults. The search for an
 * unprivileged launcher is made once and its answer is kept for later launches. The file inventory
 * lives in static variables, so two walks for it must not overlap.
 */
#include "tests/fault_util.h"

#include <fcntl.h>
#include <ftw.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace program_test {
namespace {

// Each replaced function looks up the real one with dlsym(RTLD_NEXT) and passes the call on, so
// without the FAULT_ variables nothing changes. Vanishing on entry, moving and swapping happen
// once per process; the vanishing of a listed name and the EACCES refusals repeat. With
// FAULT_VANISH_ON_ENTER as "a=../b,c=d", entering "a" removes "../b", seen from inside "a", and
// the second pair is then never used. A chdir is matched by the path as given, an fchdir by the
// last part of the directory reached. The variants ending in 64 are there because large file
// builds call those names.
const char* const kFaultShimSource = R"(
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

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

/* The same for a host that reads the kernel's entries itself. */
ssize_t getdents64(int fd, void* buffer, size_t length) {
  static ssize_t (*next)(int, void*, size_t);
  if (next == NULL) next = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "getdents64");
  ssize_t got = next(fd, buffer, length);
  const char* name = getenv("FAULT_VANISH_LISTED");
  for (ssize_t at = 0; name != NULL && at < got;) {
    const struct dirent64* d = (const struct dirent64*)((const char*)buffer + at);
    at += d->d_reclen;
    if (strcmp(d->d_name, name) != 0) continue;
    char path[4096];
    snprintf(path, sizeof path, "/proc/self/fd/%d/%s", fd, name);
    RemoveTree(path);
  }
  return got;
}

/* After the walk entered a directory named `name` (by chdir or fchdir). */
static void AfterEnter(const char* name) {
  static int fired;
  const char* plan = getenv("FAULT_VANISH_ON_ENTER");
  if (fired || plan == NULL) return;
  size_t length = strlen(name);
  for (const char* p = plan; *p != '\0';) {
    const char* eq = strchr(p, '=');
    if (eq == NULL) break;
    const char* end = strchr(eq, ',');
    if (end == NULL) end = eq + strlen(eq);
    if ((size_t)(eq - p) == length && strncmp(p, name, length) == 0) {
      char victim[4096];
      snprintf(victim, sizeof victim, "%.*s", (int)(end - eq - 1), eq + 1);
      fired = 1;
      RemoveTree(victim);
      break;
    }
    p = *end == ',' ? end + 1 : end;
  }
}

int chdir(const char* path) {
  static int (*next)(const char*);
  if (next == NULL) next = (int (*)(const char*))dlsym(RTLD_NEXT, "chdir");
  int rc = next(path);
  if (rc == 0) AfterEnter(path);
  return rc;
}

/* After the walk stepped into the directory `cwd`, whose name is `name`:
   when it is the first one named FAULT_MOVE_ON_ENTER, the renames listed in
   FAULT_MOVE (from=to, separated by commas; "." is that directory) are made
   in order. */
static void MoveAfterEnter(const char* cwd, const char* name) {
  static int fired;
  const char* which = getenv("FAULT_MOVE_ON_ENTER");
  const char* plan = getenv("FAULT_MOVE");
  if (fired || which == NULL || plan == NULL || strcmp(which, name) != 0) return;
  fired = 1;
  for (const char* p = plan; *p != '\0';) {
    const char* eq = strchr(p, '=');
    if (eq == NULL) break;
    const char* end = strchr(eq, ',');
    if (end == NULL) end = eq + strlen(eq);
    char from[4096];
    char to[4096];
    snprintf(from, sizeof from, "%.*s", (int)(eq - p), p);
    snprintf(to, sizeof to, "%.*s", (int)(end - eq - 1), eq + 1);
    rename(strcmp(from, ".") == 0 ? cwd : from, to);
    p = *end == ',' ? end + 1 : end;
  }
}

/* Whether fchdir into the directory open as `fd` is to fail, as it does once
   search permission is taken away: when its name (the last part of its path)
   is FAULT_FCHDIR_EACCES. */
static int FchdirRefused(int fd) {
  const char* name = getenv("FAULT_FCHDIR_EACCES");
  if (name == NULL) return 0;
  char link[64];
  char path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  const char* slash = strrchr(path, '/');
  if (strcmp(slash != NULL ? slash + 1 : path, name) != 0) return 0;
  errno = EACCES;
  return 1;
}

int fchdir(int fd) {
  static int (*next)(int);
  if (next == NULL) next = (int (*)(int))dlsym(RTLD_NEXT, "fchdir");
  if (FchdirRefused(fd)) return -1;
  int rc = next(fd);
  char cwd[4096];
  if (rc == 0 && getcwd(cwd, sizeof cwd) != NULL) {
    const char* slash = strrchr(cwd, '/');
    const char* name = slash != NULL ? slash + 1 : cwd;
    AfterEnter(name);
    MoveAfterEnter(cwd, name);
  }
  return rc;
}

/* Right before the directory FAULT_SWAP_DIR (a name in the current
   directory) is opened to be stepped into, without following a link: it is
   moved to FAULT_SWAP_AWAY, and a symbolic link to FAULT_SWAP_LINK, or the
   directory FAULT_SWAP_WITH, takes its name. Once per run. */
static void BeforeOpen(int dirfd, const char* path, int flags) {
  static int fired;
  const char* name = getenv("FAULT_SWAP_DIR");
  const char* away = getenv("FAULT_SWAP_AWAY");
  if (fired || name == NULL || away == NULL || dirfd != AT_FDCWD || strcmp(path, name) != 0) {
    return;
  }
  if ((flags & (O_DIRECTORY | O_NOFOLLOW)) != (O_DIRECTORY | O_NOFOLLOW)) return;
  fired = 1;
  if (rename(name, away) != 0) return;
  const char* link = getenv("FAULT_SWAP_LINK");
  const char* with = getenv("FAULT_SWAP_WITH");
  if (link != NULL) {
    symlink(link, name);
  } else if (with != NULL) {
    rename(with, name);
  }
}

static int NeedsMode(int flags) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

int openat(int dirfd, const char* path, int flags, ...) {
  static int (*next)(int, const char*, int, ...);
  if (next == NULL) next = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat");
  int mode = 0;
  if (NeedsMode(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, int);
    va_end(ap);
  }
  BeforeOpen(dirfd, path, flags);
  return next(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  static int (*next)(int, const char*, int, ...);
  if (next == NULL) next = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat64");
  int mode = 0;
  if (NeedsMode(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, int);
    va_end(ap);
  }
  BeforeOpen(dirfd, path, flags);
  return next(dirfd, path, flags, mode);
}

/* Every status call for the entry FAULT_STAT_EACCES (a name relative to a
   directory) fails with EACCES, as it may when permissions change during
   the walk. */
static int StatRefused(const char* path) {
  const char* name = getenv("FAULT_STAT_EACCES");
  if (name == NULL || strcmp(path, name) != 0) return 0;
  errno = EACCES;
  return 1;
}

int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  static int (*next)(int, const char*, struct stat*, int);
  if (next == NULL) next = (int (*)(int, const char*, struct stat*, int))dlsym(RTLD_NEXT, "fstatat");
  if (StatRefused(path)) return -1;
  return next(dirfd, path, st, flags);
}

int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
  static int (*next)(int, const char*, struct stat64*, int);
  if (next == NULL) {
    next = (int (*)(int, const char*, struct stat64*, int))dlsym(RTLD_NEXT, "fstatat64");
  }
  if (StatRefused(path)) return -1;
  return next(dirfd, path, st, flags);
}
)";

// lchown changes a symbolic link itself and not the file it leads to. The return value of 0 keeps
// nftw walking after a failure.
int ChownOne(const char* path, const struct stat*, int, struct FTW*) {
  if (lchown(path, kNobody, kNobody) != 0) {
    // Surfaces later as a run that cannot write its files.
  }
  return 0;
}

// The way back from ChownOne, needed when a launcher that wants the tree handed over was tried
// first and did not work.
int ChownRootOne(const char* path, const struct stat*, int, struct FTW*) {
  if (lchown(path, 0, 0) != 0) {
    // What stays the other user's is removed with the scratch tree all the same.
  }
  return 0;
}

// nftw hands its callback no data of the caller's, so the root and the names found are kept in
// statics that RegularFiles sets before the walk.
std::string& InventoryRoot() {
  static std::string root;
  return root;
}
std::vector<std::string>& Inventory() {
  static std::vector<std::string> files;
  return files;
}
int CollectOne(const char* path, const struct stat* st, int flag, struct FTW*) {
  // FTW_F also covers devices, pipes and sockets, so the mode decides what is a regular file.
  if (flag == FTW_F && S_ISREG(st->st_mode)) {
    // Cuts the root and the slash after it: under "/tmp/x", the path "/tmp/x/a/b" is stored as
    // "a/b". The root must be given without a slash at its end.
    Inventory().emplace_back(path + InventoryRoot().size() + 1);
  }
  return 0;
}

}  // namespace

void GiveTree(const std::string& root) {
  // FTW_PHYS keeps the walk from following symbolic links out of the tree; 16 is the number of
  // directories nftw may hold open at a time.
  nftw(root.c_str(), ChownOne, 16, FTW_PHYS);
}

// The static is filled by the first call, so the probe runs once per process. An empty prefix
// means that no candidate worked.
const Unprivileged& FindUnprivileged() {
  static const Unprivileged found = [] {
    // setpriv really switches to the other user, who must then own the tree. unshare only shows
    // the caller's own id as 65534 inside a user namespace, so there the files have to stay the
    // caller's.
    const std::vector<Unprivileged> candidates = {
        {{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"}, true},
        {{"unshare", "--user", "--map-user=65534", "--map-group=65534", "--"}, false},
    };
    // mkdtemp writes the final name over the X characters, which is why the string is not const.
    std::string dir = "/tmp/durvo-probe-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) return Unprivileged{};
    const std::string closed = dir + "/closed";
    Unprivileged result;
    // Mode 0 shuts out everybody but a user who may pass over permissions, so a launcher that can
    // still list this directory has not dropped its privileges.
    if (mkdir(closed.c_str(), 0) == 0) {
      for (const Unprivileged& c : candidates) {
        if (c.giveTree) {
          GiveTree(dir);
        } else {
          // An earlier candidate may have given the directory to the other user; this one needs it
          // back.
          nftw(dir.c_str(), ChownRootOne, 16, FTW_PHYS);
        }
        std::vector<std::string> argv = c.prefix;
        // The first argument after the script becomes its $0, here the scratch directory. The
        // script succeeds only if that directory can be entered and written while the closed one
        // cannot be listed.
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

// On false the launch is left as it was. The tree should be complete before the call, since what
// is created in it later belongs to whoever creates it.
bool AsNobody(Launch& launch, const std::string& root) {
  const Unprivileged& how = FindUnprivileged();
  if (how.prefix.empty()) return false;
  if (how.giveTree) GiveTree(root);
  launch.prefix = how.prefix;
  return true;
}

std::string BuildFaultShim(const std::string& dir) {
  const std::string source = dir + "/fault_shim.c";
  const std::string library = dir + "/fault_shim.so";
  {
    // The stream lives in a block of its own, so that it is flushed and closed before the compiler
    // opens the source.
    std::ofstream out(source, std::ios::binary | std::ios::trunc);
    out << kFaultShimSource;
    if (!out) return std::string();
  }
  Outcome o = RunTool({"cc", "-shared", "-fPIC", "-o", library, source, "-ldl"});
  // An empty path tells the caller that there is no library to load.
  return o.exited && o.status == 0 ? library : std::string();
}

std::vector<std::string> ShimEnv(const std::string& library) {
  // AddressSanitizer stops a program at its start when another library is loaded ahead of its
  // runtime, as a preloaded one is; the option turns that check off. Programs built without it
  // ignore the variable.
  return {"LD_PRELOAD=" + library, "ASAN_OPTIONS=verify_asan_link_order=0"};
}

std::vector<std::string> RegularFiles(const std::string& root) {
  InventoryRoot() = root;
  // The static list still holds the names of the previous walk.
  Inventory().clear();
  nftw(root.c_str(), CollectOne, 16, FTW_PHYS);
  // nftw visits entries in the order the directories yield them, so the names are sorted to make
  // two lists comparable.
  return Sorted(Inventory());
}

std::vector<std::string> LiteralTarNames(const std::string& archive) {
  // By default tar escapes unusual characters in the names it lists; the literal style prints them
  // as they are stored, to be compared with names on disk.
  Outcome o = RunTool({"tar", "--quoting-style=literal", "-tf", archive});
  EXPECT_TRUE(o.exited && o.status == 0) << "tar -tf " << archive << ": " << o.err;
  return Sorted(Lines(o.out));
}

// The order matters: remember the old namespace and directory, split off, stop mounts from
// spreading, take hold of the directories to keep, and only then cover /tmp. Each failure goes
// through `fail`, which undoes the steps made so far.
bool PrivateTmp::Enter(const std::vector<std::string>& keeps, std::string& why) {
  auto fail = [&](const char* what) {
    // errno is read before Leave runs, because the calls in there may overwrite it.
    why = std::string(what) + ": " + std::strerror(errno);
    Leave();
    return false;
  };
  // This descriptor is the way back, and it also tells Leave that there is something to undo.
  oldNamespace_ = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
  if (oldNamespace_ < 0) return fail("/proc/self/ns/mnt");
  // A failure here is let pass: Leave then just does not return to the starting directory.
  oldCwd_ = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (unshare(CLONE_NEWNS) != 0) return fail("unshare(CLONE_NEWNS)");
  // Nothing mounted here may reach the namespace the rest of the machine
  // sees.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return fail("mount private");
  // Opened after the split, since a bind mount takes its source only from the caller's own mount
  // namespace, and before the tmpfs, which hides the paths below /tmp.
  std::vector<int> keepFds;
  for (const std::string& keep : keeps) {
    const int fd = open(keep.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      for (int open : keepFds) close(open);
      return fail(keep.c_str());
    }
    keepFds.push_back(fd);
  }
  auto closeAll = [&] {
    for (int fd : keepFds) close(fd);
  };
  if (mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
    closeAll();
    return fail("mount tmpfs on /tmp");
  }
  // Set only after the mount succeeded, so that Leave does not detach a /tmp that was not mounted
  // here.
  mounted_ = true;
  for (size_t i = 0; i < keeps.size(); ++i) {
    const std::string& keep = keeps[i];
    struct stat st;
    // A path that can still be reached lies outside /tmp, or was made reachable by an earlier
    // bind, and needs none of its own.
    if (stat(keep.c_str(), &st) == 0) continue;
    // The new /tmp hides it: the same path in the tmpfs is bound to it.
    for (std::string::size_type at = keep.find('/', 1);; at = keep.find('/', at + 1)) {
      // For "/tmp/a/b" this makes "/tmp", "/tmp/a" and "/tmp/a/b" in turn. Results are not tested,
      // as some parts exist already and a missing one makes the mount below fail.
      mkdir(keep.substr(0, at).c_str(), 0755);
      if (at == std::string::npos) break;
    }
    // The descriptor still refers to the hidden directory, and its entry in /proc gives mount a
    // path to it.
    const std::string source = "/proc/self/fd/" + std::to_string(keepFds[i]);
    if (mount(source.c_str(), keep.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      closeAll();
      return fail("bind a directory into the new /tmp");
    }
    kept_.push_back(keep);
  }
  closeAll();
  return true;
}

// Also cleans up after an Enter that stopped halfway, as each step looks at what was really done.
// The descriptors are reset to -1, so a second call returns at once.
void PrivateTmp::Leave() {
  if (oldNamespace_ < 0) return;
  // The binds go before the tmpfs they sit in, the last one first; MNT_DETACH takes a mount away
  // even while something still uses it.
  for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
  if (mounted_) umount2("/tmp", MNT_DETACH);
  kept_.clear();
  mounted_ = false;
  // Entering a mount namespace moves the current directory to its root.
  if (setns(oldNamespace_, CLONE_NEWNS) == 0 && oldCwd_ >= 0 && fchdir(oldCwd_) != 0) {
    ADD_FAILURE() << "cannot return to the directory the test started in";
  }
  close(oldNamespace_);
  oldNamespace_ = -1;
  if (oldCwd_ >= 0) close(oldCwd_);
  oldCwd_ = -1;
}

// Each block is cut out once, at its first place in what is left, whatever the order: "xaby"
// without "b" and "a" leaves "xy". A block listed twice must occur twice. When one is missing,
// `rest` holds the text without the blocks found before it.
bool TakeBlocks(std::string text, const std::vector<std::string>& blocks, std::string& rest) {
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
