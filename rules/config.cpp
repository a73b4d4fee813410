#include "rules/config.h"

#include <ostream>

#include "run/host.h"
#include "run/settings.h"
#include "run/textpieces.h"

const char* const kConfigFileName = "durvo.cnf";

namespace {

// The longest piece of a line that one read of durvo.cnf takes.
constexpr size_t kMaxPiece = 255;

struct KeywordRow {
  const char* keyword;
  const char* description;  // the row's label in the listing
  int first;
  int second;  // -1: the keyword acts on its first list only
};

constexpr KeywordRow kKeywords[8] = {
    {"SaveAllFiles", "Global SaveFiles", kGlobalSaveFiles, kLocalSaveFiles},
    {"SaveAllDirs", "Global SaveDirs", kGlobalSaveDirs, kLocalSaveDirs},
    {"SkipAllFiles", "Global SkipFiles", kGlobalSkipFiles, kLocalSkipFiles},
    {"SkipAllDirs", "Global SkipDirs", kGlobalSkipDirs, kLocalSkipDirs},
    {"SaveFiles", "Local SaveFiles", kLocalSaveFiles, -1},
    {"SaveDirs", "Local SaveDirs", kLocalSaveDirs, -1},
    {"SkipFiles", "Local SkipFiles", kLocalSkipFiles, -1},
    {"SkipDirs", "Local SkipDirs", kLocalSkipDirs, -1},
};

// The listing prints the local date just before this row.
constexpr int kLocalDateRow = 6;

bool HasBit(uint16_t bit) {
  return (static_cast<uint16_t>(settings.overrideBits) & bit) != 0;
}

bool IsBlankOrTab(char c) {
  return c == ' ' || c == '\t';
}
bool IsSpace(char c) {
  return IsBlankOrTab(c) || c == '\n';
}
bool EndsKeyword(char c) {
  return IsSpace(c) || c == '=' || c == '+' || c == '-';
}

char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameKeyword(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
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
  std::string content;
  // A directory without a durvo.cnf, or with one that cannot be read, keeps
  // its inherited rules; that is not worth a message.
  if (mayExist && host().ReadFile(kConfigFileName, content)) ApplyContent(content);
  if (settings.showConfig && !descending) PrintListing(host().Out());
}

void Config::ApplyContent(std::string_view content) {
  lineNumber = 0;
  TextPieces pieces(content);
  std::string piece;
  while (pieces.Next(kMaxPiece, piece)) ApplyLine(piece);
}

namespace {

// Writes one error line for a faulty line of durvo.cnf; `text` is shown
// before the message when given.
void Report(const Config& config, const std::string_view* text, const char* message) {
  std::ostream& err = host().Err();
  err << config.path << kConfigFileName << ", line " << config.lineNumber << ": ";
  if (text != nullptr) err << *text << ": ";
  err << message << '\n';
}

}  // namespace

void Config::ApplyLine(std::string_view line) {
  ++lineNumber;
  // The line was read into a zero-terminated buffer: a NUL byte ends it.
  line = line.substr(0, line.find('\0'));

  size_t i = 0;
  while (i < line.size() && IsSpace(line[i])) ++i;
  if (i == line.size() || line[i] == '#') return;

  size_t keywordStart = i;
  while (i < line.size() && !EndsKeyword(line[i])) ++i;
  std::string_view keyword = line.substr(keywordStart, i - keywordStart);

  if (i == line.size()) {
    Report(*this, nullptr, "Invalid operator");
    return;
  }
  while (i < line.size() && IsBlankOrTab(line[i])) ++i;
  // Trailing blanks and tabs: the last of them stands as the operator.
  size_t opAt = i < line.size() ? i : i - 1;
  char op = line[opAt];
  if (op != '=' && op != '+' && op != '-') {
    std::string_view opText = line.substr(opAt, 1);
    Report(*this, &opText, "Invalid operator");
    return;
  }
  std::string_view argument = line.substr(opAt + 1);

  bool dateAll = SameKeyword(keyword, "DateAll");
  if (dateAll || SameKeyword(keyword, "Date")) {
    if (op != '=') {
      Report(*this, nullptr, "Invalid operator for date");
      return;
    }
    FDate date;
    if (!date.Parse(std::string(argument).c_str())) {
      Report(*this, &argument, "Invalid date");
      return;
    }
    if (dateAll) globalDate = date;
    localDate = date;
    return;
  }

  const KeywordRow* row = nullptr;
  for (const KeywordRow& candidate : kKeywords) {
    if (SameKeyword(keyword, candidate.keyword)) {
      row = &candidate;
      break;
    }
  }
  if (row == nullptr) {
    Report(*this, &keyword, "Unknown keyword");
    return;
  }

  FList* targets[2] = {&lists[row->first], row->second >= 0 ? &lists[row->second] : nullptr};
  if (op == '=') {
    for (FList* list : targets) {
      if (list != nullptr) list->Clear();
    }
  }
  size_t p = 0;
  while (p < argument.size()) {
    while (p < argument.size() && IsSpace(argument[p])) ++p;
    size_t start = p;
    while (p < argument.size() && !IsSpace(argument[p])) ++p;
    if (p == start) break;
    std::string_view pattern = argument.substr(start, p - start);
    for (FList* list : targets) {
      if (list == nullptr) continue;
      if (op == '-') {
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
    for (size_t n = 0; n < list.Count(); ++n) out << list.At(n) << ' ';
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
