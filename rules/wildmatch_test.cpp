#include "rules/wildmatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace {

// A copy of the text in a heap block of exactly its size, so that a read
// past the terminator is caught by the address sanitizer.
std::unique_ptr<char[]> Exact(const std::string& text) {
  auto block = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(block.get(), text.c_str(), text.size() + 1);
  return block;
}

bool Match(const std::string& name, const std::string& pattern) {
  auto n = Exact(name);
  auto p = Exact(pattern);
  return WildMatch(n.get(), p.get());
}

struct Case {
  const char* name;
  const char* pattern;
  bool match;
};

void CheckCases(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    EXPECT_EQ(Match(c->name, c->pattern), c->match)
        << "name \"" << c->name << "\" pattern \"" << c->pattern << "\"";
  }
}

TEST(WildMatchTest, LiteralsQuestionMarksAndStars) {
  const Case cases[] = {
      {"README", "*.*", false},
      {"READ.ME", "*.*", true},
      {"A.B.C", "*.C", true},
      {"TXT", "*.TXT", false},
      {"A", "*", true},
      {"", "*", false},
      {"", "", true},
      {"A", "", false},
      {"", "A", false},
      {"ABC", "ABC*", false},
      {"ABCD", "ABC*", true},
      {"ABC.TXT", "ABC*", true},
      {"A", "*A", true},
      {"AB", "A*B", true},
      {"A", "?*", false},
      {"A", "A**", false},
      {"A", "**", true},
      {"AB", "*?", true},
      {"ABC", "A?C", true},
      {"AC", "A?C", false},
      {".", "?", true},
      {"NOTES.TXT", "NOTES", false},
      {"NOTES", "NOTES.TXT", false},
      {"ABC", "abc", false},
      {"A\\B/C", "A\\B/C", true},
      // A star must still have some of the name in front of it.
      {"X", "*X*", false},
      {"XY", "*X*", true},
      {"AXB", "*X*", true},
      {"TEMP1.BAK", "TEMP?.*", true},
      {"TEMP12.BAK", "TEMP?.*", false},
  };
  CheckCases(std::begin(cases), std::end(cases));
}

TEST(WildMatchTest, BracketSets) {
  const Case cases[] = {
      {"Q1.DAT", "Q[0-9].DAT", true},
      {"QX.DAT", "Q[0-9].DAT", false},
      {"TEMP3.7A", "TEMP?.[0-9]*", true},
      {"X.TXT", "[^A-W]*", true},
      {"A.TXT", "[^A-W]*", false},
      {"-", "[A-]", true},
      {"A", "[A-]", true},
      {"B", "[A-]", false},
      {"-", "[Z-A]", true},
      {"Z", "[Z-A]", true},
      {"A", "[Z-A]", true},
      {"B", "[Z-A]", false},
      {"A", "[A-A]", true},
      {"-", "[A-A]", false},
      {"C", "[ABC]", true},
      {"D", "[ABC]", false},
      {"M", "[A-CK-NX]", true},
      {"X", "[A-CK-NX]", true},
      {"D", "[A-CK-NX]", false},
      {"A", "[]", false},
      {"]", "[]]", false},
      {"A", "[^]", true},
      {"]", "[^]", true},
      {"A", "[A", false},
      {"A", "[", false},
      {"A", "[^", false},
      {"A", "[^A", false},
      {"B", "[^A", false},
      {"AB", "[A]B", true},
      // The set ends at its first `]`; what follows is pattern again.
      {"A]", "[A]]", true},
      {"A", "[A]]", false},
      {"^", "[A^]", true},
      {"*", "[*]", true},
      {"X", "[*]", false},
      // A star inside a set is a member, not a star.
      {"*B", "[*]B", true},
      {"AB", "[*]B", false},
  };
  CheckCases(std::begin(cases), std::end(cases));
}

TEST(WildMatchTest, SetBoundsCompareAsSignedBytes) {
  const Case cases[] = {
      // 0x80 is below 0x7F as a signed byte: one range holding every byte.
      {"A", "[\x80-\x7F]", true},
      {"\x90", "[\x80-\x7F]", true},
      // 0xFF is below 0x01: no range, three single members.
      {"A", "[\x01-\xFF]", false},
      {"-", "[\x01-\xFF]", true},
      {"\xFF", "[\x01-\xFF]", true},
      {"\x01", "[\x01-\xFF]", true},
      // A range within the high bytes.
      {"\xB0", "[\xA0-\xC0]", true},
      {"\x90", "[\xA0-\xC0]", false},
      {"A", "[\xA0-\xC0]", false},
      // From 0xFF (-1) up to 'A' takes in the digits but not 0xFE.
      {"5", "[\xFF-A]", true},
      {"\xFF", "[\xFF-A]", true},
      {"\xFE", "[\xFF-A]", false},
      {"B", "[\xFF-A]", false},
      {"\xE9", "[^\xA0-\xC0]", true},
      {"\xB5", "[^\xA0-\xC0]", false},
      {"\xC9T\xC9", "\xC9T\xC9", true},
      {"\xE9T\xE9", "\xC9T\xC9", false},
  };
  CheckCases(std::begin(cases), std::end(cases));
}

