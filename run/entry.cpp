#include "run/entry.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "base/perrno.h"
#include "base/run_scope.h"
#include "base/settings.h"
#include "rules/config.h"
#include "run/explain.h"
#include "run/host/host.h"
#include "run/host/whole_text.h"
#include "run/options.h"
#include "run/usage.h"
#include "run/walk.h"
#include "save/files.h"
#include "save/profile.h"
#include "save/style.h"

namespace {

// durvo.ini in the directory of the program file.
std::string BesideProgram(const std::string& program) {
  size_t sep = program.rfind('/');
  if (sep == std::string::npos) sep = program.rfind('\\');
  if (sep == std::string::npos) return "./durvo.ini";
  return program.substr(0, sep + 1) + "durvo.ini";
}

// The profile named by DURVO, else the first of the host's places that
// holds one, else the one beside the program.
std::string ProfilePath(Host& h, const std::string& program, std::vector<std::string>& places) {
  places.clear();
  if (const char* env = h.GetEnv("DURVO")) return env;
  const std::string beside = BesideProgram(program);
  places = h.ProfileCandidates(beside);
  for (const std::string& path : places) {
    if (h.Exists(path)) return path;
  }
  return beside;
}

// The profile's commands run as the user: a profile another user may have
// written is not used at all (false, said so). One too large to be a
// profile is left out, and the run says so once; why another cannot be
// read is told with the missing dump command it leaves.
bool CheckProfile(Host& h, const std::string& profilePath) {
  const std::string path = ProfileFilePath(profilePath.c_str());
  if (h.OthersMayWrite(path)) {
    perrno.Message(path, "not used: belongs to another user or others may write it");
    return false;
  }
  std::string text;
  int error = 0;
  if (!ReadWholeText(h, path, text, error) && error == EFBIG) {
    perrno.Report(path.c_str(), error);
    perrno.NoteLeftOut();
  }
  return true;
}

// Whether standard output took everything; reported once when it did not.
bool OutputOk(Host& h) {
  h.Out().flush();
  if (h.OutError() == 0) return true;
  perrno.Report("standard output", h.OutError());
  return false;
}

// A decimal number as a 16-bit integer reads it: leading white space, one
// optional sign, digits up to the first non-digit, no digits giving 0; the
// digits are accumulated modulo 2^16.
int16_t ReadInt16(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool minus = false;
  if (*text == '+' || *text == '-') minus = *text++ == '-';
  uint16_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(*text - '0'));
  }
  if (minus) value = static_cast<uint16_t>(0u - value);
  return static_cast<int16_t>(value);
}

// The status of a run that stopped because a signal asked it to.
int Interrupted(Host& h) {
  perrno.Message("interrupted");
  return h.StopStatus();
}

// --explain: the rules, and the archive record the style reads where the
// host keeps one, read only: no style is loaded, no Temp directory made,
// nothing run.
int Explain(Host& h, const RunRules& rules, const std::vector<std::string>& paths) {
  std::string record;
  if (!ReadArchiveRecord(settings.profilePath, settings.styleName, record)) return 1;
  h.UseArchiveRecord(record);
  for (const HostNotice& notice : h.TakeArchiveNotices()) {
    perrno.Message(notice.subject, notice.what);
  }
  const int status = ExplainPaths(rules, paths);
  if (h.Interrupted() != 0) return Interrupted(h);
  return OutputOk(h) ? status : 1;
}

// One save cycle per directory argument, argv[firstDir] on (the current
// directory when there is none); a fatal error ends the run at once, a
// stop signal too (after the cycle's lists are gone): false then, with the
// status the run ends with (1 but for a stop).
bool SaveEachArgument(Host& h, Files& files, const Config& rootConfig, int argc, char** argv,
                      int firstDir, int& status) {
  status = 1;
  std::ostream& out = h.Out();
  const bool none = firstDir >= argc;
  for (int i = firstDir; none ? i == firstDir : i < argc; ++i) {
    out << "Processing " << (none ? "." : argv[i]) << '\n';
    std::vector<char> path;
    if (!none) path.assign(argv[i], argv[i] + std::strlen(argv[i]) + 1);
    const bool ok = WalkPath(files, rootConfig, none ? nullptr : path.data());
    if (h.Interrupted() != 0) {
      status = Interrupted(h);
      return false;
    }
    if (!ok) return false;
    out << (none ? "\n" : "\n\n");
    if (!OutputOk(h)) return false;
  }
  return true;
}

}  // namespace

void ReadOverride(const OptionsResult& options) {
  if (!options.styleGiven) return;
  const std::string bits =
      ProfileString(settings.styleName.c_str(), "Override", "0", 64, settings.profilePath.c_str());
  settings.overrideBits = ReadInt16(bits.c_str());
}

int DurvoMain(Host& h, int argc, char** argv) {
  RunScope scope(h);
  const std::string program = h.ProgramPath(argc > 0 ? argv[0] : nullptr);
  perrno.SetName(program.c_str());
  h.Err() << ProgramVersion() << ", backup planner" << '\n' << std::flush;
  settings.profilePath = ProfilePath(h, program, settings.profilePlaces);

  Files files;
  OptionsResult options = ParseOptions(argc, argv);
  if (!options.ok) return 1;
  const bool run = options.request == OptionsResult::Request::kRun;
  const bool explain = options.request == OptionsResult::Request::kExplain;
  // Only a run takes its arguments for directories; an explanation reports
  // a path it cannot explain, an empty one too, as any other.
  if (run && !CheckDirectoryArguments(argc, argv, options)) return 1;
  // An explanation takes the profile's Override bits as a run would, from
  // a profile a run would use.
  if ((run || explain) && !CheckProfile(h, settings.profilePath)) return 1;
  if (h.Interrupted() != 0) return Interrupted(h);
  ReadOverride(options);
  // Override bit 0x040 is test mode for the whole run.
  if ((settings.overrideBits & kOverrideTestMode) != 0) settings.testMode = true;
  const RunRules rules{static_cast<uint16_t>(settings.overrideBits), settings.cutoffGiven,
                       settings.cutoffDate, h.Separator()};
  if (explain) {
    return Explain(h, rules, std::vector<std::string>(argv + options.firstDir, argv + argc));
  }
  if (!run) {
    if (options.request == OptionsResult::Request::kHelp) {
      PrintHelp(h.Out(), settings.profilePath);
    } else {
      PrintVersion(h.Out());
    }
    return OutputOk(h) ? 0 : 1;
  }
  if (!files.LoadStyle(settings.profilePath, settings.incremental)) {
    return h.Interrupted() != 0 ? Interrupted(h) : 1;
  }
  const Config rootConfig(rules);
  int status = 0;
  if (!SaveEachArgument(h, files, rootConfig, argc, argv, options.firstDir, status)) return status;
  if (!files.Finish()) return 1;
  if (files.CommandFailed()) return 1;
  return perrno.LeftOut() ? 2 : 0;
}
