#include "run/explain.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/fdate.h"
#include "base/perrno.h"
#include "base/settings.h"
#include "rules/origins.h"
#include "run/host/ascii.h"
#include "run/host/host.h"
#include "run/judge.h"
#include "run/rule_file.h"
#include "run/walk.h"
#include "save/profile.h"

namespace {

// The name of a list, as the /c listing labels it.
const char* ListName(int list) {
  for (const KeywordRow& row : kKeywords) {
    if (row.first == list) return row.description;
  }
  return "";
}

std::string DateText(FDate date) {
  std::string text;
  date.AppendTo(text);
  return text;
}

// "Override bit 0x004 of [style] in PROFILE": the bits of the style's
// "Override" key, which the run read from the profile.
std::string OverrideOrigin(uint16_t bits) {
  std::string list;
  int count = 0;
  for (unsigned bit = 1; bit <= 0x8000; bit <<= 1) {
    if ((bits & bit) == 0) continue;
    char hex[16];
    std::snprintf(hex, sizeof hex, " 0x%03x", bit);
    list += hex;
    ++count;
  }
  return std::string(count > 1 ? "Override bits" : "Override bit") + list + " of [" +
         settings.styleName + "] in " + ProfileFilePath(settings.profilePath.c_str());
}

// The read-only, hidden and system bits of `bits` by name, and where the
// entry's bits came from.
std::string AttribText(const DirEntry& entry, uint8_t bits) {
  std::string text;
  for (auto [bit, name] : {std::pair{kAttrReadOnly, "read-only"}, std::pair{kAttrHidden, "hidden"},
                           std::pair{kAttrSystem, "system"}}) {
    if ((bits & bit) == 0) continue;
    if (!text.empty()) text += ", ";
    text += name;
  }
  switch (entry.attribSource) {
    case AttribSource::kFileSystem:
      break;
    case AttribSource::kStored:
      text += " (a stored DOS attribute is read)";
      break;
    case AttribSource::kDerived:
    case AttribSource::kRecord:
      text += " (derived: no DOS attribute is stored)";
      break;
  }
  return text;
}

// The archive attribute and where it came from.
std::string ArchiveText(const DirEntry& entry) {
  const bool set = IsModified(entry);
  std::string text = set ? "set" : "clear";
  switch (entry.attribSource) {
    case AttribSource::kFileSystem:
      text += ": the file system's own";
      break;
    case AttribSource::kStored:
      text += ": from the stored DOS attribute";
      break;
    case AttribSource::kDerived:
      text += set ? ": no DOS attribute is stored, and every regular file and link counts as "
                    "modified"
                  : ": no DOS attribute is stored, and only regular files and links count as "
                    "modified";
      break;
    case AttribSource::kRecord:
      text += set ? ": from the archive record, which does not hold the file as it is now"
                  : ": from the archive record, which holds the file unchanged";
      break;
  }
  return text;
}

// What each test of a file answered, as its line says it.
struct FileTests {
  std::string attributes;
  std::string date;
  std::string skip;
  std::string save;
  std::string archive;
};

// The verdict on a file that the tests judged, with the test that decided.
std::string FileVerdictText(FileVerdict verdict, const FileTests& tests, bool modified) {
  std::string decided;
  switch (verdict) {
    case FileVerdict::kSelected:
      // Both name rules decided: a pattern that saves it, and none that skips it.
      return "saved: save: " + tests.save + "; skip: " + tests.skip;
    case FileVerdict::kControlChar:
      return "unsaved: selected, but the name holds a control character, which no list can hold";
    case FileVerdict::kPathTooLong:
      return "unsaved: selected, but the path is too long for a list";
    case FileVerdict::kAttributes:
      decided = "attributes: " + tests.attributes;
      break;
    case FileVerdict::kDate:
      decided = "date: " + tests.date;
      break;
    case FileVerdict::kSkipped:
      decided = "skip: " + tests.skip;
      break;
    case FileVerdict::kNotSaved:
      decided = "save: " + tests.save;
      break;
    case FileVerdict::kNotModified:
      decided = "archive: " + tests.archive;
      break;
    case FileVerdict::kPassedOver:
    case FileVerdict::kUnreadable:
      return "";  // judged before any test
  }
  return (modified ? "unsaved: " : "dropped: ") + decided;
}

// The lines of one path's explanation, each "PATH: topic: text".
class Explanation {
 public:
  Explanation(const OriginTable& origins, std::string shown)
      : origins_(origins), shown_(std::move(shown)), out_(host().Out()) {}

