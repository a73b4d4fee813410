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

// What the value of /D and /s does; false, said so, for one that is wrong.
bool TakeDate(const char* value, OptionsResult& /*result*/) {
  settings.cutoffGiven = true;
  if (!settings.cutoffDate.Parse(value)) return Fail("Invalid date: ", value);
  return true;
}
bool TakeStyle(const char* value, OptionsResult& result) {
  settings.styleName = value;
  result.styleGiven = true;
  return true;
}

// The option letters: each sets a flag of the run, or takes a value (the
// rest of its argument, else the whole next one).
struct OptionLetter {
  char letter;
  bool RunSettings::*flag;                          // null: the letter takes a value
  bool (*take)(const char* value, OptionsResult&);  // what the value does
  const char* missing;                              // the message when no value follows
};
constexpr OptionLetter kOptionLetters[] = {
    {'c', &RunSettings::showConfig, nullptr, nullptr},
    {'D', nullptr, TakeDate, "Missing date argument"},
    {'i', &RunSettings::incremental, nullptr, nullptr},
    {'s', nullptr, TakeStyle, "Missing style name"},
    {'t', &RunSettings::testMode, nullptr, nullptr},
};

const OptionLetter* FindLetter(char letter) {
  for (const OptionLetter& option : kOptionLetters) {
    if (option.letter == letter) return &option;
  }
  return nullptr;
}

// Processes the letters of one option argument; `next` is advanced past a
// value taken from the following argument.
bool OptionArgument(int argc, char** argv, int& next, OptionsResult& result) {
  const char* arg = argv[next++];
  for (const char* p = arg + 1; *p != '\0'; ++p) {
    const OptionLetter* option = FindLetter(*p);
    if (option == nullptr) return Fail("Invalid option: ", arg);
    if (option->flag != nullptr) {
      settings.*option->flag = true;
      continue;
    }
    const char* value = p + 1;
    if (*value == '\0') {
      if (next >= argc) return Fail(option->missing);
      value = argv[next++];
    }
    return option->take(value, result);  // the value ends the option argument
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
    const OptionLetter* option = FindLetter(*p);
    if (option == nullptr) return false;
    if (option->flag == nullptr) return true;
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
