#include "save/files.h"

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/fdate.h"
#include "base/perrno.h"
#include "base/settings.h"
#include "rules/config.h"
#include "run/host/ascii.h"
#include "save/fmtint.h"

namespace {

// The spill of list n, beside it; not a name the lists' wildcard takes.
std::string SpillFileName(int64_t number) {
  return kListName + std::to_string(number) + ".arc";
}

// The name of a list's spill: the list's name with ".arc" for ".txt".
bool IsSpillFileName(std::string_view name) {
  constexpr std::string_view kEnd = ".arc";
  return name.ends_with(kEnd) &&
         IsListFileName(std::string(name.substr(0, name.size() - kEnd.size())) + ".txt");
}

}  // namespace

Files::~Files() {
  // Whatever is still open is closed; the run is over, so a failure here can
  // no longer change its outcome. Finish() reports it while it still can.
  if (listStream.IsOpen()) listStream.stream->Close();
  if (unsavedStream.IsOpen()) unsavedStream.stream->Close();
  if (spillStream.IsOpen()) spillStream.stream->Close();
}

bool Files::LoadStyle(const std::string& profilePath, bool incremental) {
  if (!::LoadStyle(profilePath, settings.styleName, incremental, style_)) return false;
  host().UseArchiveRecord(style_.archiveRecord);
  ReportArchiveNotices();
  return true;
}

void Files::ReportArchiveNotices() {
  for (const HostNotice& notice : host().TakeArchiveNotices()) {
    perrno.Message(notice.subject, notice.what);
    perrno.NoteLeftOut();
  }
}

bool Files::Begin() {
  cycleCommands_ = commands_.Records().size();
  tempReady_ = false;
  if ((settings.overrideBits & kOverrideNoUnsavedReport) != 0) style_.unsavedReportType = 0;

  // One report for the whole run: made new by the first cycle that needs
  // it, added to by the later ones, so that its lines agree with the count,
  // which adds up over the run.
  if ((style_.unsavedReportType & 1) != 0 && !unsavedStream.IsOpen()) {
    if (!CreateInTemp(unsavedStream, "unsaved.txt")) return false;
  }

  // Test mode by the style's Override keeps no list at all, not even
  // saved.txt; the run has set test mode itself.
  if ((settings.overrideBits & kOverrideTestMode) != 0) return true;
  listCount = 0;
  listsMade_ = 0;
  // A test run changes nothing, the archive attribute included.
  recording_ = style_.clearArchive && !settings.testMode;
  if (recording_) startDir_ = host().CurrentDir();
  return StartList();
}

bool Files::StartList() {
  ++listCount;
  // In test mode saved.txt stays open from one cycle to the next and goes on
  // collecting every cycle's selection.
  if (settings.testMode && listStream.IsOpen()) return true;
  if (!listStream.Close()) return false;
  if (settings.testMode) return CreateInTemp(listStream, "saved.txt");
  if (!spillStream.Close()) return false;
  if (!CreateInTemp(listStream, ListFileName(listCount))) return false;
  listsMade_ = listCount;
  if (recording_) {
    spill_ = host().NewArchiveSpill(startDir_);
    // A host that cannot clear the attribute needs no spill.
    if (!spill_) {
      recording_ = false;
    } else if (!CreateInTemp(spillStream, SpillFileName(listCount))) {
      return false;
    }
  }
  return true;
}

bool Files::CreateInTemp(TextFile& file, const std::string& name) {
  if (!tempReady_) {
    if (!PrepareTemp(name)) return false;
    tempReady_ = true;
  }
  return file.Create(style_.tempPath + name);
}

bool Files::PrepareTemp(const std::string& name) {
  const std::string tempDir =
      style_.tempPath.substr(0, style_.tempPath.size() - 1);  // the Temp value
  // The commands open the lists by name: another user who could rename or
  // replace Temp, or a list in it, would change what they save. Judged
  // before anything is made there, and again once the default directory
  // is made (a directory of that name may have been put in its way).
  auto trusted = [&] {
    if (!host().OthersMayChangeDir(style_.tempPath)) return true;
    perrno.Message(tempDir, "not used: another user may change it");
    return false;
  };
  if (!trusted()) return false;
  if (style_.tempIsDefault && !tempDir.empty()) {
    if (!host().MakeDirs(tempDir)) {
      perrno.Report(tempDir.c_str());
      return false;
    }
    if (!trusted()) return false;
  }
  // No other run uses the directory, since two runs would empty and delete
  // each other's lists.
  const std::string lock = style_.tempPath + "durvo.lck";
  switch (host().LockRun(lock)) {
    case LockResult::kLocked:
      break;
    case LockResult::kInUse:
      perrno.Message(lock, "in use by another run");
      return false;
    case LockResult::kRefused:
      // No Temp directory at all: the file the cycle needed is named.
      perrno.Report((host().Exists(tempDir) ? lock : style_.tempPath + name).c_str());
      return false;
  }
  // Lists a killed run left behind: neither the copy to SaveList nor
  // %lists% may take them for this cycle's. Their spills go with them.
  host().RemoveOwnFiles(style_.tempPath, [](std::string_view name) {
    return IsListFileName(name) || IsSpillFileName(name);
  });
  return true;
}

bool Files::TextFile::Create(const std::string& name) {
  path = name;
  stream = host().CreateFile(path);
  if (stream) return true;
  perrno.Report(path.c_str());
  return false;
}

bool Files::TextFile::Write(std::string_view text) {
  if (!stream || stream->Write(text)) return true;
  perrno.Report(path.c_str());
  return false;
}

bool Files::TextFile::Flush() {
  if (!stream || stream->Flush()) return true;
  perrno.Report(path.c_str());
  return false;
}

