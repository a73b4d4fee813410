// The spill of hosts whose file systems keep the archive attribute: lines
// written and read back, and lines that are no file line.
#include "run/host/path_spill.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Gives at most `piece` bytes per read, so that lines break at chosen places, and 0 once the text
// is used up, which ends the reading.
class StringSource : public TextSource {
 public:
  StringSource(std::string text, size_t piece) : text_(std::move(text)), piece_(piece) {}
  size_t Read(char* buffer, size_t size) override {
    const size_t n = text_.copy(buffer, std::min(size, piece_), at_);
    at_ += n;
    return n;
  }

 private:
  std::string text_;
  size_t piece_;
  size_t at_ = 0;
};

TEST(PathSpill, LinesReadBackAsWrittenWhateverTheReadsGive) {
  PathSpill spill("C:\\data", "\r\n");
  std::string bytes;
  DirEntry a;
  a.name = "a b.txt";
  a.size = 12;
  // A value beyond 32 bits here and a negative one below: both must survive the way through text.
  a.stamp.modified = 133000000000000000;
  DirEntry b;
  b.name = "c.doc";
  b.size = 0;
  b.stamp.modified = -5;
  spill.Append("", a, bytes);
  spill.Append("sub\\deeper\\", b, bytes);
  EXPECT_EQ(bytes, "C:\\data\r\n12 133000000000000000 a b.txt\r\n0 -5 sub\\deeper\\c.doc\r\n");
  // With one byte per read, CR and LF arrive in separate reads; with 1000, everything comes at
  // once.
  for (size_t piece : {1, 3, 1000}) {
    StringSource source(bytes, piece);
    PathSpillLines lines(source);
    std::vector<std::string> read;
    std::string line;
    while (lines.Next(line)) read.push_back(line);
    ASSERT_EQ(read.size(), 3u) << piece;
    EXPECT_EQ(read[0], "C:\\data");
    PathSpillLine file;
    ASSERT_TRUE(ParsePathSpillLine(read[2], file));
    EXPECT_EQ(file.size, 0);
    EXPECT_EQ(file.modified, -5);
    EXPECT_EQ(file.path, "sub\\deeper\\c.doc");
  }
}

TEST(PathSpill, ALineThatIsNoFileLineIsRefused) {
  PathSpillLine file;
  // Among these, "12 34 " has an empty path, the twenty nines overflow 64 bits, and the double
  // blank leaves the second number empty.
  for (const char* line : {"", "12", "12 34", "12 34 ", "x 34 a.txt", "12 3.4 a.txt",
                           "99999999999999999999 1 a.txt", "12  34 a.txt"}) {
    EXPECT_FALSE(ParsePathSpillLine(line, file)) << '"' << line << '"';
  }
  // Only the first two blanks separate fields; later ones belong to the path.
  ASSERT_TRUE(ParsePathSpillLine("1 2  lead.txt", file));
  EXPECT_EQ(file.path, " lead.txt");
}

}  // namespace