  // Explains the entry reached by `names` from the current directory, under
  // the rules of `root`. False, reported, when the path names nothing.
  bool Run(const Config& root, const std::vector<std::string>& names) {
    if (!Walk(root, names)) return false;
    // Each line names the path as the walk's lists would.
    const std::string& path = named_.empty() ? shown_ : named_;
    for (const std::string& line : lines_) out_ << path << ": " << line << '\n';
    return true;
  }
  // How many directories it went down.
  size_t Depth() const { return depth_; }

 private:
  bool Walk(const Config& root, const std::vector<std::string>& names);
  // The end of the walk at names[i], an entry that is no directory: the file
  // explained, or a link the path goes on through and the walk does not.
  // False, reported, when the path names nothing.
  bool EndAtNonDir(const Config& config, const DirEntry& entry,
                   const std::vector<std::string>& names, size_t i);
  // The end of the walk at the directory names[i], named `here`, which the
  // walk does not enter for `reason`. False, reported, when the path names
  // nothing.
  bool EndNotEntered(const std::string& here, const std::string& reason,
                     const std::vector<std::string>& names, size_t i);
  // The path from names[from] on, from the directory it is in.
  static std::string RestFrom(const std::vector<std::string>& names, size_t from) {
    std::string rest = names[from];
    for (size_t i = from + 1; i < names.size(); ++i) rest += host().Separator() + names[i];
    return rest;
  }
  // Names the path on from names[from] as it was given: the walk does not
  // get there.
  void NameRest(const std::vector<std::string>& names, size_t from) {
    for (size_t i = from; i < names.size(); ++i) {
      if (!named_.empty()) named_ += host().Separator();
      named_ += EscapeControls(names[i]);
    }
  }
  void Line(std::string_view topic, std::string_view text) {
    lines_.push_back(std::string(topic) + ": " + std::string(text));
  }
  void Verdict(std::string_view text) { Line("verdict", text); }

  // "FILE:LINE (TEXT, inherited from FILE:LINE)", or "built-in default".
  std::string Origin(uint32_t origin) const;
  std::string Where(uint32_t origin) const {
    return origins_.FileOf(origin) + ":" + std::to_string(origins_.LineOf(origin));
  }
  // What a name test answered, and the pattern or bits that decided.
  std::string NameText(const Config& config, const NameWhy& why, const char* name,
                       bool isDir) const;
  std::string DateLine(FDate date, const DateWhy& why, bool ok) const;
  // Why the subdirectory pass enters a directory or not.
  std::string DirText(const Config& config, const DirEntry& entry, DirVerdict verdict,
                      const DirWhy& why) const;
  void ExplainFile(const Config& config, const DirEntry& entry);
  // A line for each test of a file that the tests judge, and what each
  // answered.
  FileTests TellTests(const Config& config, const DirEntry& entry, const FileWhy& why);
  // Reads a directory just reached as the walk does: its listing, then its
  // durvo.cnf; false when either cannot be read, and the walk handles
  // nothing in it.
  bool ReadLevel(Config& config, DirListing& entries);
  // Reports a path that names nothing.
  bool Missing(int error) {
    perrno.Report(shown_.c_str(), error);
    return false;
  }

