#include "run/host/text_pieces.h"

namespace {
constexpr size_t kBlock = 64 * 1024;
}

TextPieces::TextPieces(std::string_view content) : text_(content) {}

TextPieces::TextPieces(TextSource& source)
    : source_(&source), block_(std::make_unique<char[]>(kBlock)) {}

bool TextPieces::More() {
  if (pos_ < text_.size()) return true;
  if (ended_ || source_ == nullptr) return false;
  const size_t got = source_->Read(block_.get(), kBlock);
  if (got == 0) {
    ended_ = true;
    return false;
  }
  text_ = std::string_view(block_.get(), got);
  pos_ = 0;
  return true;
}

bool TextPieces::Next(size_t max, std::string& piece) {
  piece.clear();
  cut_ = false;
  bool readAny = false;
  while (!ended_ && More()) {
    const char c = text_[pos_];
    if (c == '\x1a') {  // the end of a DOS text file, wherever it stands
      ended_ = true;
      break;
    }
    if (c == '\r') {  // text mode drops it before the reader sees it
      ++pos_;
      continue;
    }
    if (piece.size() >= max) {
      cut_ = c != '\n';
      break;
    }
    ++pos_;
    readAny = true;
    if (c == '\n') break;
    piece.push_back(c);
  }
  return readAny;
}
