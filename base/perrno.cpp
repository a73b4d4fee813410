/*
 * Writes the program's messages to the host's error stream, begun with the name that SetName
 * stored. The host is looked up on each call, so output follows whichever host is set then. Each
 * message ends with a flush.
 */
#include "base/perrno.h"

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
  if (sep == nullptr) sep = std::strrchr(invocationPath, '\\');
  name_ = sep != nullptr ? sep + 1 : invocationPath;
  hasName_ = true;
}

void Perrno::WriteName(std::ostream& err) const {
  if (hasName_) err << name_ << ": ";
}

void Perrno::Report(const char* path) const {
  // As an argument, the error number is read before the other overload writes anything.
  Report(path, host().LastError());
}

void Perrno::Report(const char* path, int error) const {
  std::ostream& err = host().Err();
  err << '\n';
  WriteName(err);
  if (path != nullptr) err << path << ": ";
  err << host().ErrorText(error) << '\n' << '\n';
  err.flush();
}

void Perrno::Message(std::string_view subject, std::string_view what) const {
  std::ostream& err = host().Err();
  WriteName(err);
  err << subject << ": " << what << '\n';
  err.flush();
}

void Perrno::Message(std::string_view what) const {
  std::ostream& err = host().Err();
  WriteName(err);
  err << what << '\n';
  err.flush();
}
