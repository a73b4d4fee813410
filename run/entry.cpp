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
#include "run/walk.h"
#include "save/files.h"

namespace {

constexpr const char* kBanner = "durvo 1.0, backup planner";

// The profile named by DURVO, else durvo.ini beside the program file.
std::string ProfilePath(Host& h, const std::string& program) {
  if (const char* env = h.GetEnv("DURVO")) return env;
  size_t sep = program.rfind('/');
  if (sep == std::string::npos) sep = program.rfind('\\');
  if (sep == std::string::npos) return "./durvo.ini";
  return program.substr(0, sep + 1) + "durvo.ini";
}

}  // namespace

int DurvoMain(Host& h, int argc, char** argv) {
  RunScope scope(h);
  Config rootConfig;
  const std::string program = h.ProgramPath(argc > 0 ? argv[0] : nullptr);
  perrno.SetName(program.c_str());
  h.Err() << kBanner << '\n';
  settings.profilePath = ProfilePath(h, program);

  Files files;
  OptionsResult options = ParseOptions(argc, argv);
  if (!options.ok) return 1;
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
