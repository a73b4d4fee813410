#include "run/entry.h"

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "rules/config.h"
#include "run/host/host.h"
#include "run/options.h"
#include "run/perrno.h"
#include "run/run_scope.h"
#include "run/settings.h"
#include "run/usage.h"
#include "run/walk.h"
#include "save/files.h"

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
std::string ProfilePath(Host& h, const std::string& program) {
  if (const char* env = h.GetEnv("DURVO")) return env;
  const std::string beside = BesideProgram(program);
  for (const std::string& path : h.ProfileCandidates(beside)) {
    if (h.FileExists(path)) return path;
  }
  return beside;
}

}  // namespace

int DurvoMain(Host& h, int argc, char** argv) {
  RunScope scope(h);
  Config rootConfig;
  const std::string program = h.ProgramPath(argc > 0 ? argv[0] : nullptr);
  perrno.SetName(program.c_str());
  h.Err() << ProgramVersion() << ", backup planner" << '\n';
  settings.profilePath = ProfilePath(h, program);

  Files files;
  OptionsResult options = ParseOptions(argc, argv);
  if (!options.ok) return 1;
  if (options.request != OptionsResult::Request::kRun) {
    if (options.request == OptionsResult::Request::kHelp) {
      PrintHelp(h.Out(), settings.profilePath);
    } else {
      PrintVersion(h.Out());
    }
    h.Out().flush();
    return h.Out() ? 0 : 1;
  }
  if (!files.LoadStyle(settings.profilePath, settings.incremental)) return 1;

  std::ostream& out = h.Out();
  if (options.firstDir >= argc) {
    out << "Processing ." << '\n';
    if (!WalkPath(files, rootConfig, nullptr)) return 1;
    out << '\n';
  } else {
    for (int i = options.firstDir; i < argc; ++i) {
      out << "Processing " << argv[i] << '\n';
      std::vector<char> path(argv[i], argv[i] + std::strlen(argv[i]) + 1);
      if (!WalkPath(files, rootConfig, path.data())) return 1;
      out << '\n' << '\n';
    }
  }
  out.flush();
  if (!files.Finish()) return 1;
  return files.CommandFailed() ? 1 : 0;
}
