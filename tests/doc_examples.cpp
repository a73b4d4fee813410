/*
 * Turns a manual page or a Markdown text into example blocks, inline commands and a list of
 * faults. Both scanners split the text into lines, join each block to the mark before it and go on
 * after a fault, so that one pass reports them all with their line numbers. Separate helpers read
 * the style out of a command line and the section names out of a profile, and one loads a document
 * from the source tree.
 */
#include "tests/doc_examples.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace program_test {
namespace {

// A last line without a line end still counts, and a final line end adds no empty line: "a\nb\n"
// gives two lines. A carriage return stays part of its line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::string Where(int line) {
  return "line " + std::to_string(line) + ": ";
}

// The roff escapes the pages use, and nothing else: an escape this does not
// know is a fault, never a guess.
std::string Unroff(const std::string& line, int number, std::vector<std::string>& faults) {
  // The two characters that follow "\(" and what they turn into, so `\(ti` gives a tilde.
  static const std::vector<std::pair<std::string, std::string>> kNamed = {
      {"ti", "~"}, {"aq", "'"}, {"dq", "\""}, {"ga", "`"}, {"ha", "^"}};
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\') {
      out += line[i];
      continue;
    }
    // A backslash at the end of the line is read as if '\0' followed it, so it ends up as an
    // unknown escape without an index past the text.
    const char next = i + 1 < line.size() ? line[i + 1] : '\0';
    if (next == '-') {
      out += '-';
      ++i;
    } else if (next == 'e') {
      out += '\\';
      ++i;
    } else if (next == '&') {
      // `\&` takes no room on the page, so it adds nothing to the text.
      ++i;
    } else if (next == '(' && i + 3 < line.size()) {
      const std::string name = line.substr(i + 2, 2);
      bool known = false;
      for (const auto& [from, to] : kNamed) {
        if (name == from) {
          out += to;
          known = true;
        }
      }
      if (!known) faults.push_back(Where(number) + "unknown escape \\(" + name);
      // With the loop's own step this passes the four characters of `\(ti`, whether the name was
      // known or not.
      i += 3;
    } else {
      // A "\(" with fewer than two characters after it lands here too.
      faults.push_back(Where(number) + "unknown escape \\" + std::string(1, next));
      ++i;
    }
  }
  return out;
}

// "KIND word ..." after "example:"; false when `text` holds no mark.
bool ReadMark(const std::string& text, DocExample& example) {
  const std::string::size_type at = text.find("example:");
  if (at == std::string::npos) return false;
  std::vector<std::string> words = Words(text.substr(at + 8));
  // The end of an HTML comment is dropped only as a word of its own: "example: sh a b -->" gives
  // the kind "sh" and the words "a" and "b".
  if (!words.empty() && words.back() == "-->") words.pop_back();
  if (words.empty()) return false;
  example.kind = words[0];
  example.words.assign(words.begin() + 1, words.end());
  return true;
}

bool KnownKind(const std::string& kind) {
  for (const char* k : {"sh", "profile", "section", "cnf", "crontab", "unit", "shown"}) {
    if (kind == k) return true;
  }
  return false;
}

// Only records the fault; the callers keep the example even when its kind is unknown.
void Check(const DocExample& example, int markLine, std::vector<std::string>& faults) {
  if (!KnownKind(example.kind)) {
    faults.push_back(Where(markLine) + "unknown kind of example: " + example.kind);
  }
}

}  // namespace

