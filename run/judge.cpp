#include "run/judge.h"

#include "base/fdate.h"
#include "run/host/ascii.h"

namespace {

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

// A file with any of these is never selected.
constexpr uint8_t kNeverSaved = kAttrReadOnly | kAttrHidden | kAttrSystem;

// The rules' tests of one file, in their order; the first that fails
// decides. Asked why, every test is answered all the same.
FileVerdict JudgeRules(const Config& config, const DirEntry& entry, bool incremental,
                       FileWhy* why) {
  FileVerdict verdict = FileVerdict::kSelected;
  // Notes a failed test; true when the walk need ask no further.
  auto fails = [&verdict, why](bool failed, FileVerdict v) {
    if (failed && verdict == FileVerdict::kSelected) verdict = v;
    return verdict != FileVerdict::kSelected && why == nullptr;
  };
  if (fails((entry.attrib & kNeverSaved) != 0, FileVerdict::kAttributes)) return verdict;
  const bool dateOk = config.DateOk(FDate(entry.date), why ? &why->date : nullptr);
  if (fails(!dateOk, FileVerdict::kDate)) return verdict;
  const char* name = entry.UpperName().data();
  const bool skipped = config.SkipFile(name, why ? &why->skip : nullptr);
  if (fails(skipped, FileVerdict::kSkipped)) return verdict;
  const bool saved = config.SaveFile(name, why ? &why->save : nullptr);
  if (fails(!saved, FileVerdict::kNotSaved)) return verdict;
  fails(incremental && !IsModified(entry), FileVerdict::kNotModified);
  if (why != nullptr) {
    why->dateOk = dateOk;
    why->skipped = skipped;
    why->saved = saved;
  }
  return verdict;
}

}  // namespace

FileVerdict JudgeFile(const Config& config, const DirEntry& entry, bool incremental, size_t maxPath,
                      FileWhy* why) {
  if (entry.UpperName() == kReservedName) return FileVerdict::kPassedOver;
  if (entry.statError != 0) return FileVerdict::kUnreadable;
  if (!InMask(entry.attrib, kFilesMask)) return FileVerdict::kPassedOver;
  if ((entry.attrib & kAttrDirectory) != 0) return FileVerdict::kPassedOver;
  const FileVerdict verdict = JudgeRules(config, entry, incremental, why);
  if (verdict != FileVerdict::kSelected) return verdict;
  if (HasControlChar(entry.name)) return FileVerdict::kControlChar;
  if (config.path.size() + entry.name.size() > maxPath) return FileVerdict::kPathTooLong;
  return FileVerdict::kSelected;
}

DirVerdict JudgeDir(const Config& config, size_t pathLength, size_t maxPath, const DirEntry& entry,
                    DirWhy* why) {
  if (entry.statError != 0) return DirVerdict::kUnreadable;
  if (!InMask(entry.attrib, kDirsMask)) return DirVerdict::kNotListed;
  if ((entry.attrib & kAttrDirectory) == 0) return DirVerdict::kNotADirectory;
  if (entry.name == "." || entry.name == "..") return DirVerdict::kDots;
  const char* name = entry.UpperName().data();
  const bool skipped = config.SkipDir(name, why ? &why->skip : nullptr);
  if (skipped && why == nullptr) return DirVerdict::kSkipped;
  const bool saved = config.SaveDir(name, why ? &why->save : nullptr);
  if (why != nullptr) {
    why->skipped = skipped;
    why->saved = saved;
  }
  if (skipped) return DirVerdict::kSkipped;
  if (!saved) return DirVerdict::kNotSaved;
  if (HasControlChar(entry.name)) return DirVerdict::kControlChar;
  // Its files could not be named by any list line an archiver can open.
  if (pathLength + entry.name.size() + 1 > maxPath) return DirVerdict::kPathTooLong;
  return DirVerdict::kEntered;
}
