#include "run/host/text_pieces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

std::vector<std::string> AllPieces(const std::string& content, size_t max) {
  TextPieces pieces(content);
  std::vector<std::string> out;
  std::string piece;
  while (pieces.Next(max, piece)) out.push_back(piece);
  // Once at the end, it stays there.
  EXPECT_FALSE(pieces.Next(max, piece));
  return out;
}

struct PiecesCase {
  std::string content;
  size_t max;
  std::vector<std::string> expected;
};

void PrintTo(const PiecesCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.content) << " in pieces of " << c.max;
}

class TextPiecesRead : public ::testing::TestWithParam<PiecesCase> {};

TEST_P(TextPiecesRead, SplitsLikeDosTextMode) {
  const PiecesCase& c = GetParam();
  EXPECT_EQ(AllPieces(c.content, c.max), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    TextPiecesContents, TextPiecesRead,
    ::testing::Values(PiecesCase{"", 10, {}}, PiecesCase{"abc", 10, {"abc"}},
                      PiecesCase{"abc\n", 10, {"abc"}}, PiecesCase{"abc\ndef", 10, {"abc", "def"}},
                      PiecesCase{"\n\n", 10, {"", ""}}, PiecesCase{"a\n\nb\n", 10, {"a", "", "b"}},
                      // A line of exactly max characters: its line feed comes as an empty piece.
                      PiecesCase{"abcd\nxy\n", 4, {"abcd", "", "xy"}},
                      PiecesCase{"abcdefghij\n", 4, {"abcd", "efgh", "ij"}},
                      PiecesCase{"abcdefgh", 4, {"abcd", "efgh"}}, PiecesCase{"abc\n", 4, {"abc"}},
                      // Carriage returns are dropped wherever they stand and take no room.
                      PiecesCase{"a\r\nb\r\n", 10, {"a", "b"}},
                      PiecesCase{"ab\rcd\nx", 4, {"abcd", "", "x"}},
                      PiecesCase{"abcd\r\n", 4, {"abcd", ""}}, PiecesCase{"\r", 10, {}},
                      PiecesCase{"\r\r\n", 10, {""}},
                      // Ctrl-Z ends the text, even in the middle of a line.
                      PiecesCase{"a\nb\x1a\nc\n", 10, {"a", "b"}},
                      PiecesCase{"\x1a"
                                 "abc\n",
                                 10,
                                 {}},
                      PiecesCase{"ab\n\x1a", 10, {"ab"}},
                      // NUL bytes are ordinary characters here.
                      PiecesCase{"a\0b\nc"s, 10, {"a\0b"s, "c"}}));

// Whether a piece lost the rest of its line to the limit: a line of exactly
// the limit is whole, and so is one that the text or a Ctrl-Z ends.
TEST(TextPiecesCut, TellsAPieceThatEndsBeforeItsLine) {
  struct Case {
    std::string content;
    std::vector<std::string> cut;  // the pieces that were cut, in order
    std::vector<std::string> whole;
  };
  const Case cases[] = {
      {"abcdefghij\n", {"abcd", "efgh"}, {"ij"}}, {"abcd\nxy", {}, {"abcd", "", "xy"}},
      {"abcd\r\nx", {}, {"abcd", "", "x"}},       {"abcd\x1a", {}, {"abcd"}},
      {"abcdefgh", {"abcd"}, {"efgh"}},           {"ab\rcdef\n", {"abcd"}, {"ef"}},
  };
  for (const Case& c : cases) {
    TextPieces pieces(c.content);
    std::vector<std::string> cut;
    std::vector<std::string> whole;
    std::string piece;
    while (pieces.Next(4, piece)) (pieces.LastWasCut() ? cut : whole).push_back(piece);
    EXPECT_EQ(cut, c.cut) << ::testing::PrintToString(c.content);
    EXPECT_EQ(whole, c.whole) << ::testing::PrintToString(c.content);
  }
}

TEST(TextPiecesEnd, EmptiesThePiece) {
  TextPieces pieces("abc");
  std::string piece = "old";
  ASSERT_TRUE(pieces.Next(10, piece));
  EXPECT_EQ(piece, "abc");
  EXPECT_FALSE(pieces.Next(10, piece));
  EXPECT_EQ(piece, "");
}

}  // namespace
