#include "run/rule_file.h"

#include <cerrno>
#include <memory>
#include <ostream>

#include "base/perrno.h"
#include "base/settings.h"
#include "run/host/host.h"
#include "run/host/text_pieces.h"

CnfReporter RuleFileReporter(std::string file) {
  CnfReporter reporter;
  reporter.faultyLine = [file = std::move(file)](int64_t lineNumber, const CnfLine& line) {
    host().Err() << CnfErrorLine(file, lineNumber, line) << '\n' << std::flush;
    perrno.NoteLeftOut();
  };
  reporter.stopAsked = [] { return host().Interrupted() != 0; };
  return reporter;
}

void ReadRuleFile(Config& config, bool descending, bool mayExist) {
  if (mayExist) {
    std::unique_ptr<TextSource> file = host().OpenText(kConfigFileName);
    if (file) {
      TextPieces pieces(*file);
      const std::string name = config.path + kConfigFileName;
      config.ApplyPieces(pieces, RuleFileReporter(name), name);
    } else if (host().LastError() == EFBIG) {
      // Too large to be a list of rules: its rules are left out, and the
      // run says so.
      perrno.Report((config.path + kConfigFileName).c_str());
      perrno.NoteLeftOut();
    }
    // A directory without a durvo.cnf, or with one that cannot be read,
    // keeps its inherited rules; that is not worth a message.
  }
  if (settings.showConfig && !descending) config.PrintListing(host().Out());
}
