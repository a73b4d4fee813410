// The command line: option letters and values, their errors, "Override",
// and the profile path.
#include "run/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/settings.h"
#include "tests/engine_fixture.h"

namespace {

// Feeds command lines to the option parser, and to whole runs of the program, over a fake file
// system, then compares the result, the global run settings and the exact error text. The settings
// are shared by successive parses, which set flags but do not clear them. A test that parses
// repeatedly therefore assigns a fresh RunSettings where old values would matter, and puts the
// profile path back where a style's Override is to be read.
class OptionsTest : public EngineTest {
 protected:
  void SetUp() override {
    settings.profilePath = "c:\\durvo.ini";
    dos.AddFile("\\durvo.ini",
                "[durvo]\r\nOverride=4\r\nDump=x\r\n[weekly]\r\nOverride=192\r\nDump=y\r\n"
                "[abc]\r\nOverride=abc\r\n[onex]\r\nOverride=1x\r\n[big]\r\nOverride=65537\r\n"
                "[neg]\r\nOverride= -2\r\n");
  }

  // ParseOptions leaves overrideBits alone, so the fixture's helper must also read the style's
  // Override for the checks on it below to hold.
  OptionsResult Parse(std::vector<std::string> args) { return ParseArgs(std::move(args)); }
};

struct ErrorCase {
  std::vector<std::string> args;
  const char* message;
};

TEST_F(OptionsTest, ErrorsNameTheirCause) {
  // A bad letter is reported with its whole argument: in "/ix" the i is accepted first, yet the
  // message names "/ix". In "/ts" the s ends the argument and nothing follows, so its value is
  // missing.
  const ErrorCase cases[] = {
      {{"/x"}, "Invalid option: /x\n"},
      {{"/ix"}, "Invalid option: /ix\n"},
      {{"/d"}, "Invalid option: /d\n"},
      {{"/T"}, "Invalid option: /T\n"},
      {{"/t", "/cq", "DIR"}, "Invalid option: /cq\n"},
      {{"/s"}, "Missing style name\n"},
      {{"/ts"}, "Missing style name\n"},
      {{"/D"}, "Missing date argument\n"},
      {{"/D", "DIR"}, "Invalid date: DIR\n"},
      {{"/D13/1/95"}, "Invalid date: 13/1/95\n"},
      {{"/D2026-13-01"}, "Invalid date: 2026-13-01\n"},
  };
  for (const ErrorCase& c : cases) {
    // The error text accumulates, and the comparison is with all of it.
    dos.err.str("");
    // A failed parse keeps the flags set before the error, such as incremental from "/ix".
    settings = RunSettings{};
    EXPECT_FALSE(Parse(c.args).ok) << c.message;
    EXPECT_EQ(dos.err.str(), c.message);
  }
}

TEST_F(OptionsTest, LettersCombineAndValuesComeFromTheRestOrTheNextArgument) {
  // The program name is argument 0, so DIR is argument 4. A lone "/" has no letters and passes as
  // an option that does nothing; the "/t" after DIR stays unread, and testMode comes from
  // "/tsweekly".
  OptionsResult r = Parse({"/tsweekly", "/ci", "/", "DIR", "/t"});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.firstDir, 4);
  EXPECT_TRUE(settings.testMode);
  EXPECT_TRUE(settings.showConfig);
  EXPECT_TRUE(settings.incremental);
  EXPECT_EQ(settings.styleName, "weekly");
  EXPECT_EQ(settings.overrideBits, 192);

  settings = RunSettings{};
  settings.profilePath = "c:\\durvo.ini";
  r = Parse({"/s", "/t"});  // the value is taken whatever it begins with
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(settings.styleName, "/t");
  EXPECT_FALSE(settings.testMode);
  // Equal to argc: no directory argument is left.
  EXPECT_EQ(r.firstDir, 3);

  settings = RunSettings{};
  r = Parse({"/D12-31-95x", "/D", "1/2/95", "/s", "a", "/sb"});
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(settings.cutoffGiven);
  // A date packs years since 1980 from bit 9, the month from bit 5 and the day below: 15, 1 and 2
  // here.
  EXPECT_EQ(settings.cutoffDate.Value(), FDate((95 - 80) << 9 | 1 << 5 | 2).Value());
  EXPECT_EQ(settings.styleName, "b");  // the later /s wins

  // The last /D wins; a leading 0 is decimal, and the ISO form is read.
  for (const char* date : {"08/09/26", "2026-08-09"}) {
    settings = RunSettings{};
    r = Parse({"/D1/1/95", "/D", date});
    ASSERT_TRUE(r.ok) << date;
    EXPECT_EQ(settings.cutoffDate.Value(), FDate((2026 - 1980) << 9 | 8 << 5 | 9).Value()) << date;
  }
}

