/*
 * Writes error messages to the host's error stream, prefixed with the program's name once SetName
 * has stored one, and flushes after each message.
 */
#include "run/perrno.h"

#include <cstring>
#include <ostream>

#include "run/host/host.h"

Perrno perrno;

void Perrno::SetName(const char* invocationPath) {
  if (invocationPath == nullptr) {
    hasName_ = false;
    name_.clear();
    return;
  }
  const char* sep = std::strrchr(invocationPath, '/');
  // A backslash is looked for only when there is no '/' at all: "bin\durvo.exe" gives "durvo.exe",
  // but "a/b\c" gives "b\c".
  if (sep == nullptr) sep = std::strrchr(invocationPath, '\\');
  name_ = sep != nullptr ? sep + 1 : invocationPath;
  hasName_ = true;
}

void Perrno::WriteName(std::ostream& err) const {
  if (hasName_) err << name_ << ": ";
}

void Perrno::Report(const char* path) const {
  Host& h = host();
  std::ostream& err = h.Err();
  err << '\n';
  WriteName(err);
  if (path != nullptr) err << path << ": ";
  err << h.ErrorText(h.LastError()) << '\n' << '\n';
  err.flush();
}

void Perrno::Message(std::string_view subject, std::string_view what) const {
  std::ostream& err = host().Err();
  WriteName(err);
  err << subject << ": " << what << '\n';
  err.flush();
}
