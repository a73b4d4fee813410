#include "run/host/text_pieces.h"

TextPieces::TextPieces(std::string_view content) : text_(content) {}

bool TextPieces::Next(size_t max, std::string& piece) {
  piece.clear();
  cut_ = false;
  bool readAny = false;
  while (!ended_ && pos_ < text_.size()) {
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
