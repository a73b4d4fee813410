#include "rules/config.h"

#include <cerrno>
#include <memory>
#include <ostream>

#include "run/host/ascii.h"
#include "run/host/host.h"
#include "run/host/text_pieces.h"
#include "base/perrno.h"
#include "base/settings.h"

const char* const kConfigFileName = "durvo.cnf";

namespace {

// The longest piece of a line that one read of durvo.cnf takes.
constexpr size_t kMaxPiece = 255;

// The listing prints the local date just before this row.
constexpr int kLocalDateRow = 6;

bool HasBit(uint16_t bit) {
  return (static_cast<uint16_t>(settings.overrideBits) & bit) != 0;
}

void Label(std::ostream& out, std::string_view text) {
  constexpr size_t kField = 22;
  out << "  " << text;
  for (size_t n = text.size(); n < kField; ++n) out << ' ';
}

}  // namespace

Config::Config() : localDate(0x0021), globalDate(0x0021) {
  lists[kGlobalSaveFiles].Add("*");
  lists[kGlobalSaveDirs].Add("*");
}

Config::Config(const Config& parent, const char* name)
    : path(parent.path), localDate(parent.globalDate), globalDate(parent.globalDate) {
  // Each kind's global list is handed down as both the child's local and
  // global list; the parent's local lists stop here.
  for (int global : {kGlobalSaveFiles, kGlobalSaveDirs, kGlobalSkipFiles, kGlobalSkipDirs}) {
    lists[global] = parent.lists[global];
    lists[global - 1] = parent.lists[global];
  }
  if (name != nullptr) {
    path += name;
    path += host().Separator();
  }
}

void Config::ReadConfig(bool descending, bool mayExist) {
  if (mayExist) {
    std::unique_ptr<TextSource> file = host().OpenText(kConfigFileName);
    if (file) {
      TextPieces pieces(*file);
      ApplyPieces(pieces);
    } else if (host().LastError() == EFBIG) {
      // Too large to be a list of rules: its rules are left out, and the
      // run says so.
      perrno.Report((path + kConfigFileName).c_str());
      perrno.NoteLeftOut();
    }
    // A directory without a durvo.cnf, or with one that cannot be read,
    // keeps its inherited rules; that is not worth a message.
  }
  if (settings.showConfig && !descending) PrintListing(host().Out());
}

void Config::ApplyContent(std::string_view content) {
  TextPieces pieces(content);
  ApplyPieces(pieces);
}

void Config::ApplyPieces(TextPieces& pieces) {
  lineNumber = 0;
  std::string piece;
  CnfLine parsed;
  while (pieces.Next(kMaxPiece, piece)) {
    ++lineNumber;
    ParseCnfLine(piece, parsed);
    Apply(parsed);
  }
}

void Config::ApplyLine(std::string_view line) {
  ++lineNumber;
  CnfLine parsed;
  ParseCnfLine(line, parsed);
  Apply(parsed);
}

void Config::ReportLine(const CnfLine& line) const {
  std::ostream& err = host().Err();
  err << path << kConfigFileName << ", line " << lineNumber << ": ";
  // The line's own text may hold control characters: escaped, they cannot
  // move the cursor or retitle the terminal.
  if (line.hasText) err << EscapeControls(line.text) << ": ";
  err << CnfErrorMessage(line.error) << '\n' << std::flush;
  perrno.NoteLeftOut();
}

void Config::Apply(const CnfLine& line) {
  switch (line.kind) {
    case CnfLine::Kind::kNothing:
      return;
    case CnfLine::Kind::kError:
      ReportLine(line);
      return;
    case CnfLine::Kind::kDate:
      if (line.dateAll) globalDate = line.date;
      localDate = line.date;
      return;
    case CnfLine::Kind::kPatterns:
      break;
  }
  const KeywordRow& row = kKeywords[line.row];
  FList* targets[2] = {&lists[row.first], row.second >= 0 ? &lists[row.second] : nullptr};
  for (FList* list : targets) {
    if (list == nullptr) continue;
    if (line.op == '=') list->Clear();
    for (std::string_view pattern : line.patterns) {
      if (line.op == '-') {
        list->Remove(pattern);
      } else {
        list->Add(pattern);
      }
    }
  }
}

void Config::PrintListing(std::ostream& out) const {
  out << "Configuration in directory " << (path.empty() ? std::string(".") : path) << ":\n";
  Label(out, "Global Date");
  out << globalDate << '\n';
  for (int r = 0; r < 8; ++r) {
    if (r == kLocalDateRow) {
      Label(out, "Local Date");
      out << localDate << '\n';
    }
    Label(out, kKeywords[r].description);
    const FList& list = lists[kKeywords[r].first];
    for (size_t n = 0; n < list.Count(); ++n) out << EscapeControls(list.At(n)) << ' ';
    out << '\n';
  }
  out << '\n';
}

bool Config::SaveFile(const char* name) const {
  if (HasBit(kOverrideSaveAllFiles)) return true;
  return lists[kLocalSaveFiles].Matches(name);
}

bool Config::SkipFile(const char* name) const {
  if (HasBit(kOverrideNoSkipFile) || HasBit(kOverrideSaveAllFiles)) return false;
  return lists[kLocalSkipFiles].Matches(name);
}

bool Config::SaveDir(const char* name) const {
  if (HasBit(kOverrideSaveAllDirs)) return true;
  return lists[kLocalSaveDirs].Matches(name);
}

bool Config::SkipDir(const char* name) const {
  if (HasBit(kOverrideNoSkipDir) || HasBit(kOverrideSaveAllDirs)) return false;
  return lists[kLocalSkipDirs].Matches(name);
}

bool Config::DateOk(FDate date) const {
  bool ok;
  if (HasBit(kOverrideDateAlways)) {
    ok = true;
  } else if (settings.cutoffGiven) {
    ok = date.Value() >= settings.cutoffDate.Value();
  } else {
    ok = date.Value() >= localDate.Value();
  }
  if (HasBit(kOverrideInvertDate)) ok = !ok;
  return ok;
}
