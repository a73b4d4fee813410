#include "run/rule_file.h"

#include <cerrno>
#include <ostream>

#include "base/perrno.h"
#include "base/settings.h"
#include "run/host/host.h"
#include "run/host/text_pieces.h"
#include "run/host/whole_text.h"

CnfReporter RuleFileReporter(std::string file) {
  CnfReporter reporter;
  reporter.faultyLine = [file = std::move(file)](int64_t lineNumber, const CnfLine& line) {
    host().Err() << CnfErrorLine(file, lineNumber, line) << '\n' << std::flush;
    perrno.NoteLeftOut();
  };
  reporter.stopAsked = [] { return host().Interrupted() != 0; };
  return reporter;
}

bool ReadRuleFile(Config& config, const std::string& where, bool descending, bool mayExist) {
  bool known = true;
  if (mayExist) {
    // Read whole first: a file that turns out too large or unreadable
    // half-way gives no rules and no line messages from its first part.
    const std::string name = where + kConfigFileName;
    std::string text;
    int error = 0;
    if (ReadWholeText(host(), kConfigFileName, text, error)) {
      TextPieces pieces(text);
      config.ApplyPieces(pieces, RuleFileReporter(name), name);
    } else if (error == EINTR) {
      return false;  // the run stops
    } else if (error != ENOENT) {
      // Its rules are unknown, and a guess could save what they skip.
      perrno.Report(name.c_str(), error);
      perrno.NoteLeftOut();
      known = false;
    }
    // A directory without a durvo.cnf keeps its inherited rules.
  }
  if (settings.showConfig && !descending) config.PrintListing(host().Out());
  return known && host().Interrupted() == 0;
}