  const OriginTable& origins_;
  std::string shown_;  // the path as given, "." and ".." resolved
  std::string named_;  // as far as it was found, as the walk names it
  std::vector<std::string> lines_;
  std::ostream& out_;
  std::string unread_;  // why the walk handles nothing in the last directory reached
  size_t depth_ = 0;
};

std::string Explanation::Origin(uint32_t origin) const {
  if (origin == OriginTable::kBuiltIn) return "built-in default";
  std::string text = Where(origin) + " (" + EscapeControls(origins_.TextOf(origin));
  for (uint32_t o = origin; origins_.Restates(o);) {
    const uint32_t earlier = origins_.EarlierOf(o);
    if (earlier == OriginTable::kBuiltIn) {
      text += ", inherited from the built-in default";
      break;
    }
    text +=
        origins_.FileOf(earlier) == origins_.FileOf(o) ? ", first added by " : ", inherited from ";
    text += Where(earlier);
    o = earlier;
  }
  return text + ")";
}

std::string Explanation::NameText(const Config& config, const NameWhy& why, const char* name,
                                  bool isDir) const {
  if (why.overrideBits != 0) {
    const bool all =
        (why.overrideBits & (isDir ? kOverrideSaveAllDirs : kOverrideSaveAllFiles)) != 0;
    const char* what =
        all ? (isDir ? "every directory is entered" : "every file passes the name tests")
            : (isDir ? "no directory is skipped" : "no file is skipped");
    return std::string(what) + ": " + OverrideOrigin(why.overrideBits);
  }
  const FList& list = config.lists[why.list];
  if (why.pattern != FList::kNone) {
    return EscapeControls(list.At(why.pattern)) + " (" + ListName(why.list) +
           ") matches: " + Origin(list.OriginAt(why.pattern));
  }
  std::string text = std::string("no pattern of ") + ListName(why.list) + " matches";
  if (const FList::Removal* removal = list.LastRemovalMatching(name)) {
    text += "; " + EscapeControls(removal->pattern) + " was removed: " + Origin(removal->origin);
  }
  if (list.ClearedBy() != OriginTable::kBuiltIn) {
    text += "; the list was set: " + Origin(list.ClearedBy());
  }
  return text;
}

std::string Explanation::DateLine(FDate date, const DateWhy& why, bool ok) const {
  std::string text;
  if (why.by == DateWhy::By::kOverride) {
    text = "every date passes: " + OverrideOrigin(kOverrideDateAlways);
  } else {
    const bool onOrAfter = why.inverted ? !ok : ok;
    text = DateText(date) + (onOrAfter ? " is on or after " : " is before ") + DateText(why.cutoff);
    text += why.by == DateWhy::By::kCutoff ? ": /D" : " (Local Date): " + Origin(why.origin);
  }
  if (why.inverted) text += "; turned round: " + OverrideOrigin(kOverrideInvertDate);
  return text;
}

std::string Explanation::DirText(const Config& config, const DirEntry& entry, DirVerdict verdict,
                                 const DirWhy& why) const {
  const char* name = entry.UpperName().data();
  switch (verdict) {
    case DirVerdict::kEntered:
      return NameText(config, why.save, name, true) + "; " + NameText(config, why.skip, name, true);
    case DirVerdict::kUnreadable:
      return "its status cannot be read: " + host().ErrorText(entry.statError);
    case DirVerdict::kNotListed:
      return AttribText(entry, entry.attrib) + "; hidden and system directories are never entered";
    case DirVerdict::kNotADirectory:
    case DirVerdict::kDots:
      return "not a subdirectory";
    case DirVerdict::kSkipped:
      return NameText(config, why.skip, name, true);
    case DirVerdict::kNotSaved:
      return NameText(config, why.save, name, true);
    case DirVerdict::kControlChar:
      return "the name holds a control character";
    case DirVerdict::kPathTooLong:
      return "path too long";
  }
  return "";
}

void Explanation::ExplainFile(const Config& config, const DirEntry& entry) {
  FileWhy why;
  const FileVerdict verdict =
      JudgeFile(config, entry, settings.incremental, host().MaxPath(), &why);
  switch (verdict) {
    case FileVerdict::kPassedOver:
      Verdict(entry.UpperName() == kReservedName ? "passed over: the reserved name DURVO.IDX"
                                                 : "passed over: no file of the walk");
      return;
    case FileVerdict::kUnreadable:
      Verdict("left out: its status cannot be read: " + host().ErrorText(entry.statError) +
              " (counted as unsaved)");
      return;
    default:
      break;
  }
  const FileTests tests = TellTests(config, entry, why);
  Verdict(FileVerdictText(verdict, tests, IsModified(entry)));
}

FileTests Explanation::TellTests(const Config& config, const DirEntry& entry, const FileWhy& why) {
  const char* name = entry.UpperName().data();
  const uint8_t never = entry.attrib & (kAttrReadOnly | kAttrHidden | kAttrSystem);
  FileTests tests;
  tests.attributes = never == 0 ? "none of read-only, hidden, system" : AttribText(entry, never);
  tests.date = DateLine(FDate(entry.date), why.date, why.dateOk);
  tests.skip = NameText(config, why.skip, name, false);
  tests.save = NameText(config, why.save, name, false);
  tests.archive = ArchiveText(entry);
  if (settings.incremental && !IsModified(entry)) tests.archive += "; /i saves only modified files";
  Line("attributes", (never == 0 ? "pass: " : "fail: ") + tests.attributes);
  Line("date", (why.dateOk ? "pass: " : "fail: ") + tests.date);
  Line("skip", (why.skipped ? "fail: " : "pass: ") + tests.skip);
  Line("save", (why.saved ? "pass: " : "fail: ") + tests.save);
  Line("archive", tests.archive);
  return tests;
}

bool Explanation::ReadLevel(Config& config, DirListing& entries) {
  Host& h = host();
  const bool listed = h.ReadDir(entries);
  if (!listed) {
    unread_ = "cannot be read: " + h.ErrorText(h.LastError());
    entries.Reset();
  }
  // The walk leaves out a directory whose rules it cannot read. Read as on
  // the way down, so that /c lists no rules between the explanation's lines.
  if (!ReadRuleFile(config, config.path, true)) {
    if (listed) unread_ = std::string("has a ") + kConfigFileName + " that cannot be read";
    entries.Reset();
    return false;
  }
  return listed;
}

// The entry of the listing named `name`: as stored, or in any letter case
// where the host's names ignore it.
const DirEntry* FindEntry(const DirListing& entries, const std::string& name) {
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].name == name) return &entries[i];
  }
  if (!host().NamesIgnoreCase()) return nullptr;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (EqualNoCase(entries[i].name, name)) return &entries[i];
  }
  return nullptr;
}

