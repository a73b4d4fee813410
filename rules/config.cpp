#include "rules/config.h"

#include <ostream>

#include "base/settings.h"
#include "rules/origins.h"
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
      localDateOrigin(parent.globalDateOrigin),
      globalDateOrigin(parent.globalDateOrigin),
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

void Config::ApplyPieces(TextPieces& pieces, const CnfReporter& reporter, std::string_view file) {
  lineNumber = 0;
  OriginTable* origins = file.empty() ? nullptr : run_.origins;
  const uint32_t fileNo = origins != nullptr ? origins->AddFile(std::string(file)) : 0;
  std::string piece;
  CnfLine parsed;
  while (!(reporter.stopAsked && reporter.stopAsked()) && pieces.Next(kMaxPiece, piece)) {
    ++lineNumber;
    ParseCnfLine(piece, parsed);
    uint32_t origin = OriginTable::kBuiltIn;
    if (origins != nullptr &&
        (parsed.kind == CnfLine::Kind::kPatterns || parsed.kind == CnfLine::Kind::kDate)) {
      origin = origins->AddLine(fileNo, lineNumber, piece);
    }
    Apply(parsed, reporter, origin);
  }
}

void Config::Apply(const CnfLine& line, const CnfReporter& reporter, uint32_t origin) {
  switch (line.kind) {
    case CnfLine::Kind::kNothing:
      return;
    case CnfLine::Kind::kError:
      reporter.faultyLine(lineNumber, line);
      return;
    case CnfLine::Kind::kDate:
      if (line.dateAll) {
        globalDate = line.date;
        globalDateOrigin = origin;
      }
      localDate = line.date;
      localDateOrigin = origin;
      return;
    case CnfLine::Kind::kPatterns:
      break;
  }
  const KeywordRow& row = kKeywords[line.row];
  FList* targets[2] = {&lists[row.first], row.second >= 0 ? &lists[row.second] : nullptr};
  for (FList* list : targets) {
    if (list == nullptr) continue;
    if (line.op == '=') list->Clear(origin);
    for (std::string_view pattern : line.patterns) {
      if (line.op == '-') {
        list->Remove(pattern, origin);
      } else if (!list->Add(pattern, origin) && origin != OriginTable::kBuiltIn) {
        Restate(*list, pattern, origin);
      }
    }
  }
}

void Config::Restate(FList& list, std::string_view pattern, uint32_t origin) {
  if (run_.origins == nullptr) return;
  const size_t at = list.Find(pattern);
  const uint32_t earlier = list.OriginAt(at);
  const uint32_t restated = run_.origins->Restating(origin, earlier);
  if (restated != earlier) list.SetOriginAt(at, restated);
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

bool Config::NameTest(int list, uint16_t always, uint16_t never, const char* name,
                      NameWhy* why) const {
  const uint16_t bits = run_.overrideBits & (always | never);
  if (bits != 0) {
    if (why != nullptr) *why = NameWhy{bits, -1, FList::kNone};
    return (bits & always) != 0;
  }
  const bool matches = lists[list].Matches(name);
  if (why != nullptr)
    *why = NameWhy{0, list, matches ? lists[list].FirstMatch(name) : FList::kNone};
  return matches;
}

bool Config::SaveFile(const char* name, NameWhy* why) const {
  return NameTest(kLocalSaveFiles, kOverrideSaveAllFiles, 0, name, why);
}

bool Config::SkipFile(const char* name, NameWhy* why) const {
  return NameTest(kLocalSkipFiles, 0, kOverrideNoSkipFile | kOverrideSaveAllFiles, name, why);
}

bool Config::SaveDir(const char* name, NameWhy* why) const {
  return NameTest(kLocalSaveDirs, kOverrideSaveAllDirs, 0, name, why);
}

bool Config::SkipDir(const char* name, NameWhy* why) const {
  return NameTest(kLocalSkipDirs, 0, kOverrideNoSkipDir | kOverrideSaveAllDirs, name, why);
}

bool Config::DateOk(FDate date, DateWhy* why) const {
  DateWhy decided;
  bool ok;
  if (HasBit(kOverrideDateAlways)) {
    decided.by = DateWhy::By::kOverride;
    ok = true;
  } else if (run_.cutoffGiven) {
    decided.by = DateWhy::By::kCutoff;
    decided.cutoff = run_.cutoffDate;
    ok = date.Value() >= run_.cutoffDate.Value();
  } else {
    decided.cutoff = localDate;
    decided.origin = localDateOrigin;
    ok = date.Value() >= localDate.Value();
  }
  if (HasBit(kOverrideInvertDate)) {
    decided.inverted = true;
    ok = !ok;
  }
  if (why != nullptr) *why = decided;
  return ok;
}
