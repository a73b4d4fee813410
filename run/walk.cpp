#include "run/walk.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/perrno.h"
#include "base/settings.h"
#include "rules/config.h"
#include "run/host/ascii.h"
#include "run/host/host.h"
#include "run/judge.h"
#include "run/rule_file.h"
#include "save/files.h"
#include "save/fmtint.h"

namespace {

// A level whose listing held more entries than this gives its room back when
// the walk leaves it, all but that of this many.
constexpr size_t kLargeListing = 65536;
constexpr size_t kKeptEntries = 1024;

// Whether the listing holds this name, in any letter case (as the host
// would find it).
bool HasEntryNamed(const DirListing& entries, std::string_view name) {
  for (size_t i = 0; i < entries.size(); ++i) {
    if (EqualNoCase(entries[i].UpperName(), name)) return true;
  }
  return false;
}

// A name that cannot stand on one line of a list or report file is never
// selected, entered or written; the user is told which one it was, and the
// run says at its end that something was left out.
void ReportUnwritable(const Config& config, const DirEntry& entry, const char* what) {
  perrno.Message(config.path + EscapeControls(entry.name), what);
  perrno.NoteLeftOut();
}

// A line for a terminal that watches a long walk: how far it got, and where
// it is now.
void ShowProgress(const Files& files, int64_t seen, const Config& config) {
  std::string line;
  FmtInt(seen).AppendTo(line);
  line += " files seen, ";
  FmtInt(files.fileCount).AppendTo(line);
  line += " selected, ";
  FmtInt(files.byteCount).AppendTo(line);
  line += " bytes: ";
  line += config.path.empty() ? std::string(".") : EscapeControls(config.path);
  host().ShowProgress(line);
}

// The files of the current directory, in directory order.
bool ScanFiles(Files& files, const Config& config, const DirListing& entries) {
  const size_t maxPath = host().MaxPath();
  for (size_t i = 0; i < entries.size(); ++i) {
    const DirEntry& entry = entries[i];
    switch (JudgeFile(config, entry, settings.incremental, maxPath)) {
      case FileVerdict::kPassedOver:
        break;
      case FileVerdict::kUnreadable:
        // Listed, but what it is cannot be told: it may be a file to save.
        perrno.Report((config.path + EscapeControls(entry.name)).c_str(), entry.statError);
        perrno.NoteLeftOut();
        files.CountUnsaved();
        break;
      // A file the rules select but no list line can name is left out, said
      // so, and reported as unsaved.
      case FileVerdict::kControlChar:
        ReportUnwritable(config, entry, "file name holds a control character; not saved");
        if (!files.AddUnsaved(entry, config)) return false;
        break;
      case FileVerdict::kPathTooLong:
        ReportUnwritable(config, entry, "path too long; not saved");
        if (!files.AddUnsaved(entry, config)) return false;
        break;
      case FileVerdict::kSelected:
        if (!files.AddFile(entry, config)) return false;
        break;
      case FileVerdict::kAttributes:
      case FileVerdict::kDate:
      case FileVerdict::kSkipped:
      case FileVerdict::kNotSaved:
      case FileVerdict::kNotModified:
        if (IsModified(entry) && !files.AddUnsaved(entry, config)) return false;
        break;
    }
  }
  return true;
}

// The subdirectory test of the directories below one whose rules are
// known, as far down as none has a durvo.cnf: each of those starts with its
// parent's global lists as its own, so one set of lists decides for all of
// them. Asked by the host's own threads: the lists are shared with the
// walk's and never change (a change makes a list its own copy first).
class InheritedTest : public EnterTest {
 public:
  explicit InheritedTest(const Config& config)
      : rules_(config, nullptr), maxPath_(host().MaxPath()) {
    // Long lists build their index on first use: here, before other
    // threads read them.
    rules_.SkipDir("");
    rules_.SaveDir("");
  }
  bool OwnRules(const DirListing& entries) const override {
    return HasEntryNamed(entries, kConfigFileName);
  }
  bool Enters(const DirEntry& entry, size_t pathLength) const override {
    return JudgeDir(rules_, pathLength, maxPath_, entry) == DirVerdict::kEntered;
  }