bool Files::TextFile::Close() {
  if (!stream) return true;
  const bool ok = stream->Close();
  stream.reset();
  if (!ok) perrno.Report(path.c_str());
  return ok;
}

void Files::AppendSizeAndDate(const DirEntry& entry, std::string& line) {
  const size_t start = line.size();
  FmtInt(entry.size).AppendTo(line);
  const size_t width = line.size() - start;
  if (width < 9) line.insert(start, 9 - width, ' ');
  line += ' ';
  FDate(entry.date).AppendTo(line);
  line += ' ';
}

bool Files::AddFile(const DirEntry& entry, const Config& config) {
  line_.clear();
  if (settings.testMode) {
    AppendSizeAndDate(entry, line_);
  } else if (style_.fileSize > 0 && listStream.IsOpen() &&
             listStream.stream->Tell() >= style_.fileSize) {
    if (!StartList()) return false;
  }
  line_ += config.path;
  line_ += entry.name;
  line_ += host().LineEnd();
  if (!listStream.Write(line_)) return false;
  // A file whose attribute is clear already is what the host holds.
  if (recording_ && entry.clearable && (entry.attrib & kAttrArchive) != 0) {
    spillLine_.clear();
    spill_->Append(config.path, entry, spillLine_);
    if (!spillStream.Write(spillLine_)) return false;
  }
  ++fileCount;
  byteCount += entry.size;
  return true;
}

bool Files::AddUnsaved(const DirEntry& entry, const Config& config) {
  if ((style_.unsavedReportType & 1) != 0) {
    line_.clear();
    AppendSizeAndDate(entry, line_);
    line_ += config.path;
    // One line per file, whatever the name holds.
    line_ += HasControlChar(entry.name) ? EscapeControls(entry.name) : entry.name;
    line_ += host().LineEnd();
    if (!unsavedStream.Write(line_)) return false;
  }
  ++unsavedCount;
  return true;
}

bool Files::CloseList() {
  // The unsaved report is finished only after the commands, with the
  // summary; what it holds so far must be safely written before they run.
  return listStream.Close() && spillStream.Close() && unsavedStream.Flush();
}

bool Files::Finish() {
  const bool listOk = listStream.Close();
  const bool unsavedOk = unsavedStream.Close();
  const bool spillOk = spillStream.Close();
  return listOk && unsavedOk && spillOk;
}

bool Files::PrintSummary() {
  // What the walk found wrong with the record, before the counts it made.
  ReportArchiveNotices();
  std::ostream& out = host().Out();
  std::ostringstream counts;
  counts << FmtInt(fileCount) << " files (" << FmtInt(byteCount) << " bytes)";
  // In test mode saved.txt is what the run makes: it is safely written
  // before the console says what it holds.
  if (settings.testMode) {
    if (!listStream.Write(counts.str() + " to be saved." + host().LineEnd()) ||
        !listStream.Flush()) {
      return false;
    }
  }
  // A list whose dump command failed was listed, not saved: the summary
  // does not say otherwise.
  if (settings.testMode) {
    out << counts.str() << " to be saved." << '\n';
  } else if (commands_.DumpFailed(cycleCommands_)) {
    out << counts.str() << " listed; a dump command failed." << '\n';
  } else {
    out << counts.str() << " saved." << '\n';
  }

  const bool report = (style_.unsavedReportType & 1) != 0;
  if (unsavedCount == 0) {
    if (report && unsavedStream.IsOpen()) {
      if (!unsavedStream.Close()) return false;
      // A leftover empty report is harmless, so a failed deletion is told
      // but does not end the run; a report that a command already removed
      // is no failure at all.
      if (!host().RemoveFile(unsavedStream.path) && host().Exists(unsavedStream.path)) {
        perrno.Report(unsavedStream.path.c_str());
      }
    }
    return true;
  }

  std::ostringstream line;
  line << FmtInt(unsavedCount) << " modified files unsaved.";
  out << line.str() << '\n';
  // The report stays open for the cycles to come, and what it holds now is
  // safely written for whoever reads it between them.
  if (report && unsavedStream.IsOpen()) {
    if (!unsavedStream.Write(line.str() + host().LineEnd())) return false;
    if (!unsavedStream.Flush()) return false;
  }
  return true;
}

bool Files::CopyLists() {
  if (commands_.CopyLists(style_)) return true;
  DiscardLists();
  return false;
}

bool Files::RunDumps() {
  if (commands_.RunDumps(style_, listCount)) {
    ClearArchive();
    return true;
  }
  DiscardLists();
  return false;
}

void Files::ClearArchive() {
  if (!recording_) return;
  std::vector<std::string> saved;
  for (int64_t n = 1; n <= listsMade_; ++n) {
    if (commands_.DumpSucceeded(cycleCommands_, n))
      saved.push_back(style_.tempPath + SpillFileName(n));
  }
  if (!saved.empty()) host().RecordArchived(saved);
  ReportArchiveNotices();
  for (int64_t n = 1; n <= listsMade_; ++n) host().RemoveFile(style_.tempPath + SpillFileName(n));
  recording_ = false;
}

void Files::DiscardLists() {
  if (!settings.testMode) {
    if (listStream.IsOpen()) listStream.stream->Close();
    listStream.stream.reset();
    if (spillStream.IsOpen()) spillStream.stream->Close();
    spillStream.stream.reset();
    // Only the lists this cycle made: a name it could not make may be
    // something planted there, which stays as it is.
    for (int64_t n = 1; n <= listsMade_; ++n) {
      host().RemoveFile(style_.tempPath + ListFileName(n));
      if (recording_) host().RemoveFile(style_.tempPath + SpillFileName(n));
    }
  }
  listsMade_ = 0;
  recording_ = false;
}
