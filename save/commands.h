// The commands of a save cycle: the copy of the lists to the style's
// SaveList, the style's commands in their fixed order with the dump command
// once per list and the placeholders filled in, and the final deletion of
// the lists. Each runs through the host's interpreter and is waited for; one
// that cannot be started, exits non-zero or is killed is reported and
// recorded, and the sequence goes on. Only a stop signal ends it early.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "run/host/host.h"
#include "save/style.h"

// The base name of the list files; list n is durvo<n>.txt in the Temp
// directory, and every list matches the base name and "*.txt".
inline constexpr const char* kListName = "durvo";
std::string ListFileName(int64_t number);
// Whether `name` is one a list file may have: the base name, one or more
// digits and ".txt" (durvo12.txt; never durvo-notes.txt).
bool IsListFileName(std::string_view name);

// What the placeholders of one command stand for.
struct PlaceholderValues {
  CalendarDate today;
  std::string_view tempPath;  // the Temp value and its separator
  int64_t number = 0;         // the list the command runs for; 0 for the others
};

// The longest command line, as a 1,024-byte buffer with its terminator.
inline constexpr size_t kMaxCommand = 1023;

struct Expansion {
  std::string text;  // at most kMaxCommand characters
  bool cut = false;  // the whole expansion was longer and lost its end
};

// The command with its placeholders filled in. A '%' that begins none of
// them stands for itself, and the text a placeholder brings in is not
// scanned again.
Expansion ExpandCommand(std::string_view command, const PlaceholderValues& values);

// Which command of a cycle ran: the list copy, one of the style's, or the
// final deletion.
enum class CommandKind {
  kCopyLists,
  kPre,
  kPreDump,
  kFirstDump,
  kDump,
  kBetweenDump,
  kLastDump,
  kPostDump,
  kPost,
  kDeleteLists,
};

// One command that ran: which, for which list, and what became of it.
struct CommandRecord {
  CommandKind kind;
  int64_t number;        // the list number its placeholders were given
  CommandResult result;  // not started, or its exit status or signal
  bool Succeeded() const { return result.started && !result.signaled && result.status == 0; }
};

class Commands {
 public:
  Commands();  // records today from the host's clock, for the placeholders

  // The copy to the style's SaveList, when it names one; then the style's
  // commands for lists 1 to `listCount` and the final deletion. Both answer
  // false when a stop signal came: nothing more is run. They run in the
  // cycle's starting directory, where the lists' paths begin.
  bool CopyLists(const Style& style);
  bool RunDumps(const Style& style, int64_t listCount);

  // Every command of the run so far, in the order they ran.
  const std::vector<CommandRecord>& Records() const { return records_; }
  bool CommandFailed() const;
  // Whether a dump command of a list (the first, plain or last one) among
  // the records from `first` on failed or was not run.
  bool DumpFailed(size_t first) const;
  // Whether the dump command of list `number` among the records from
  // `first` on ran and succeeded.
  bool DumpSucceeded(size_t first, int64_t number) const;

 private:
  // Expands and runs one of the style's commands, when it is present;
  // false when a stop signal came.
  bool Run(CommandKind kind, const StyleCommand& command, int64_t number, const Style& style);
  // Runs a finished command line, records it and reports its failure;
  // false when a stop signal came.
  bool RunLine(CommandKind kind, int64_t number, const std::string& line);

  CalendarDate today_;
  std::vector<CommandRecord> records_;
};
