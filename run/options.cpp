#include "run/options.h"

#include <cstring>
#include <ostream>

#include "base/settings.h"
#include "run/host/host.h"

namespace {

bool Fail(const char* message, const char* text = "") {
  host().Err() << message << text << '\n' << std::flush;
  return false;
}

// Processes the letters of one option argument; `next` is advanced past a
// value taken from the following argument.
bool OptionArgument(int argc, char** argv, int& next, OptionsResult& result) {
  const char* arg = argv[next++];
  for (const char* p = arg + 1; *p != '\0'; ++p) {
    switch (*p) {
      case 'c':
        settings.showConfig = true;
        break;
      case 'i':
        settings.incremental = true;
        break;
      case 't':
        settings.testMode = true;
        break;
      case 'D':
      case 's': {
        const char* value = p + 1;
        if (*value == '\0') {
          if (next >= argc) return Fail(*p == 's' ? "Missing style name" : "Missing date argument");
          value = argv[next++];
        }
        if (*p == 'D') {
          settings.cutoffGiven = true;
          if (!settings.cutoffDate.Parse(value)) return Fail("Invalid date: ", value);
        } else {
          settings.styleName = value;
          result.styleGiven = true;
        }
        return true;  // the value ends the option argument
      }
      default:
        return Fail("Invalid option: ", arg);
    }
  }
  return true;
}

}  // namespace

OptionsResult ParseOptions(int argc, char** argv) {
  OptionsResult result;
  Host& h = host();
  const bool doubleDash = h.DoubleDashEndsOptions();
  const bool longHelp = h.LongHelpOptions();
  // Started from the desktop with nothing to do: the help, not a save of
  // wherever the window happens to start.
  if (argc <= 1 && h.StartedAlone()) {
    result.ok = true;
    result.firstDir = argc;
    result.request = OptionsResult::Request::kHelp;
    return result;
  }
  int next = 1;
  while (next < argc) {
    if (h.SlashQuestionHelp() && std::strcmp(argv[next], "/?") == 0) {
      result.ok = true;
      result.firstDir = argc;
      result.request = OptionsResult::Request::kHelp;
      return result;
    }
    if (argv[next][0] == '/') {
      if (!OptionArgument(argc, argv, next, result)) return result;
    } else if (longHelp && (std::strcmp(argv[next], "--help") == 0 ||
                            std::strcmp(argv[next], "--version") == 0)) {
      result.ok = true;
      result.firstDir = argc;
      result.request =
          argv[next][2] == 'h' ? OptionsResult::Request::kHelp : OptionsResult::Request::kVersion;
      return result;
    } else if (longHelp && std::strcmp(argv[next], "--explain") == 0) {
      ++next;
      if (next < argc && doubleDash && std::strcmp(argv[next], "--") == 0) ++next;
      if (next >= argc) {
        Fail("Missing path after --explain");
        return result;
      }
      result.ok = true;
      result.firstDir = next;
      result.afterDoubleDash = true;  // every argument after it is a path
      result.request = OptionsResult::Request::kExplain;
      return result;
    } else {
      break;
    }
  }
  if (next < argc && doubleDash && std::strcmp(argv[next], "--") == 0) {
    ++next;
    result.afterDoubleDash = true;
  }
  result.ok = true;
  result.firstDir = next;
  return result;
}

namespace {

// Whether the options would take `arg` as an option argument: '/' and
// letters they know, up to one that takes a value (the rest, or the next
// argument).
bool ReadsAsOptions(const char* arg) {
  if (arg[0] != '/') return false;
  for (const char* p = arg + 1; *p != '\0'; ++p) {
    switch (*p) {
      case 'c':
      case 'i':
      case 't':
        break;
      case 'D':
      case 's':
        return true;
      default:
        return false;
    }
  }
  return true;
}

bool RefuseArgument(const char* arg, const char* why) {
  host().Err() << "Invalid option: " << arg << '\n' << std::flush;
  const char* example =
      host().DoubleDashEndsOptions() ? "durvo /t -- DIRECTORY" : "durvo /t DIRECTORY";
  host().Err() << "durvo: " << why
               << "options begin with '/' and come before the directories: " << example << '\n'
               << std::flush;
  return false;
}

}  // namespace

bool CheckDirectoryArguments(int argc, char** argv, const OptionsResult& options) {
  for (int i = options.firstDir; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] == '\0') return RefuseArgument(arg, "an empty argument names no directory; ");
    if (options.afterDoubleDash) continue;
    const bool optionLike = arg[0] == '-' || (i > options.firstDir && ReadsAsOptions(arg));
    // A directory of such a name is walked all the same.
    if (optionLike && !host().HasEntry(arg)) return RefuseArgument(arg, "");
  }
  return true;
}
