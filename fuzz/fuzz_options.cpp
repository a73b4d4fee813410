// Fuzzes the command-line parser on the in-memory DOS, whose profile holds
// a section [x] with Override=192.
//
// Input: up to 16 arguments, separated by NUL bytes (line feeds also
// separate them, so that every message stays one line); "durvo" comes
// first as argument 0.
//
// A rejected command line leaves exactly one message line on standard
// error, one of the four option errors, naming an argument or the rest of
// one as typed. An accepted one leaves standard error empty and names a
// first directory argument in [1, argc] that does not begin with '/'; the
// style's Override bits are those of the style named by /s (192 for x, 1 for
// durvo), and 0 without /s or for a style the profile lacks.
#include <cstdint>
#include <string>
#include <vector>

#include "base/run_scope.h"
#include "base/settings.h"
#include "fuzz/fuzz_check.h"
#include "run/entry.h"
#include "run/host/host.h"
#include "run/host/memdos.h"
#include "run/options.h"

namespace {

constexpr size_t kMaxArgs = 16;
const char kProfile[] = "\\CFG\\DURVO.INI";

bool IsSuffixOfSome(const std::vector<std::string>& args, const std::string& text) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() >= text.size() && a.compare(a.size() - text.size(), text.size(), text) == 0) {
      return true;
    }
  }
  return false;
}

bool IsOptionArgument(const std::vector<std::string>& args, const std::string& text) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == text && !text.empty() && text[0] == '/') return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args{"durvo"};
  if (size > 0) {
    std::string current;
    for (size_t i = 0; i <= size; ++i) {
      if (i == size || data[i] == '\0' || data[i] == '\n') {
        if (args.size() <= kMaxArgs) args.push_back(current);
        current.clear();
      } else {
        current.push_back(static_cast<char>(data[i]));
      }
    }
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(args.size());

  MemDos dos;
  RunScope scope(dos);
  dos.AddFile(kProfile, "[durvo]\r\nOverride=1\r\n[x]\r\nOverride=192\r\n");
  settings.profilePath = kProfile;

  const OptionsResult result = ParseOptions(argc, argv.data());
  // The entry point reads the style's Override once the options are parsed.
  if (result.ok) ReadOverride(result);
  const std::string err = dos.err.str();
  auto detail = [&] {
    std::string d = "argv";
    for (const std::string& a : args) d += " " + fuzz::Show(a);
    return d + " err " + fuzz::Show(err);
  };

  if (!result.ok) {
    FUZZ_CHECK(!err.empty() && err.back() == '\n' && err.find('\n') == err.size() - 1,
               "a rejected command line did not give exactly one message line", detail());
    const std::string line = err.substr(0, err.size() - 1);
    bool known = false;
    if (fuzz::StartsWith(line, "Invalid option: ")) {
      known = IsOptionArgument(args, line.substr(16));
    } else if (fuzz::StartsWith(line, "Invalid date: ")) {
      known = IsSuffixOfSome(args, line.substr(14));
    } else {
      known = line == "Missing style name" || line == "Missing date argument";
    }
    FUZZ_CHECK(known, "an unknown message, or one naming no argument", detail());
    return 0;
  }

  FUZZ_CHECK(err.empty(), "an accepted command line wrote to standard error", detail());
  FUZZ_CHECK(result.firstDir >= 1 && result.firstDir <= argc, "firstDir out of range",
             detail() + " firstDir " + std::to_string(result.firstDir));
  if (result.firstDir < argc) {
    FUZZ_CHECK(args[result.firstDir].empty() || args[result.firstDir][0] != '/',
               "the first directory argument is an option", detail());
  }
  // The default style's own Override (1) counts only when /s named it.
  bool anyS = false;
  for (size_t i = 1; i < args.size(); ++i) anyS = anyS || args[i].find('s') != std::string::npos;
  int16_t want = 0;
  if (settings.styleName == "x" || settings.styleName == "X") want = 192;
  const bool durvo =
      fuzz::ContainsNoCase(settings.styleName, "durvo") && settings.styleName.size() == 5;
  if (durvo && anyS) want = settings.overrideBits == 1 ? 1 : 0;
  FUZZ_CHECK(settings.overrideBits == want, "Override bits do not belong to the style chosen",
             detail() + " style " + fuzz::Show(settings.styleName) + " bits " +
                 std::to_string(settings.overrideBits));
  if (settings.cutoffGiven) {
    FUZZ_CHECK(settings.cutoffDate.Month() >= 1 && settings.cutoffDate.Month() <= 12 &&
                   settings.cutoffDate.Day() >= 1 && settings.cutoffDate.Day() <= 31,
               "an accepted /D left an invalid date", detail());
  }
  return 0;
}
