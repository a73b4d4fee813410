#include "rules/config.h"

#include <ostream>

#include "base/settings.h"
#include "run/host/ascii.h"
#include "run/host/text_pieces.h"

const char* const kConfigFileName = "durvo.cnf";

namespace {

// The longest piece of a line that one read of durvo.cnf takes.
constexpr size_t kMaxPiece = 255;

// The listing prints the local date just before this row.
constexpr int kLocalDateRow = 6;

void Label(std::ostream& out, std::string_view text) {
  constexpr size_t kField = 22;
  out << "  " << text;
  for (size_t n = text.size(); n < kField; ++n) out << ' ';
}

}  // namespace

Config::Config(const RunRules& run) : localDate(0x0021), globalDate(0x0021), run_(run) {
  lists[kGlobalSaveFiles].Add("*");
  lists[kGlobalSaveDirs].Add("*");
}

Config::Config(const Config& parent, const char* name)
    : path(parent.path),
      localDate(parent.globalDate),
      globalDate(parent.globalDate),
      run_(parent.run_) {
  // Each kind's global list is handed down as both the child's local and
  // global list; the parent's local lists stop here.
  for (int global : {kGlobalSaveFiles, kGlobalSaveDirs, kGlobalSkipFiles, kGlobalSkipDirs}) {
    lists[global] = parent.lists[global];
    lists[global - 1] = parent.lists[global];
  }
  if (name != nullptr) {
    path += name;
    path += run_.separator;
  }
}

void Config::ApplyPieces(TextPieces& pieces, const CnfReporter& reporter) {
  lineNumber = 0;
  std::string piece;
  CnfLine parsed;
  while (!(reporter.stopAsked && reporter.stopAsked()) && pieces.Next(kMaxPiece, piece)) {
    ++lineNumber;
    ParseCnfLine(piece, parsed);
    Apply(parsed, reporter);
  }
}

void Config::Apply(const CnfLine& line, const CnfReporter& reporter) {
  switch (line.kind) {
    case CnfLine::Kind::kNothing:
      return;
    case CnfLine::Kind::kError:
      reporter.faultyLine(lineNumber, line);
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
  for (int r = 0; r < kKeywordCount; ++r) {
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
  } else if (run_.cutoffGiven) {
    ok = date.Value() >= run_.cutoffDate.Value();
  } else {
    ok = date.Value() >= localDate.Value();
  }
  if (HasBit(kOverrideInvertDate)) ok = !ok;
  return ok;
}
