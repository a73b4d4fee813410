#include "save/commands.h"

#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>

#include "base/perrno.h"
#include "run/host/ascii.h"
#include "run/host/host.h"

namespace {

std::string TwoDigits(int n) {
  std::string s = std::to_string(n);
  if (s.size() < 2) s.insert(0, 2 - s.size(), '0');
  return s;
}

// The placeholders as the user writes them, compared without regard to case
// in this order: "%list%" before "%lists%" is safe, as the 's' is no '%'.
struct Placeholder {
  std::string_view name;
  std::string (*value)(const PlaceholderValues& values);
};
const Placeholder kPlaceholders[] = {
    // The year less 1900, and less another 100 when that leaves 100 or
    // more: 1995 gives 95, 2000 gives 00, 2007 gives 07.
    {"%year%",
     [](const PlaceholderValues& v) {
       const int year = v.today.year - 1900;
       return TwoDigits(year >= 100 ? year - 100 : year);
     }},
    {"%month%", [](const PlaceholderValues& v) { return TwoDigits(v.today.month); }},
    {"%day%", [](const PlaceholderValues& v) { return TwoDigits(v.today.day); }},
    {"%number%", [](const PlaceholderValues& v) { return std::to_string(v.number); }},
    {"%list%",
     [](const PlaceholderValues& v) { return std::string(v.tempPath) + ListFileName(v.number); }},
    {"%name%", [](const PlaceholderValues&) { return std::string(kListName); }},
    {"%lists%",
     [](const PlaceholderValues& v) { return std::string(v.tempPath) + kListName + "*.txt"; }},
};

// The first placeholder of the table that `text` begins with, or null.
const Placeholder* PlaceholderAt(std::string_view text) {
  for (const Placeholder& placeholder : kPlaceholders) {
    if (StartsWithNoCase(text, placeholder.name)) return &placeholder;
  }
  return nullptr;
}

// The dump command of list n: the first one for list 1 and the last one for
// the last list, where the style has them, else the plain one.
struct Dump {
  CommandKind kind;
  const StyleCommand& command;
};
Dump DumpOf(const Style& style, int64_t n, int64_t listCount) {
  if (n == 1 && !style.firstDump.text.empty()) return {CommandKind::kFirstDump, style.firstDump};
  if (n == listCount && !style.lastDump.text.empty())
    return {CommandKind::kLastDump, style.lastDump};
  return {CommandKind::kDump, style.dump};
}

// The dump command of a list: the first, plain or last one.
bool IsDump(CommandKind kind) {
  return kind == CommandKind::kFirstDump || kind == CommandKind::kDump ||
         kind == CommandKind::kLastDump;
}

std::string ListBase(const Style& style) {
  return style.tempPath + kListName;
}

}  // namespace

std::string ListFileName(int64_t number) {
  return kListName + std::to_string(number) + ".txt";
}

bool IsListFileName(std::string_view name) {
  const std::string_view base = kListName;
  const std::string_view end = ".txt";
  if (name.size() <= base.size() + end.size() || name.substr(0, base.size()) != base ||
      name.substr(name.size() - end.size()) != end) {
    return false;
  }
  const std::string_view digits = name.substr(base.size(), name.size() - base.size() - end.size());
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Expansion ExpandCommand(std::string_view command, const PlaceholderValues& values) {
  Expansion out;
  size_t i = 0;
  while (i < command.size()) {
    const Placeholder* placeholder = command[i] == '%' ? PlaceholderAt(command.substr(i)) : nullptr;
    if (placeholder == nullptr) {
      out.text += command[i++];
      continue;
    }
    out.text += placeholder->value(values);
    i += placeholder->name.size();
  }
  if (out.text.size() > kMaxCommand) {
    out.text.resize(kMaxCommand);
    out.cut = true;
  }
  return out;
}

Commands::Commands() : today_(host().Today()) {}

bool Commands::CommandFailed() const {
  return std::any_of(records_.begin(), records_.end(),
                     [](const CommandRecord& record) { return !record.Succeeded(); });
}

bool Commands::DumpFailed(size_t first) const {
  for (size_t i = first; i < records_.size(); ++i) {
    if (IsDump(records_[i].kind) && !records_[i].Succeeded()) return true;
  }
  return false;
}

bool Commands::DumpSucceeded(size_t first, int64_t number) const {
  for (size_t i = first; i < records_.size(); ++i) {
    const CommandRecord& record = records_[i];
    if (IsDump(record.kind) && record.number == number) return record.Succeeded();
  }
  return false;
}

bool Commands::CopyLists(const Style& style) {
  if (style.saveList.empty()) return true;
  host().Out() << "Saving list files..." << '\n';
  return RunLine(CommandKind::kCopyLists, 0,
                 host().CopyListsCommand(ListBase(style), style.saveList));
}

bool Commands::RunDumps(const Style& style, int64_t listCount) {
  if (!Run(CommandKind::kPre, style.pre, 0, style) ||
      !Run(CommandKind::kPreDump, style.preDump, 0, style)) {
    return false;
  }
  for (int64_t n = 1; n <= listCount; ++n) {
    host().Out() << "Saving files in list #" << n << "..." << '\n';
    const Dump dump = DumpOf(style, n, listCount);
    if (!Run(dump.kind, dump.command, n, style)) return false;
    if (n < listCount && !Run(CommandKind::kBetweenDump, style.betweenDump, n + 1, style)) {
      return false;
    }
  }
  if (!Run(CommandKind::kPostDump, style.postDump, 0, style) ||
      !Run(CommandKind::kPost, style.post, 0, style)) {
    return false;
  }
  RunLine(CommandKind::kDeleteLists, 0, host().DeleteListsCommand(ListBase(style)));
  return true;
}

bool Commands::Run(CommandKind kind, const StyleCommand& command, int64_t number,
                   const Style& style) {
  if (command.text.empty()) return true;
  const PlaceholderValues values{today_, style.tempPath, number};
  const Expansion expansion = ExpandCommand(command.text, values);
  if (command.cut || expansion.cut) {
    // Cut, it may mean something else than the whole: "rm -rf
    // /home/me/backups/old" cut after "/home/me/". Not run, and failed.
    records_.push_back(CommandRecord{kind, number, CommandResult{}});
    perrno.Message("command longer than 1,023 characters, not run",
                   std::string_view(expansion.text).substr(0, 60));
    return true;
  }
  return RunLine(kind, number, expansion.text);
}

bool Commands::RunLine(CommandKind kind, int64_t number, const std::string& line) {
  const CommandResult result = host().RunCommand(line);
  records_.push_back(CommandRecord{kind, number, result});
  if (!records_.back().Succeeded()) {
    std::string what;
    if (!result.started) {
      what = "command could not be started";
    } else if (result.signaled) {
      what = "command killed by signal " + std::to_string(result.status);
    } else {
      what = "command failed with exit status " + std::to_string(result.status);
    }
    perrno.Message(what, line);
  }
  // After a stop signal nothing more runs: the command that was running has
  // been waited for.
  return host().Interrupted() == 0;
}
