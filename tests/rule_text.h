// Rules from text, for tests and fuzz targets: the lines of a durvo.cnf
// applied to a Config as the walk applies a file's, with faulty lines
// reported as the walk reports them (on the host's standard error, as
// "<path>durvo.cnf, line N: ...").
#pragma once

#include <string>
#include <string_view>

#include "rules/config.h"
#include "run/host/text_pieces.h"
#include "run/rule_file.h"

// A file's whole content, its lines counted from 1.
inline void ApplyContent(Config& config, std::string_view content) {
  TextPieces pieces(content);
  config.ApplyPieces(pieces, RuleFileReporter(config.path + kConfigFileName));
}

// The same, the file named `file` in the run's table of origins.
inline void ApplyContentAs(Config& config, std::string_view content, std::string_view file) {
  TextPieces pieces(content);
  config.ApplyPieces(pieces, RuleFileReporter(std::string(file)), file);
}

// One more line (one piece of at most 255 characters), counted after the
// lines applied before it.
inline void ApplyLine(Config& config, std::string_view line) {
  ++config.lineNumber;
  CnfLine parsed;
  ParseCnfLine(line, parsed);
  config.Apply(parsed, RuleFileReporter(config.path + kConfigFileName));
}

// The lists in list-number order, "|" between lists and "," between the
// patterns of one list: the root reads "|*||*||||".
inline std::string Lists(const Config& c) {
  std::string s;
  for (int i = 0; i < kListCount; ++i) {
    if (i > 0) s += '|';
    for (size_t n = 0; n < c.lists[i].Count(); ++n) {
      if (n > 0) s += ',';
      s += c.lists[i].At(n);
    }
  }
  return s;
}