 private:
  Config rules_;  // a subdirectory's, before its durvo.cnf
  size_t maxPath_;
};

// Whether the subdirectory pass enters an entry judged `verdict`; one it
// leaves out for its name is reported here, when the pass gets to it.
bool Enters(const Config& config, const DirEntry& entry, DirVerdict verdict) {
  switch (verdict) {
    case DirVerdict::kEntered:
      return true;
    case DirVerdict::kControlChar:
      ReportUnwritable(config, entry, "directory name holds a control character; not entered");
      return false;
    case DirVerdict::kPathTooLong:
      ReportUnwritable(config, entry, "path too long; not entered");
      return false;
    case DirVerdict::kUnreadable:
    case DirVerdict::kNotListed:
    case DirVerdict::kNotADirectory:
    case DirVerdict::kDots:
    case DirVerdict::kSkipped:
    case DirVerdict::kNotSaved:
      break;
  }
  return false;
}

// One level of the walk: a directory's rules, its identity and what is left
// of its subdirectory pass. Levels are kept and reused, so that a deep tree
// costs heap, not stack, and a directory's listing reuses the room of the
// last one read at the same depth.
struct Level {
  std::unique_ptr<Config> config;
  DirListing entries;
  std::vector<DirVerdict> verdicts;  // JudgeDir of each entry, once the rules are known
  DirId id;
  size_t next = 0;
  // The test handed to the host for below this directory; shared with the
  // parent's when this directory changed no rules.
  std::shared_ptr<const EnterTest> below;
};

// How a walk ended.
enum class WalkEnd { kDone, kFatal, kStopped };

class TreeWalk {
 public:
  // `start` is the absolute name of the directory the walk starts in (may
  // be empty), `along` its path from where the run started, as the
  // messages name it.
  TreeWalk(Files& files, std::string start, std::string along)
      : files_(files), start_(std::move(start)), along_(std::move(along)) {}

  // Visits the current directory and everything below it, and ends there.
  WalkEnd Run(const Config& parent) {
    DirId startId;
    if (!host().CurrentDirId(startId)) {
      perrno.Report(".");
      return WalkEnd::kFatal;
    }
    if (!Enter(parent, nullptr, startId)) return WalkEnd::kFatal;
    while (depth_ > 0) {
      if (host().Interrupted() != 0) return WalkEnd::kStopped;
      Level& level = levels_[depth_ - 1];
      const DirEntry* sub = nullptr;
      while (level.next < level.entries.size()) {
        const size_t i = level.next++;
        if (Enters(*level.config, level.entries[i], level.verdicts[i])) {
          sub = &level.entries[i];
          break;
        }
      }
      if (sub == nullptr) {
        if (!Leave()) return WalkEnd::kFatal;
        continue;
      }
      // Only the directory the search listed is entered: one swapped for a
      // link, or for another directory, since then is not.
      if (!host().EnterDir(*sub, depth_)) {
        perrno.Report((level.config->path + std::string(sub->name)).c_str());
        perrno.NoteLeftOut();
        continue;
      }
      if (!Enter(*level.config, sub->name.data(), sub->id)) return WalkEnd::kFatal;
    }
    // The commands run here, and the list lines are relative to here.
    if (!Back(startId, start_)) return WalkEnd::kFatal;
    return WalkEnd::kDone;
  }

 private:
  // Builds the level of the directory just entered, reads its rules and
  // handles its files.
  bool Enter(const Config& parent, const char* name, const DirId& id) {
    if (depth_ == levels_.size()) levels_.emplace_back();
    Level& level = levels_[depth_++];
    level.config = std::make_unique<Config>(parent, name);
    level.id = id;
    level.next = 0;
    // The listing tells whether there is a durvo.cnf to open at all.
    bool mayHaveConfig = true;
    if (host().ReadDir(level.entries)) {
      mayHaveConfig = HasEntryNamed(level.entries, kConfigFileName);
    } else {
      level.entries.Reset();
      perrno.Report(level.config->path.empty() ? "." : level.config->path.c_str());
      perrno.NoteLeftOut();
    }
    // A durvo.cnf that cannot be read leaves the directory out, as one
    // that cannot be read: its rules are unknown. Its path is built only
    // for a file there may be, since most directories have none.
    const std::string where = mayHaveConfig ? along_ + level.config->path : std::string();
    if (!ReadRuleFile(*level.config, where, false, mayHaveConfig)) {
      level.entries.Reset();
    }
    Announce(level, mayHaveConfig);
    if (host().ProgressDue()) ShowProgress(files_, seen_, *level.config);
    return ScanFiles(files_, *level.config, level.entries);
  }