bool Explanation::Walk(const Config& root, const std::vector<std::string>& names) {
  Host& h = host();
  const size_t maxPath = h.MaxPath();
  // As a run with no directory argument builds them: one level for the
  // cycle, one for the starting directory, one per directory entered.
  std::vector<std::unique_ptr<Config>> chain;
  chain.push_back(std::make_unique<Config>(root, nullptr));
  chain.push_back(std::make_unique<Config>(*chain.back(), nullptr));
  DirListing entries;
  bool readable = ReadLevel(*chain.back(), entries);
  Line("enter .", "yes: the run starts here");
  std::string dir = ".";
  for (size_t i = 0; i < names.size(); ++i) {
    if (!readable) {
      NameRest(names, i);
      Verdict("not reached: " + dir + " " + unread_);
      return true;
    }
    const Config& config = *chain.back();
    const DirEntry* entry = FindEntry(entries, names[i]);
    if (entry == nullptr) return Missing(ENOENT);
    const bool last = i + 1 == names.size();
    named_ = config.path + EscapeControls(entry->name);
    if (entry->statError != 0 || (entry->attrib & kAttrDirectory) == 0) {
      return EndAtNonDir(config, *entry, names, i);
    }
    const std::string here = named_;
    DirWhy why;
    const DirVerdict verdict = JudgeDir(config, config.path.size(), maxPath, *entry, &why);
    const std::string reason = DirText(config, *entry, verdict, why);
    const bool enters = verdict == DirVerdict::kEntered;
    Line("enter " + here, (enters ? "yes: " : "no: ") + reason);
    if (!enters) return EndNotEntered(here, reason, names, i);
    const std::string name(entry->name);  // the listing is read anew below
    if (!h.EnterDir(*entry, i + 1)) {
      NameRest(names, i + 1);
      Verdict(std::string(last ? "not entered: " : "not reached: ") + here +
              " cannot be entered: " + h.ErrorText(h.LastError()));
      return true;
    }
    ++depth_;
    chain.push_back(std::make_unique<Config>(config, name.c_str()));
    readable = ReadLevel(*chain.back(), entries);
    dir = here;
  }
  if (!readable) {
    Verdict("entered, but nothing in it is handled: it " + unread_);
  } else {
    Verdict(names.empty() ? "entered: the run starts here" : "entered");
  }
  return true;
}

