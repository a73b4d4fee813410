// The base of the engine tests: an in-memory DOS that is the host for the
// length of each test, with fresh run settings and no program name, and the
// argument vectors the tests hand to the entry point and to the options.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/host/memdos.h"
#include "run/options.h"
#include "base/run_scope.h"

// An argument vector as main() receives it: argc texts and a null pointer.
class Argv {
 public:
  explicit Argv(std::vector<std::string> args);
  Argv(const Argv&) = delete;
  Argv& operator=(const Argv&) = delete;
  int argc() const { return static_cast<int>(store_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> store_;
  std::vector<char*> pointers_;
};

// The bytes of a text file as a host's reader hands them out, text rules
// not applied; false when it cannot be opened.
bool ReadText(Host& h, const std::string& path, std::string& content);

class EngineTest : public ::testing::Test {
 protected:
  // The program file the runs are started as, as DOS passes it.
  static constexpr const char* kProgram = "c:\\tools\\durvo.exe";

  // DurvoMain on the DOS, started as `program` with `args` after it.
  int RunMain(std::vector<std::string> args, const std::string& program = kProgram);
  // ParseOptions on `args`, after an argument 0 of "durvo".
  OptionsResult ParseArgs(std::vector<std::string> args);
  // Standard error without its first line, the banner.
  std::string ErrAfterBanner() const;

  MemDos dos;

 private:
  RunScope scope_{dos};
};
