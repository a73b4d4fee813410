// The real program's --help and --version, and where it finds its profile
// when DURVO is not set: the user's configuration directory, then beside
// the program file (a copy of the binary in the scratch directory, so that
// the build's own durvo.ini stays out of it).
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/program.h"

namespace program_test {
namespace {

using Names = std::vector<std::string>;

class ProgramHelp : public ProgramTest {
 protected:
  // The value of a "  name  value" line of the help's "This run:" block.
  static std::string Shown(const std::string& help, const std::string& name) {
    for (const std::string& line : Lines(help)) {
      const std::string head = "  " + name + " ";
      if (line.rfind(head, 0) == 0) {
        std::string::size_type value = line.find_first_not_of(' ', head.size());
        return value == std::string::npos ? std::string() : line.substr(value);
      }
    }
    return "(no " + name + " line)";
  }

  // Nothing of a run happened: no command, no file in Temp.
  void ExpectNothingRan() {
    EXPECT_FALSE(Exists(root_ + "/ran"));
    EXPECT_EQ(Lines(RunTool({"ls", "-A", temp_}).out), Names{});
  }
};

// --help and --version stand where an option may stand, print to standard
// output after the banner on standard error, and end the run with status 0
// before anything is walked or run; the options before them count, so the
// help names the chosen style's Temp directory.
TEST_F(ProgramHelp, HelpAndVersionEndTheRun) {
  Profile(
      "[durvo]\nTemp=@TEMP@\nPre=touch @ROOT@/ran\nDump=touch @ROOT@/ran\n"
      "[other]\nTemp=@ROOT@/other temp\nDump=true\n");
  File("a/x.txt");
  struct Case {
    std::vector<std::string> args;
    bool help;
    std::string style;
    std::string temp;
  };
  const std::vector<Case> cases = {
      {{"--help"}, true, "durvo", temp_},
      {{"/t", "--help", "a"}, true, "durvo", temp_},
      {{"/sother", "--help"}, true, "other", root_ + "/other temp"},
      {{"/s", "other", "/t", "--help", "/x"}, true, "other", root_ + "/other temp"},
      {{"--version"}, false, "", ""},
      {{"/ti", "--version", "a", "b"}, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(CommandLine(c.args));
    Outcome o = Run(c.args);
    ASSERT_TRUE(o.exited) << Describe(o);
    EXPECT_EQ(o.status, 0) << o.err;
    const Names err = Lines(o.err);
    ASSERT_EQ(err.size(), 1u) << o.err;
    EXPECT_EQ(err[0], "durvo 1.0, backup planner");
    if (c.help) {
      EXPECT_EQ(o.out.rfind("Usage: durvo [/c] [/D date] [/i] [/s style] [/t] [--] [directory", 0),
                0u)
          << o.out;
      EXPECT_EQ(Shown(o.out, "profile"), profilePath_);
      EXPECT_EQ(Shown(o.out, "style"), c.style);
      EXPECT_EQ(Shown(o.out, "Temp"), c.temp);
      for (const char* status : {"  0  all done", "  1  a fatal error, or a dump command failed",
                                 "  2  finished, but something was left out and reported"}) {
        EXPECT_NE(o.out.find(std::string(status) + "\n"), std::string::npos) << status;
      }
      EXPECT_NE(o.out.find("durvo(1)"), std::string::npos);
    } else {
      EXPECT_EQ(o.out, "durvo 1.0\n");
    }
    ExpectNothingRan();
  }
}

// Where --help is no option: after "--", after a directory argument, as the
// value of /s, or with more letters. An option error before it still wins.
TEST_F(ProgramHelp, HelpWhereNoOptionStands) {
  Profile("[durvo]\nTemp=@TEMP@\nDump=true\n[--help]\nTemp=@TEMP@\nDump=true\n");
  Dir("a");
  Dir("--help");
  Dir("--helpx");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // the first line
  };
  const std::vector<Case> cases = {
      {{"/t", "--", "--help"}, 0, "Processing --help"},
      {{"/t", "a", "--help"}, 0, "Processing a"},
      {{"/t", "--helpx"}, 0, "Processing --helpx"},
      {{"/t", "/s", "--help"}, 0, "Processing ."},
      {{"/x", "--help"}, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(CommandLine(c.args));
    Outcome o = Run(c.args);
    ASSERT_TRUE(o.exited) << Describe(o);
    EXPECT_EQ(o.status, c.status) << o.err;
    const Names out = Lines(o.out);
    EXPECT_EQ(out.empty() ? std::string() : out[0], c.out) << o.out;
    EXPECT_EQ(o.out.find("Usage:"), std::string::npos) << o.out;
  }
  Outcome second = Run({"/t", "a", "--help"});
  EXPECT_NE(second.out.find("Processing --help\n"), std::string::npos) << second.out;
}

// Without DURVO the profile is the first that is a file of
// $XDG_CONFIG_HOME/durvo/durvo.ini (default ~/.config/durvo/durvo.ini) and
// durvo.ini beside the program, and the one beside the program when none
// is. The run really reads it: the help shows its style's Temp.
TEST_F(ProgramHelp, ProfileLookupWithoutDurvo) {
  const std::string bin = root_ + "/bin";
  const std::string program = bin + "/durvo";
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  ASSERT_EQ(RunTool({"cp", DURVO_BINARY, program}).status, 0);
  const std::string home = root_ + "/home";
  const std::string xdg = root_ + "/xdg";
  const std::string homeProfile = home + "/.config/durvo/durvo.ini";
  const std::string xdgProfile = xdg + "/durvo/durvo.ini";
  const std::string beside = bin + "/durvo.ini";
  ASSERT_EQ(RunTool({"mkdir", "-p", home + "/.config/durvo", xdg + "/durvo"}).status, 0);
  auto place = [](const std::string& path, const std::string& temp) {
    WriteAbs(path, "[durvo]\nTemp=" + temp + "\nDump=true\n");
  };

  struct Case {
    std::string what;
    std::vector<std::string> env;
    std::vector<std::pair<std::string, std::string>> files;  // path, its Temp
    std::string profile;
    std::string temp;  // the default Temp when empty
  };
  const std::vector<Case> cases = {
      {"XDG_CONFIG_HOME first",
       {"HOME=" + home, "XDG_CONFIG_HOME=" + xdg},
       {{xdgProfile, "/x"}, {homeProfile, "/h"}, {beside, "/b"}},
       xdgProfile,
       "/x"},
      {"~/.config without XDG_CONFIG_HOME",
       {"HOME=" + home},
       {{homeProfile, "/h"}, {beside, "/b"}},
       homeProfile,
       "/h"},
      {"an empty or relative XDG_CONFIG_HOME counts as unset",
       {"HOME=" + home + "/", "XDG_CONFIG_HOME=xdg"},
       {{homeProfile, "/h"}, {beside, "/b"}},
       homeProfile,
       "/h"},
      {"XDG_CONFIG_HOME replaces ~/.config: beside the program next",
       {"HOME=" + home, "XDG_CONFIG_HOME=" + xdg},
       {{homeProfile, "/h"}, {beside, "/b"}},
       beside,
       "/b"},
      {"none: beside the program", {"HOME=" + home, "XDG_CONFIG_HOME=" + xdg}, {}, beside, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& path : {xdgProfile, homeProfile, beside}) unlink(path.c_str());
    for (const auto& [path, temp] : c.files) place(path, temp);
    Launch launch;
    launch.program = program;
    launch.profile = false;
    launch.env = c.env;
    launch.args = {"--help"};
    Outcome o = Run(launch);
    ASSERT_TRUE(o.exited) << Describe(o);
    EXPECT_EQ(o.status, 0) << o.err;
    if (c.files.empty()) {
      EXPECT_EQ(Shown(o.out, "profile"), c.profile + " (not found)");
    } else {
      EXPECT_EQ(Shown(o.out, "profile"), c.profile);
      EXPECT_EQ(Shown(o.out, "Temp"), c.temp);
    }
  }

  // DURVO still comes first, used as it is.
  place(xdgProfile, "/x");
  Launch named;
  named.program = program;
  named.env = {"HOME=" + home, "XDG_CONFIG_HOME=" + xdg};
  named.args = {"--help"};
  Outcome o = Run(named);
  EXPECT_EQ(Shown(o.out, "profile"), profilePath_);
}

// Four causes of one error, each told on a line of its own above it: no
// profile where it was looked for, a bare DURVO name (looked for in /etc),
// a misspelt style, and /i with a style that has only "Dump".
TEST_F(ProgramHelp, NoDumpCommandSaysWhy) {
  const std::string bin = root_ + "/bin";
  const std::string program = bin + "/durvo";
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  ASSERT_EQ(RunTool({"cp", DURVO_BINARY, program}).status, 0);
  const std::string home = root_ + "/home";
  Profile("[durvo]\nTemp=@TEMP@\nDump=true\n[tar]\nDump=true\n");
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::vector<std::string> env;  // DURVO unless `durvo` is false
    bool durvo;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"no profile anywhere",
       {},
       {"HOME=" + home, "XDG_CONFIG_HOME="},
       false,
       "durvo: no profile found; looked for " + home + "/.config/durvo/durvo.ini, " + bin +
           "/durvo.ini, "},
      {"a bare DURVO name",
       {},
       {"DURVO=no-such-profile.ini"},
       false,
       "durvo: /etc/no-such-profile.ini: No such file or directory (a profile named without a "
       "directory is looked for in /etc/)"},
      {"a misspelt style",
       {"/starr"},
       {},
       true,
       "durvo: " + profilePath_ + ": no style [tarr]; its styles: durvo, tar"},
      {"/i without IncrementalDump",
       {"/i"},
       {},
       true,
       "durvo: style \"durvo\" has \"Dump\" but no \"IncrementalDump\", which /i runs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Launch launch;
    launch.program = program;
    launch.profile = c.durvo;
    launch.env = c.env;
    launch.args = c.args;
    Outcome o = Run(launch);
    ASSERT_TRUE(o.exited) << Describe(o);
    EXPECT_EQ(o.status, 1);
    const std::vector<std::string> err = Lines(AfterBanner(o.err));
    ASSERT_EQ(err.size(), 2u) << o.err;
    EXPECT_EQ(err[0].rfind(c.cause, 0), 0u) << err[0];
    EXPECT_EQ(err[1].rfind("Error: no dump command for style \"", 0), 0u) << err[1];
  }
}

}  // namespace
}  // namespace program_test