// Patterns whose stars would make a plain backtracking matcher try an
// exponential number of ways. Each must come back quickly.
TEST(WildMatchTest, ManyStarsStayFast) {
  struct Hard {
    std::string name;
    std::string pattern;
    bool match;
  };
  std::string starAs;
  for (int i = 0; i < 60; ++i) starAs += "*A";
  std::string starQs;
  for (int i = 0; i < 100; ++i) starQs += "*?";
  const Hard cases[] = {
      {std::string(200, 'A'), "*A*A*A*A*A*A*A*A*B", false},
      {std::string(200, 'A') + "B", "*A*A*A*A*A*A*A*A*B", true},
      {std::string(255, 'A'), starAs + "B", false},
      {std::string(254, 'A') + "B", starAs + "B", true},
      {std::string(255, 'A'), starQs + "B", false},
      {std::string(255, 'A'), starQs + "A", true},
      {std::string(255, 'A'), std::string(254, '*') + "B", false},
      {std::string(255, 'A'), "*[A]*[A]*[A]*[A]*[A]*[A]*[A]*[A]*[A]*[A]*[^A]", false},
      // Longer than any name on the host: the bookkeeping leaves the stack.
      {std::string(1000, 'A'), starAs + starAs + starAs + "B", false},
      {std::string(1000, 'A') + "B", starAs + starAs + starAs + "B", true},
  };
  for (const Hard& c : cases) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Match(c.name, c.pattern), c.match) << c.pattern;
    auto spent = std::chrono::steady_clock::now() - start;
    // Generous, for sanitizer builds on a loaded machine: a backtracking
    // matcher would take years on these, not seconds.
    EXPECT_LT(spent, std::chrono::seconds(20)) << c.pattern;
  }
}

// The matching rules written down as directly as possible, without any
// bookkeeping: the reference the matcher must agree with.
class Reference {
 public:
  static bool Match(const std::string& name, const std::string& pattern) {
    return Walk(name, 0, pattern, 0);
  }

 private:
  static signed char At(const std::string& s, size_t i) {
    return i < s.size() ? static_cast<signed char>(s[i]) : 0;
  }

  static bool InSet(signed char c, const std::string& p, size_t s) {
    while (At(p, s) != 0 && At(p, s) != ']') {
      bool range = At(p, s + 1) == '-' && At(p, s + 2) != ']' && At(p, s + 2) != 0 &&
                   !(At(p, s + 2) < At(p, s));
      if (range) {
        if (At(p, s) <= c && c <= At(p, s + 2)) return true;
        s += 3;
      } else {
        if (At(p, s) == c) return true;
        s += 1;
      }
    }
    return false;
  }

  // The position after the set's `]`, or 0 when the set rejects c.
  static size_t MatchSet(signed char c, const std::string& p, size_t open) {
    size_t s = open + 1;
    if (At(p, s) == 0) return 0;
    bool verdict = At(p, s) == '^' ? !InSet(c, p, s + 1) : InSet(c, p, s);
    while (At(p, s) != 0 && At(p, s) != ']') ++s;
    return At(p, s) == ']' && verdict ? s + 1 : 0;
  }

  static bool Walk(const std::string& n, size_t i, const std::string& p, size_t j) {
    while (i < n.size() && j < p.size()) {
      if (p[j] == '*') {
        ++j;
        if (j == p.size()) return true;
        size_t left = n.size() - i;
        for (size_t k = left - 1;; --k) {
          if (Walk(n, i + k, p, j)) return true;
          if (k == 0) break;
        }
        return false;
      }
      if (p[j] == '?') {
        ++i;
        ++j;
      } else if (p[j] == '[') {
        j = MatchSet(At(n, i), p, j);
        if (j == 0) return false;
        ++i;
      } else {
        if (p[j] != n[i]) return false;
        ++i;
        ++j;
      }
    }
    return i == n.size() && j == p.size();
  }
};

TEST(WildMatchTest, AgreesWithReferenceOnRandomTexts) {
  std::mt19937 random(20240601);
  const char nameChars[] = {'A', 'B', '-', ']', '^', '*', '\x80', '\xFF'};
  const char patternChars[] = {'A', 'B', '-', ']', '^', '?', '[', '\x80', '\xFF', '\x7F'};
  auto pick = [&](const char* chars, size_t count) {
    return chars[std::uniform_int_distribution<size_t>(0, count - 1)(random)];
  };
  int matches = 0;
  const int trials = 100000;
  for (int t = 0; t < trials; ++t) {
    std::string name;
    size_t nameLength = std::uniform_int_distribution<size_t>(0, 10)(random);
    for (size_t i = 0; i < nameLength; ++i) name += pick(nameChars, std::size(nameChars));
    std::string pattern;
    size_t patternLength = std::uniform_int_distribution<size_t>(0, 10)(random);
    for (size_t i = 0; i < patternLength; ++i) {
      // Stars are frequent, so that many patterns have three or more.
      if (std::uniform_int_distribution<int>(0, 3)(random) == 0) {
        pattern += '*';
      } else {
        pattern += pick(patternChars, std::size(patternChars));
      }
    }
    bool expected = Reference::Match(name, pattern);
    if (expected) ++matches;
    ASSERT_EQ(Match(name, pattern), expected)
        << "name \"" << name << "\" pattern \"" << pattern << "\"";
  }
  // Make sure the texts exercise both answers, not only mismatches.
  EXPECT_GT(matches, trials / 50);
}

}  // namespace