  // Judges the level's entries for the subdirectory pass once its rules
  // are known, and tells the host which subdirectories the walk will enter,
  // so that it may read them ahead.
  void Announce(Level& level, bool changedRules) {
    subdirs_.clear();
    // Emptied first, so that the room made is the listing's size, not twice
    // the last one's.
    level.verdicts.clear();
    level.verdicts.resize(level.entries.size());
    const size_t pathLength = level.config->path.size();
    const size_t maxPath = host().MaxPath();
    for (size_t i = 0; i < level.entries.size(); ++i) {
      const DirEntry& entry = level.entries[i];
      if (entry.name != "." && entry.name != "..") ++seen_;
      level.verdicts[i] = JudgeDir(*level.config, pathLength, maxPath, entry);
      if (level.verdicts[i] == DirVerdict::kEntered) subdirs_.push_back(&entry);
    }
    level.below.reset();
    if (subdirs_.empty()) return;
    if (!changedRules && depth_ > 1 && levels_[depth_ - 2].below) {
      level.below = levels_[depth_ - 2].below;
    } else {
      level.below = std::make_shared<InheritedTest>(*level.config);
    }
    // Without the start's name no path by name is known.
    const std::string dirPath = start_.empty() ? std::string() : ByName(level.config->path);
    host().WillEnter(depth_ - 1, dirPath, subdirs_, level.config->path.size(), level.below);
  }

  // The absolute path by name of the directory whose path from the walk's
  // start is `path`: the start itself, or below it a path that ends in a
  // separator.
  std::string ByName(const std::string& path) const {
    std::string absolute = start_;
    if (!path.empty()) {
      absolute += host().Separator();
      absolute += path;
    }
    return absolute;
  }

  // Ends the current level and climbs back to its parent directory.
  bool Leave() {
    Level& level = levels_[--depth_];
    level.config.reset();
    level.below.reset();
    if (level.entries.size() > kLargeListing) {
      // The room of a huge directory is not kept for the next one read at
      // this depth, which is likely small.
      level.entries.Release(kKeptEntries);
      level.verdicts = {};
    }
    if (depth_ == 0) return true;
    const Level& parent = levels_[depth_ - 1];
    DirId here;
    // When the directory was moved or removed under the walk, ".." leads
    // elsewhere, or nowhere: the parent is found by name from the starting
    // directory instead of walking on somewhere else.
    const bool back = (host().ChangeDir("..") && host().CurrentDirId(here) && here == parent.id) ||
                      Back(parent.id, ByName(parent.config->path));
    if (back) host().LeftDir(depth_);
    return back;
  }

  // Makes sure the walk is in the directory `id`, going to `path` when it
  // is not; false (reported) when that fails too.
  bool Back(const DirId& id, const std::string& path) {
    DirId here;
    if (host().CurrentDirId(here) && here == id) return true;
    if (!host().ChangeDir(path)) {
      perrno.Report(path.c_str());
      return false;
    }
    if (!host().CurrentDirId(here) || here != id) {
      perrno.Message(path, "the directory was moved during the walk");
      return false;
    }
    return true;
  }

