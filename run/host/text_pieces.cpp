#include "run/host/text_pieces.h"

TextPieces::TextPieces(std::string_view content) : text_(content) {
  size_t ctrlZ = text_.find('\x1a');
  if (ctrlZ != std::string_view::npos) text_ = text_.substr(0, ctrlZ);
}

bool TextPieces::Next(size_t max, std::string& piece) {
  piece.clear();
  bool readAny = false;
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c == '\r') {  // text mode drops it before the reader sees it
      ++pos_;
      continue;
    }
    if (piece.size() >= max) break;
    ++pos_;
    readAny = true;
    if (c == '\n') break;
    piece.push_back(c);
  }
  return readAny;
}
