#include "run/walk.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "rules/config.h"
#include "run/host/ascii.h"
#include "run/host/host.h"
#include "run/perrno.h"
#include "run/settings.h"
#include "save/files.h"

namespace {

constexpr const char* kReservedName = "DURVO.IDX";

// What a directory search with this attribute mask returns: an entry whose
// hidden, system, directory and volume-label bits are all in the mask.
bool InMask(uint8_t attrib, uint8_t mask) {
  constexpr uint8_t kFiltered = kAttrHidden | kAttrSystem | kAttrDirectory | kAttrVolume;
  return (attrib & kFiltered & ~mask) == 0;
}
// The files pass asks for every entry but the volume label; the
// subdirectory pass for plain (not hidden, not system) entries only.
constexpr uint8_t kFilesMask =
    kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory | kAttrArchive;
constexpr uint8_t kDirsMask = kAttrDirectory;

// Whether the listing holds this name, in any letter case (as the host
// would find it).
bool HasEntryNamed(const DirListing& entries, std::string_view name) {
  for (size_t i = 0; i < entries.size(); ++i) {
    if (EqualNoCase(entries[i].upperName, name)) return true;
  }
  return false;
}

bool HasControlChar(const std::string& name) {
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// The name with its control characters written as \n, \r or \xNN, so that
// the message stays on one line.
std::string Escaped(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// A name that cannot stand on one line of a list or report file is never
// selected, entered or written; the user is told which one it was.
void ReportUnwritable(const Config& config, const DirEntry& entry, const char* what) {
  perrno.Message(config.path + Escaped(entry.name), what);
}

// The files of the current directory, in directory order.
bool ScanFiles(Files& files, const Config& config, const DirListing& entries) {
  for (size_t i = 0; i < entries.size(); ++i) {
    const DirEntry& entry = entries[i];
    if (!InMask(entry.attrib, kFilesMask)) continue;
    if (entry.upperName == kReservedName) continue;
    if ((entry.attrib & kAttrDirectory) != 0) continue;
    if (entry.unconvertible) {
      ReportUnwritable(config, entry, "file name is not valid Unicode; not saved");
      files.CountUnsaved();
      continue;
    }
    if (HasControlChar(entry.name)) {
      ReportUnwritable(config, entry, "file name holds a control character; not saved");
      files.CountUnsaved();
      continue;
    }
    if (config.path.size() + entry.name.size() > host().MaxPath()) {
      ReportUnwritable(config, entry, "path too long; not saved");
      files.CountUnsaved();
      continue;
    }
    const char* name = entry.upperName.c_str();
    bool selected = (entry.attrib & (kAttrReadOnly | kAttrHidden | kAttrSystem)) == 0 &&
                    config.DateOk(FDate(entry.date)) && !config.SkipFile(name) &&
                    config.SaveFile(name) &&
                    ((entry.attrib & kAttrArchive) != 0 || !settings.incremental);
    if (selected) {
      if (!files.AddFile(entry, config)) return false;
    } else if ((entry.attrib & kAttrArchive) != 0) {
      if (!files.AddUnsaved(entry, config)) return false;
    }
  }
  return true;
}

// Whether the subdirectory pass enters this entry.
bool Enters(const Config& config, const DirEntry& entry) {
  if (!InMask(entry.attrib, kDirsMask)) return false;
  if ((entry.attrib & kAttrDirectory) == 0) return false;
  if (entry.name == "." || entry.name == "..") return false;
  const char* name = entry.upperName.c_str();
  if (config.SkipDir(name) || !config.SaveDir(name)) return false;
  if (entry.unconvertible) {
    ReportUnwritable(config, entry, "directory name is not valid Unicode; not entered");
    return false;
  }
  if (HasControlChar(entry.name)) {
    ReportUnwritable(config, entry, "directory name holds a control character; not entered");
    return false;
  }
  // Its files could not be named by any list line an archiver can open.
  if (config.path.size() + entry.name.size() + 1 > host().MaxPath()) {
    ReportUnwritable(config, entry, "path too long; not entered");
    return false;
  }
  return true;
}

// One level of the walk: a directory's rules and what is left of its
// subdirectory pass. Levels are kept and reused, so that a deep tree costs
// heap, not stack, and a directory's listing reuses the room of the last
// one read at the same depth.
struct Level {
  std::unique_ptr<Config> config;
  DirListing entries;
  size_t next = 0;
};

class TreeWalk {
 public:
  TreeWalk(Files& files, std::string start) : files_(files), start_(std::move(start)) {}

  // Visits the current directory and everything below it.
  bool Run(const Config& parent) {
    if (!Enter(parent, nullptr)) return false;
    while (depth_ > 0) {
      Level& level = levels_[depth_ - 1];
      const DirEntry* sub = nullptr;
      while (level.next < level.entries.size()) {
        const DirEntry& entry = level.entries[level.next++];
        if (Enters(*level.config, entry)) {
          sub = &entry;
          break;
        }
      }
      if (sub == nullptr) {
        if (!Leave()) return false;
        continue;
      }
      if (!host().ChangeDir(sub->name)) {
        perrno.Report(sub->name.c_str());
        continue;
      }
      if (!Enter(*level.config, sub->name.c_str())) return false;
    }
    return true;
  }

 private:
  // Builds the level of the directory just entered, reads its rules and
  // handles its files.
  bool Enter(const Config& parent, const char* name) {
    if (depth_ == levels_.size()) levels_.emplace_back();
    Level& level = levels_[depth_++];
    level.config = std::make_unique<Config>(parent, name);
    level.next = 0;
    // The listing tells whether there is a durvo.cnf to open at all.
    bool mayHaveConfig = true;
    if (host().ReadDir(level.entries)) {
      mayHaveConfig = HasEntryNamed(level.entries, kConfigFileName);
    } else {
      level.entries.Reset();
      perrno.Report(level.config->path.empty() ? "." : level.config->path.c_str());
    }
    level.config->ReadConfig(false, mayHaveConfig);
    return ScanFiles(files_, *level.config, level.entries);
  }

  // Ends the current level and climbs back to its parent directory.
  bool Leave() {
    Level& level = levels_[--depth_];
    if (depth_ > 0 && !host().ChangeDir("..")) {
      // The directory went away under the walk: find the parent by name
      // from the starting directory instead of walking on somewhere else.
      const std::string& parentPath = levels_[depth_ - 1].config->path;
      if (!host().ChangeDir(start_ + host().Separator() + parentPath)) {
        perrno.Report((start_ + host().Separator() + parentPath).c_str());
        return false;
      }
    }
    level.config.reset();
    return true;
  }

  Files& files_;
  std::string start_;
  std::vector<Level> levels_;
  size_t depth_ = 0;
};

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

// One save cycle in the current directory.
bool Cycle(Files& files, const Config& config) {
  if (!files.Begin()) return false;
  TreeWalk walk(files, host().CurrentDir());
  if (!walk.Run(config)) return false;
  if (!settings.testMode) {
    if (!files.CloseList()) return false;
    files.CopyLists();
    files.RunDumps();
  }
  return files.PrintSummary();
}

}  // namespace

bool WalkPath(Files& files, const Config& parent, char* path) {
  Host& h = host();
  const std::string origin = h.CurrentDir();
  // One Config per component entered, on the heap: an argument may name
  // more components than the stack would hold levels.
  std::vector<std::unique_ptr<Config>> chain;
  const Config* above = &parent;
  size_t steps = 0;
  bool ok = true;
  for (;;) {
    chain.push_back(std::make_unique<Config>(*above, nullptr));
    Config& config = *chain.back();
    above = &config;
    if (path == nullptr) {
      ok = Cycle(files, config);
      break;
    }
    config.ReadConfig(true);
    char* sep = std::strchr(path, '/');
    if (sep == nullptr) sep = std::strchr(path, '\\');
    char* rest = nullptr;
    if (sep != nullptr) {
      *sep = '\0';
      rest = sep + 1;
      while (IsSeparator(*rest)) ++rest;
      // Nothing after the separators: the component just cut is the
      // starting directory.
      if (*rest == '\0') rest = nullptr;
    }
    const char* component = *path == '\0' ? "/" : path;
    if (!h.ChangeDir(component)) {
      perrno.Report(component);
      break;
    }
    ++steps;
    path = rest;
  }
  // Back to where this argument started, so that the next argument is
  // resolved from there whatever this one named ("..", "/", links).
  if (origin.empty() || !h.ChangeDir(origin)) {
    for (size_t i = 0; i < steps; ++i) h.ChangeDir("..");
  }
  return ok;
}