DocText ManExamples(const std::string& page) {
  DocText doc;
  const std::vector<std::string> lines = SplitLines(page);
  for (size_t i = 0; i < lines.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    const std::string& line = lines[i];
    // Both macros take four characters with their blank, so what is left after the cut begins with
    // "durvo ".
    if (StartsWith(line, ".Ql durvo ") || StartsWith(line, ".Dl durvo ")) {
      doc.inlineCommands.push_back(Unroff(line.substr(4), number, doc.faults));
    }
    // The mark's side of the pairing: a mark must stand directly above its block. The block's side
    // is tested further down.
    if (StartsWith(line, ".\\\"") && line.find("example:") != std::string::npos &&
        (i + 1 == lines.size() || !StartsWith(lines[i + 1], ".Bd -literal"))) {
      doc.faults.push_back(Where(number) + "an example mark without a literal block after it");
    }
    if (!StartsWith(line, ".Bd -literal")) continue;
    DocExample example;
    example.line = number + 1;
    // The test of i comes first because it keeps lines[i - 1] in range, and ReadMark comes last
    // because it fills the example.
    if (i == 0 || !StartsWith(lines[i - 1], ".\\\"") || !ReadMark(lines[i - 1], example)) {
      doc.faults.push_back(Where(number) + "a literal block without an example mark");
    }
    // Moves the outer index on to the ".Ed" line, so that lines inside a block are not searched
    // for inline commands or marks. A block that is not closed runs to the end of the page.
    for (++i; i < lines.size() && !StartsWith(lines[i], ".Ed"); ++i) {
      example.text += Unroff(lines[i], static_cast<int>(i) + 1, doc.faults) + "\n";
    }
    // The kind is still empty when no mark was read; such a block leaves its fault and no example.
    if (!example.kind.empty()) {
      Check(example, number - 1, doc.faults);
      doc.examples.push_back(example);
    }
  }
  return doc;
}

DocText MarkdownExamples(const std::string& text) {
  DocText doc;
  const std::vector<std::string> lines = SplitLines(text);
  std::string prose;  // outside the blocks, for the code spans
  for (size_t i = 0; i < lines.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    if (!StartsWith(lines[i], "```")) {
      prose += lines[i] + "\n";
      continue;
    }
    DocExample example;
    example.line = number + 1;
    // Ends one past the index of the last line that is not empty, which is also that line's number
    // from 1. With the mark at index 4, a blank line and the fence at index 6, it stops at 5.
    size_t before = i;
    while (before > 0 && lines[before - 1].empty()) --before;
    if (before == 0 || !StartsWith(lines[before - 1], "<!--") ||
        !ReadMark(lines[before - 1], example)) {
      doc.faults.push_back(Where(number) + "a fenced block without an example mark");
    }
    for (++i; i < lines.size() && !StartsWith(lines[i], "```"); ++i) {
      example.text += lines[i] + "\n";
    }
    if (!example.kind.empty()) {
      Check(example, static_cast<int>(before), doc.faults);
      doc.examples.push_back(example);
    }
  }
  // Code spans may run over a line end, which reads as a blank.
  for (std::string::size_type open = prose.find('`'); open != std::string::npos;) {
    const std::string::size_type close = prose.find('`', open + 1);
    // A backquote without a partner ends the search, as no later span can be told from prose.
    if (close == std::string::npos) break;
    std::string span = prose.substr(open + 1, close - open - 1);
    for (char& c : span) {
      if (c == '\n') c = ' ';
    }
    if (StartsWith(span, "durvo ")) doc.inlineCommands.push_back(span);
    open = prose.find('`', close + 1);
  }
  return doc;
}

// Letters may share one argument and the last /s wins: in "durvo /is weekly", i is passed over, s
// has nothing after it and takes "weekly".
std::string StyleOf(const std::string& command) {
  const std::vector<std::string> words = Words(command);
  std::string style = "durvo";
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    // The options end at the first word that is not a slash with something behind it.
    if (word.size() < 2 || word[0] != '/') break;
    for (size_t j = 1; j < word.size(); ++j) {
      // D takes a value as s does, so it must be stepped over here, or an s inside that value
      // would be read as the style option.
      if (word[j] != 's' && word[j] != 'D') continue;
      // The value is the rest of the argument, else the next one.
      std::string value = word.substr(j + 1);
      if (value.empty() && i + 1 < words.size()) value = words[++i];
      if (word[j] == 's') style = value;
      break;
    }
  }
  return style;
}

// Only a bracket in the first column opens a section; the names keep the order of the text and may
// repeat.
std::vector<std::string> ProfileStyles(const std::string& profile) {
  std::vector<std::string> styles;
  for (const std::string& line : SplitLines(profile)) {
    const std::string::size_type close = line.find(']');
    if (StartsWith(line, "[") && close != std::string::npos) {
      styles.push_back(line.substr(1, close - 1));
    }
  }
  return styles;
}

std::string SourceDocument(const std::string& path) {
  std::ifstream in(std::string(DURVO_SOURCE_DIR) + "/" + path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // A failed open leaves the stream in its failed state, so testing it after the copy still
  // catches a missing document.
  EXPECT_TRUE(in) << path;
  return text.str();
}

}  // namespace program_test
