/*
 * Builds argument vectors for the entry point and the option parser, and reads back text that a
 * run left on its host.
 */
#include "tests/engine_fixture.h"

#include <memory>

#include "run/entry.h"

Argv::Argv(std::vector<std::string> args) : store_(std::move(args)) {
  // The pointers lead into the strings of store_, which must therefore not change after this.
  for (std::string& s : store_) pointers_.push_back(s.data());
  pointers_.push_back(nullptr);
}

int EngineTest::RunMain(std::vector<std::string> args, const std::string& program) {
  args.insert(args.begin(), program);
  Argv argv(std::move(args));
  return DurvoMain(dos, argv.argc(), argv.argv());
}

OptionsResult EngineTest::ParseArgs(std::vector<std::string> args) {
  args.insert(args.begin(), "durvo");
  Argv argv(std::move(args));
  OptionsResult result = ParseOptions(argv.argc(), argv.argv());
  // The override is read only once the options themselves were accepted.
  if (result.ok) ReadOverride(result);
  return result;
}

std::string EngineTest::ErrAfterBanner() const {
  const std::string err = dos.err.str();
  const size_t nl = err.find('\n');
  return nl == std::string::npos ? std::string() : err.substr(nl + 1);
}

bool ReadText(Host& h, const std::string& path, std::string& content) {
  // Emptied before the open, so a failure leaves no old text.
  content.clear();
  std::unique_ptr<TextSource> file = h.OpenText(path);
  if (!file) return false;
  char buffer[4096];
  while (size_t n = file->Read(buffer, sizeof buffer)) content.append(buffer, n);
  return true;
}