  Files& files_;
  std::string start_;
  std::string along_;
  std::vector<Level> levels_;
  size_t depth_ = 0;
  int64_t seen_ = 0;                      // entries read so far, for the progress line
  std::vector<const DirEntry*> subdirs_;  // what Enter announces, room reused
};

// One save cycle in the current directory, whose path from where the run
// started is `along`.
bool Cycle(Files& files, const Config& config, const std::string& along) {
  if (!files.Begin()) return false;
  TreeWalk walk(files, host().CurrentDir(), along);
  const WalkEnd end = walk.Run(config);
  // The lists of a walk cut short are handed to no command. A stop signal
  // takes them away, since they name private files; after a fatal error
  // they stay as written, closed when the run ends, to show how far it got.
  if (end == WalkEnd::kStopped) files.DiscardLists();
  if (end != WalkEnd::kDone) return false;
  if (!settings.testMode) {
    if (!files.CloseList()) return false;
    if (!files.CopyLists() || !files.RunDumps()) return false;
  }
  return files.PrintSummary();
}

// The directory the descent steps into next, from what is left of the
// argument, `path`: the root the host read in the argument while there is
// one (`root`), else the text up to the next separator, cut off there ("/"
// for the empty text before a leading one). `rest` is what is left to
// descend after it (null: nothing).
const char* NextComponent(char* path, const std::string& root, char*& rest) {
  if (!root.empty()) {
    rest = *path == '\0' ? nullptr : path;
    return root.c_str();
  }
  char* sep = std::strchr(path, '/');
  if (sep == nullptr) sep = std::strchr(path, '\\');
  rest = nullptr;
  if (sep != nullptr) {
    *sep = '\0';
    rest = sep + 1;
    while (IsPathSeparator(*rest)) ++rest;
    // Nothing after the separators: the component just cut is the
    // starting directory.
    if (*rest == '\0') rest = nullptr;
  }
  return *path == '\0' ? "/" : path;
}

}  // namespace

bool ReturnTo(const std::string& origin, bool knowOrigin, const DirId& originId, size_t steps) {
  Host& h = host();
  DirId here;
  auto backHome = [&] { return h.CurrentDirId(here) && here == originId; };
  // Where the origin's identity is unknown, its name is not taken: a name
  // that led elsewhere could not be told, and the steps would then climb
  // from there.
  if (knowOrigin && !origin.empty() && h.ChangeDir(origin) && backHome()) return true;
  for (size_t i = 0; i < steps; ++i) h.ChangeDir("..");
  if (knowOrigin && !backHome()) {
    // The next argument would be looked for somewhere else.
    perrno.Message(origin.empty() ? "." : origin, "cannot return to the starting directory");
    return false;
  }
  return true;
}

bool WalkPath(Files& files, const Config& parent, char* path) {
  Host& h = host();
  const std::string origin = h.CurrentDir();
  DirId originId;
  const bool knowOrigin = h.CurrentDirId(originId);
  // One Config per component entered, on the heap: an argument may name
  // more components than the stack would hold levels.
  std::vector<std::unique_ptr<Config>> chain;
  const Config* above = &parent;
  size_t steps = 0;
  bool ok = true;
  // A root the host reads in the argument (a share, a drive's own
  // directory) is the first step; the rest is split as it comes.
  std::string root;
  std::string text;
  std::string along;  // the components entered, each with its separator
  if (path != nullptr) {
    h.SplitArgument(path, root, text);
    path = text.data();
  }
  for (;;) {
    chain.push_back(std::make_unique<Config>(*above, nullptr));
    Config& config = *chain.back();
    above = &config;
    if (path == nullptr) {
      ok = Cycle(files, config, along);
      break;
    }
    // Rules that cannot be read on the way leave the argument out: its
    // directories inherit them.
    if (!ReadRuleFile(config, along, true)) break;
    char* rest = nullptr;
    const char* component = NextComponent(path, root, rest);
    if (!h.ChangeDir(component)) {
      perrno.Report(component);
      perrno.NoteLeftOut();
      break;
    }
    ++steps;
    // The path from where the run started, as messages name what lies below.
    along += root.empty() ? std::string_view(*path == '\0' ? "" : path) : std::string_view(root);
    if (along.empty() || !IsPathSeparator(along.back())) along += h.Separator();
    root.clear();
    path = rest;
  }
  // Back to where this argument started, so that the next argument is
  // resolved from there whatever this one named ("..", "/", links).
  return ReturnTo(origin, knowOrigin, originId, steps) && ok;
}
