/*
 * Prints the version line and the help text. The help is one long output chain that mixes fixed
 * text with parts that depend on the host and with values looked up beforehand: the profile file,
 * its Temp entry and the style. The style comes from the shared settings, so these must be filled
 * in before the help is printed.
 */
#include "run/usage.h"

#include <ostream>

#include "base/settings.h"
#include "run/host/host.h"
#include "save/profile.h"

const char* ProgramVersion() {
  // The compiler joins the adjacent literals, so DURVO_VERSION must itself be a string literal;
  // the pointer returned stays valid as long as the program runs.
  return "durvo " DURVO_VERSION;
}

void PrintHelp(std::ostream& out, const std::string& profilePath) {
  Host& h = host();
  // The file the profile reader opens, and the Temp value the style loader
  // reads, so that what is shown is what the run would use.
  const std::string profile = ProfileFilePath(profilePath.c_str());
  const std::string defaultTemp = h.DefaultTemp();
  std::string temp = ProfileString(settings.styleName.c_str(), "Temp", defaultTemp.c_str(), 256,
                                   profilePath.c_str());
  // Without this the Temp line of the help would end blank; with '\' as the separator it shows
  // "\".
  if (temp.empty()) temp = h.Separator();  // the files go to the root
  // This flag and the next each steer two places, the usage lines and the option list, so that
  // both agree: a host that answers false gets neither mention.
  const bool doubleDash = h.DoubleDashEndsOptions();
  const bool slashHelp = h.SlashQuestionHelp();
  out << "Usage: durvo [/c] [/D date] [/i] [/s style] [/t] " << (doubleDash ? "[--] " : "")
      << "[directory ...]\n"
         "       durvo [/D date] [/i] [/s style] --explain path ...\n"
         "       durvo "
      << (slashHelp ? "/? | " : "")
      << "--help | --version\n"
         "Saves the files of each directory tree (default: the current directory)\n"
         "that the rules select, through the dump commands of a style of the profile.\n"
         "\n"
         "Options (letters combine after one /, as in /ti):\n"
         "  /c         print each walked directory's rules\n"
         "  /D date    only files dated on or after the date (08/09/26 or 2026-08-09)\n"
         "  /i         incremental: only files whose archive attribute is set\n"
         "  /s style   use the profile's section [style] instead of [durvo]\n"
         "  /t         test mode: list what would be saved in saved.txt, run nothing\n"
      << (doubleDash ? "  --         end of the options: a directory after it may begin with /\n"
                     : "")
      << "  --explain  why each path is saved or not, and by which rule; runs nothing\n"
      << (slashHelp ? "  /?         print this help\n" : "")
      << "  --help     print this help\n"
         "  --version  print the version\n"
         "\n"
         "This run:\n"
         "  profile  "
      << profile << (h.Exists(profile) ? "" : " (not found)")
      << "\n"
         "  style    "
      << settings.styleName
      << "\n"
         "  Temp     "
      << temp
      << "\n"
         "\n"
         "Exit status:\n"
         "  0  all done\n"
         "  1  a fatal error, or a dump command failed\n"
         "  2  finished, but something was left out and reported\n"
         "\n"
         "See durvo(1), durvo.cnf(5) and durvo.ini(5).\n";
  // A window of its own closes with the run: the help stays until read.
  if (h.StartedAlone()) {
    // The flush has to come before WaitForKey, or the prompt could still sit in the stream's
    // buffer while the program waits.
    out << "\nPress a key to close this window.\n" << std::flush;
    h.WaitForKey();
  }
}

void PrintVersion(std::ostream& out) {
  out << ProgramVersion() << '\n';
}
