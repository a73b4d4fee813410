#include "tests/fault_util.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace program_test {
namespace {

const char* const kFaultShimSource = R"(
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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

int fchdir(int fd) {
  static int (*next)(int);
  if (next == NULL) next = (int (*)(int))dlsym(RTLD_NEXT, "fchdir");
  int rc = next(fd);
  char cwd[4096];
  if (rc == 0 && getcwd(cwd, sizeof cwd) != NULL) {
    const char* slash = strrchr(cwd, '/');
    AfterEnter(slash != NULL ? slash + 1 : cwd);
  }
  return rc;
}
)";

int ChownOne(const char* path, const struct stat*, int, struct FTW*) {
  // Failures surface later as a run that cannot write its files.
  (void)lchown(path, kNobody, kNobody);
  return 0;
}

int ChownRootOne(const char* path, const struct stat*, int, struct FTW*) {
  (void)lchown(path, 0, 0);
  return 0;
}

std::string& InventoryRoot() {
  static std::string root;
  return root;
}
std::vector<std::string>& Inventory() {
  static std::vector<std::string> files;
  return files;
}
int CollectOne(const char* path, const struct stat* st, int flag, struct FTW*) {
  if (flag == FTW_F && S_ISREG(st->st_mode)) {
    Inventory().emplace_back(path + InventoryRoot().size() + 1);
  }
  return 0;
}

}  // namespace

void GiveTree(const std::string& root) {
  nftw(root.c_str(), ChownOne, 16, FTW_PHYS);
}

const Unprivileged& FindUnprivileged() {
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
          nftw(dir.c_str(), ChownRootOne, 16, FTW_PHYS);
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

std::string BuildFaultShim(const std::string& dir) {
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

std::vector<std::string> ShimEnv(const std::string& library) {
  return {"LD_PRELOAD=" + library, "ASAN_OPTIONS=verify_asan_link_order=0"};
}

std::vector<std::string> RegularFiles(const std::string& root) {
  InventoryRoot() = root;
  Inventory().clear();
  nftw(root.c_str(), CollectOne, 16, FTW_PHYS);
  return Sorted(Inventory());
}

std::vector<std::string> LiteralTarNames(const std::string& archive) {
  Outcome o = RunTool({"tar", "--quoting-style=literal", "-tf", archive});
  EXPECT_TRUE(o.exited && o.status == 0) << "tar -tf " << archive << ": " << o.err;
  return Sorted(Lines(o.out));
}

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
