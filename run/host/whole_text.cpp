/*
 * Reads an opened text source block by block into one growing string until a read returns nothing,
 * then hands over either the complete text or an empty string with an error number.
 */
#include "run/host/whole_text.h"

#include <cerrno>
#include <memory>

bool ReadWholeText(Host& h, const std::string& path, std::string& text, int& error) {
  text.clear();
  error = 0;
  std::unique_ptr<TextSource> file = h.OpenText(path);
  if (!file) {
    error = h.LastError();
    return false;
  }
  constexpr size_t kBlock = 64 * 1024;
  for (;;) {
    // Counted here too, for a host whose reader takes the size it was told.
    if (h.Interrupted() != 0) {
      error = EINTR;
    } else if (static_cast<int64_t>(text.size()) > Host::kMaxTextFile) {
      error = EFBIG;
    }
    if (error != 0) break;
    const size_t had = text.size();
    text.resize(had + kBlock);
    const size_t got = file->Read(text.data() + had, kBlock);
    text.resize(had + got);
    // Nothing read means either the end or a failure; Error() tells which, 0 being the end.
    if (got == 0) {
      error = file->Error();
      break;
    }
  }
  if (error == 0) return true;
  text.clear();
  return false;
}