bool Explanation::EndAtNonDir(const Config& config, const DirEntry& entry,
                              const std::vector<std::string>& names, size_t i) {
  if (i + 1 == names.size()) {
    ExplainFile(config, entry);
    return true;
  }
  if (entry.statError != 0) return Missing(entry.statError);
  // A symbolic link to a directory: the path goes on through it, the walk
  // does not.
  if (!host().HasEntry(RestFrom(names, i))) return Missing(ENOTDIR);
  const std::string here = named_;
  NameRest(names, i + 1);
  Verdict("not reached: " + here + " is a link, which the walk never follows");
  return true;
}

bool Explanation::EndNotEntered(const std::string& here, const std::string& reason,
                                const std::vector<std::string>& names, size_t i) {
  if (i + 1 == names.size()) {
    Verdict("not entered: " + reason);
    return true;
  }
  // What lies below a directory the walk does not enter is not looked at;
  // it must be there all the same.
  if (!host().HasEntry(RestFrom(names, i))) return Missing(ENOENT);
  NameRest(names, i + 1);
  Verdict("not reached: enter " + here + ": " + reason);
  return true;
}

// Splits a path at its separators into the names it passes.
std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> names;
  std::string name;
  for (char c : path) {
    if (IsPathSeparator(c)) {
      if (!name.empty()) names.push_back(name);
      name.clear();
    } else {
      name += c;
    }
  }
  if (!name.empty()) names.push_back(name);
  return names;
}

bool SameName(const std::string& a, const std::string& b) {
  return host().NamesIgnoreCase() ? EqualNoCase(a, b) : a == b;
}

// The names from the current directory `start` down to `path`, "." and
// ".." taken as they read; false when the path leads outside it.
bool Below(const std::string& path, const std::string& start, std::vector<std::string>& names) {
  Host& h = host();
  std::vector<std::string> parts = Split(path);
  const auto isDrive = [&h](const std::string& name) {
    return h.Separator() == '\\' && name.size() == 2 && name[1] == ':';
  };
  const bool absolute = IsPathSeparator(path[0]) || (!parts.empty() && isDrive(parts[0]));
  std::vector<std::string> from;
  if (absolute) {
    from = Split(start);
    // The root of the current drive.
    if (!isDrive(parts[0]) && !from.empty() && isDrive(from[0]))
      parts.insert(parts.begin(), from[0]);
  }
  std::vector<std::string> resolved;
  for (const std::string& part : parts) {
    if (part == ".") continue;
    if (part == "..") {
      if (resolved.empty()) return false;
      resolved.pop_back();
      continue;
    }
    resolved.push_back(part);
  }
  if (!absolute) {
    names = std::move(resolved);
    return true;
  }
  if (resolved.size() < from.size()) return false;
  for (size_t i = 0; i < from.size(); ++i) {
    if (!SameName(resolved[i], from[i])) return false;
  }
  names.assign(resolved.begin() + static_cast<std::ptrdiff_t>(from.size()), resolved.end());
  return true;
}

}  // namespace

int ExplainPaths(RunRules rules, const std::vector<std::string>& paths) {
  Host& h = host();
  OriginTable origins;
  rules.origins = &origins;
  const Config root(rules);
  const std::string start = h.CurrentDir();
  DirId startId;
  const bool knowStart = h.CurrentDirId(startId);
  int status = 0;
  for (const std::string& path : paths) {
    std::vector<std::string> names;
    if (path.empty()) {
      perrno.Report(path.c_str(), ENOENT);
      status = 2;
      continue;
    }
    if (!Below(path, start, names)) {
      perrno.Message(path, "outside the current directory");
      status = 2;
      continue;
    }
    std::string shown;
    for (const std::string& name : names) {
      if (!shown.empty()) shown += h.Separator();
      shown += EscapeControls(name);
    }
    Explanation explanation(origins, shown.empty() ? "." : shown);
    if (!explanation.Run(root, names)) status = 2;
    // Back where the run started, for the next path.
    if (!ReturnTo(start, knowStart, startId, explanation.Depth())) return 1;
  }
  return status;
}
