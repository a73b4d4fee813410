// The error reporter. Report(path) writes, on the host's standard error, an
// empty line, then "<program name>: <path>: <error text>" (name and path
// each left out when absent) and one more empty line, for the error that the
// host's last failed operation left. Message(subject, what) writes the
// program's own one-line messages, "<program name>: <subject>: <what>".
// Neither ends the run. The reporter also keeps whether anything was left
// out of the run and said so (NoteLeftOut), which makes the exit status 2.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

class Perrno {
 public:
  // The program's file name: the text after the last '/' of the invocation
  // path, else after the last '\', else all of it.
  void SetName(const char* invocationPath);
  void Report(const char* path) const;
  // The same for a given error number.
  void Report(const char* path, int error) const;
  void Message(std::string_view subject, std::string_view what) const;
  // "<program name>: <what>".
  void Message(std::string_view what) const;

  void NoteLeftOut() { leftOut_ = true; }
  bool LeftOut() const { return leftOut_; }

 private:
  // Writes "<program name>: " (nothing when no name is set), as every
  // message of the program's own begins.
  void WriteName(std::ostream& err) const;

  std::string name_;
  bool hasName_ = false;
  bool leftOut_ = false;
};

extern Perrno perrno;