TEST_F(OptionsTest, OverrideIsReadOnlyForANamedStyleAsA16BitNumber) {
  // Reading stops at the first character that is no digit, so "1x" gives 1 and "abc" 0. 65537
  // wraps to 1 in 16 bits, and a style without a section gives 0.
  const std::pair<const char*, int16_t> cases[] = {
      {"weekly", 192}, {"abc", 0}, {"onex", 1}, {"big", 1}, {"neg", -2}, {"none", 0},
  };
  for (const auto& [style, bits] : cases) {
    settings = RunSettings{};
    settings.profilePath = "c:\\durvo.ini";
    ASSERT_TRUE(Parse({std::string("/s") + style}).ok);
    EXPECT_EQ(settings.overrideBits, bits) << style;
  }
  settings = RunSettings{};
  settings.profilePath = "c:\\durvo.ini";
  ASSERT_TRUE(Parse({"/t"}).ok);
  // Reading [durvo] would give 4.
  EXPECT_EQ(settings.overrideBits, 0);  // the default style's Override is not read
}

TEST_F(OptionsTest, OptionsEndAtTheFirstDirectoryArgument) {
  OptionsResult r = Parse({"dir1", "/t"});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.firstDir, 1);
  EXPECT_FALSE(settings.testMode);
  // "--" ends the options only on hosts where absolute paths begin with '/'.
  r = Parse({"/t", "--", "dir"});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.firstDir, 2);
  // So do --help, --version and --explain: on DOS they are directory
  // arguments.
  for (const char* request : {"--help", "--explain"}) {
    r = Parse({"/t", request, "x"});
    ASSERT_TRUE(r.ok);
    // Taken as a request, --explain would give 3 here, the index of its path, and --help would
    // give argc, 4.
    EXPECT_EQ(r.firstDir, 2);
    EXPECT_EQ(r.request, OptionsResult::Request::kRun);
  }
}

class EntryTest : public EngineTest {
 protected:
  int Run(const char* program, std::vector<std::string> args) {
    return RunMain(std::move(args), program);
  }
};

TEST_F(EntryTest, OptionErrorEndsTheRunBeforeAnythingIsLoadedOrWalked) {
  dos.AddDir("\\tmp");
  EXPECT_EQ(Run("c:\\tools\\durvo.exe", {"/t", "/x", "DIR"}), 1);
  EXPECT_EQ(dos.out.str(), "");
  std::string err = dos.err.str();
  // Drops the first line of the error output and compares all the rest.
  EXPECT_EQ(err.substr(err.find('\n') + 1), "Invalid option: /x\n");
}

TEST_F(EntryTest, ProfileComesFromDurvoOrBesideTheProgram) {
  dos.AddDir("\\tmp");
  dos.AddFile("\\tools\\durvo.ini", "[durvo]\r\nDump=beside %name%\r\n");
  dos.AddFile("\\cfg\\my.ini", "[durvo]\r\nDump=named\r\n");
  dos.AddFile("\\windows\\my.ini", "[durvo]\r\nDump=bare\r\n");

  EXPECT_EQ(Run("c:\\tools\\durvo.exe", {}), 0);
  ASSERT_FALSE(dos.commands.empty()) << dos.err.str();
  EXPECT_EQ(dos.commands.front(), "beside durvo");

  const std::pair<const char*, const char*> cases[] = {{"c:\\cfg\\my.ini", "named"},
                                                       {"my.ini", "bare"}};
  for (const auto& [env, command] : cases) {
    // Otherwise front() would still be the command of an earlier run.
    dos.commands.clear();
    dos.env["DURVO"] = env;
    EXPECT_EQ(Run("c:\\tools\\durvo.exe", {}), 0);
    ASSERT_FALSE(dos.commands.empty()) << env << ": " << dos.err.str();
    EXPECT_EQ(dos.commands.front(), command) << env;
  }
}

TEST_F(EntryTest, MissingStyleEndsTheRunWithItsName) {
  dos.AddFile("\\tools\\durvo.ini", "[durvo]\r\nDump=x\r\n");
  EXPECT_EQ(Run("c:\\tools\\durvo.exe", {"/snightly"}), 1);
  std::string err = dos.err.str();
  EXPECT_EQ(err.substr(err.find('\n') + 1),
            "durvo.exe: c:\\tools\\durvo.ini: no style [nightly]; its styles: durvo\n"
            "Error: no dump command for style \"nightly\"\n");
  EXPECT_EQ(dos.out.str(), "");
}

}  // namespace
