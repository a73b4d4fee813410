// The examples of the manual pages and the README, as a test finds them.
// Every example block carries a mark just before it that says what it is
// and so how it is run: a comment line `.\" example: KIND ...` before a
// man page's `.Bd -literal`, an `<!-- example: KIND ... -->` line before
// a README's fenced block. A block without a mark is a fault, so that no
// new example escapes the test. Inline commands (`.Ql durvo ...`, a
// README's `durvo ...` code span) are collected for the styles they name.
#pragma once

#include <string>
#include <vector>

namespace program_test {

struct DocExample {
  int line = 0;                    // of the block's first line, from 1
  std::string kind;                // sh, profile, section, cnf, crontab, unit, shown
  std::vector<std::string> words;  // the rest of the mark, split at blanks
  std::string text;                // the block as its reader sees it, lines ended by '\n'
};

struct DocText {
  std::vector<DocExample> examples;
  std::vector<std::string> inlineCommands;  // each beginning "durvo "
  std::vector<std::string> faults;          // "line N: what is wrong"
};

// An mdoc page: its literal blocks, with the roff escapes they use turned
// into the characters they stand for.
DocText ManExamples(const std::string& page);

// A Markdown text: its fenced blocks.
DocText MarkdownExamples(const std::string& text);

// The style that a durvo command line selects, read as durvo reads its
// options ("durvo" without /s); empty when the line is no command (a
// synopsis).
std::string StyleOf(const std::string& command);

// The text of the document `path` of the source tree (the README, a
// manual page), whole; empty, and the test failed, when it cannot be read.
std::string SourceDocument(const std::string& path);

// The section names of a profile text.
std::vector<std::string> ProfileStyles(const std::string& profile);

}  // namespace program_test
