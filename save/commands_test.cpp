// The commands of a cycle on the in-memory DOS: the placeholders, the
// 1,023-character cut, the record of what ran and how it ended, failures
// that the sequence outlives, and the stop signal that it does not.
#include "save/commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/perrno.h"
#include "run/host/ascii.h"
#include "save/style.h"
#include "tests/engine_fixture.h"

namespace {

// 7 March 1995 in the default Temp directory, for list 2.
const PlaceholderValues kValues{{1995, 3, 7}, "c:\\tmp\\", 2};

// The values come from kValues, so the number is 2 and the month and day are padded to two digits.
// The list number is not padded.
TEST(Placeholders, EachStandsForItsValueInAnyCase) {
  struct Case {
    const char* placeholder;
    const char* value;
  } cases[] = {
      {"%year%", "95"},
      {"%month%", "03"},
      {"%day%", "07"},
      {"%number%", "2"},
      {"%list%", "c:\\tmp\\durvo2.txt"},
      {"%name%", "durvo"},
      {"%lists%", "c:\\tmp\\durvo*.txt"},
  };
  for (const Case& c : cases) {
    // The table holds the names in lower case, so the upper-case spelling passes only because the
    // match ignores case.
    for (const std::string& spelt : {std::string(c.placeholder), AsciiUpperCopy(c.placeholder)}) {
      // The brackets check both edges of the replacement: the scan must go on exactly behind the
      // closing '%', neither dropping the '>' nor leaving a part of the name.
      const Expansion expansion = ExpandCommand("<" + spelt + ">", kValues);
      EXPECT_EQ(expansion.text, std::string("<") + c.value + ">") << spelt;
      EXPECT_FALSE(expansion.cut) << spelt;
    }
  }
}

// A '%' that begins no placeholder is copied alone and the scan moves on by one character. In
// "%%year%" the first '%' is copied, the match then succeeds at the second, and the result is
// "%95". A placeholder that matches uses up both its percent signs, so in "%day%%month%" the
// closing one cannot open the next.
TEST(Placeholders, PercentSignsThatBeginNoneStandForThemselves) {
  struct Case {
    const char* command;
    const char* expanded;  // for list 1 of 7 March 1995
  } cases[] = {
      {"%%year%", "%95"},
      {"%date%", "%date%"},
      {"50 % off", "50 % off"},
      {"end%", "end%"},
      {"%", "%"},
      {"%year", "%year"},
      {"%NUMBER%:%Name%:%lists%", "1:durvo:c:\\tmp\\durvo*.txt"},
      {"%list%%list%",
       "c:\\tmp\\durvo1.txt"
       "c:\\tmp\\durvo1.txt"},
      {"%day%%month%%year%", "070395"},
      {"%%%", "%%%"},
  };
  // kValues stands for list 2 and is shared by the tests, so a copy is changed to list 1.
  PlaceholderValues values = kValues;
  values.number = 1;
  for (const Case& c : cases) {
    EXPECT_EQ(ExpandCommand(c.command, values).text, c.expanded) << c.command;
  }
}

// 2000 less 1900 is 100, which becomes 0 and is padded to "00". 2099 gives 199 and then 99, the
// last year for which the result has two digits.
TEST(Placeholders, YearHasTwoDigits) {
  struct Case {
    CalendarDate date;
    const char* expanded;
  } cases[] = {
      {{1995, 3, 7}, "95-03-07"},
      {{2000, 12, 25}, "00-12-25"},
      {{2007, 1, 31}, "07-01-31"},
      {{2099, 10, 1}, "99-10-01"},
  };
  for (const Case& c : cases) {
    PlaceholderValues values = kValues;
    values.today = c.date;
    EXPECT_EQ(ExpandCommand("%year%-%month%-%day%", values).text, c.expanded) << c.date.year;
  }
}

// The names a list file may have, which the leftovers of a killed run are
// recognised by: nothing else of the user's in Temp is taken for one.
TEST(ListFileNames, AreTheBaseDigitsAndTxt) {
  // Leading zeros are accepted, though ListFileName never writes them: list 7 is durvo7.txt.
  for (const char* name : {"durvo1.txt", "durvo12.txt", "durvo007.txt"}) {
    EXPECT_TRUE(IsListFileName(name)) << name;
  }
  // The names fail at different checks. "durvo.txt" has 9 characters, no more than the base (5)
  // and the ending (4) together, so no digit is left. "durvo1.txt.bak" has the wrong ending,
  // "durvo1a.txt" has a letter among the digits, and "DURVO1.TXT" fails because here, unlike for
  // placeholders, case counts.
  for (const char* name : {"durvo.txt", "durvo-notes.txt", "durvo1a.txt", "durvo1.txt.bak",
                           "durvo1.tx", "xdurvo1.txt", "DURVO1.TXT", "durvo.lck", "durvo 1.txt"}) {
    EXPECT_FALSE(IsListFileName(name)) << name;
  }
}

// The limit applies to the expanded text, not to the command as written. 1,021 characters and
// "%day%" are 1,026 as written but expand to exactly 1,023, which is not cut. With 1,022 the
// expansion has 1,024, and only the "0" of "07" is kept.
TEST(Placeholders, ExpansionTellsWhetherItWasCut) {
  std::string lists;
  std::string full;
  // A hundred times "%lists%" is only 700 characters, but each expands to 17, which makes 1,700.
  // The cut then falls inside the 61st path, after its first three characters.
  for (int i = 0; i < 100; ++i) {
    lists += "%lists%";
    full += "c:\\tmp\\durvo*.txt";
  }
  struct Case {
    std::string command;
    std::string expanded;
    bool cut;
  } cases[] = {
      {std::string(1023, 'x'), std::string(1023, 'x'), false},
      {std::string(1024, 'x'), std::string(1023, 'x'), true},
      {std::string(1022, 'x') + "%day%", std::string(1022, 'x') + "0", true},
      {std::string(1021, 'x') + "%day%", std::string(1021, 'x') + "07", false},
      {lists, full.substr(0, 1023), true},
  };
  for (const Case& c : cases) {
    const Expansion expansion = ExpandCommand(c.command, kValues);
    EXPECT_EQ(expansion.text, c.expanded) << c.command.size();
    EXPECT_EQ(expansion.cut, c.cut) << c.command.size();
  }
}

// What became of one command, as a test reads it.
std::string Describe(const CommandRecord& record) {
  // Indexed by the value of CommandKind, so the names must stay in the order of that enum; a kind
  // added there needs its name at the same place here.
  static const char* const kNames[] = {"copy",    "pre",  "predump",  "first", "dump",
                                       "between", "last", "postdump", "post",  "delete"};
  std::string text = kNames[static_cast<int>(record.kind)];
  text += ' ' + std::to_string(record.number);
  // Whether it started is asked first, since only then does the status mean anything: a signal
  // number if the command was killed, else its exit status.
  if (!record.result.started) return text + " not started";
  if (record.result.signaled) return text + " signal " + std::to_string(record.result.status);
  return text + " status " + std::to_string(record.result.status);
}

class CommandsTest : public EngineTest {
 protected:
  // The messages expected below begin with "DURVO.EXE: ", the name without its directory.
  void SetUp() override { perrno.SetName("c:\\tools\\DURVO.EXE"); }

  // A style of the one dump command, with the default Temp directory.
  static Style WithDump(const std::string& dump) {
    // The commands left empty are skipped without a record, and an empty saveList skips the copy.
    // With one list, just the dump and the deletion run.
    Style style;
    style.dump.text = dump;
    // The separator at the end is needed, as the base name is appended directly to this path.
    style.tempPath = "c:\\tmp\\";
    return style;
  }

  // The copy and the dump sequence for `lists` lists, as a cycle runs them.
  bool RunAll(Commands& commands, const Style& style, int64_t lists = 1) {
    // A stop signal during the copy keeps the dumps from starting. A copy that merely fails does
    // not, since CopyLists still answers true.
    return commands.CopyLists(style) && commands.RunDumps(style, lists);
  }
};

TEST_F(CommandsTest, PlaceholdersOfTheSecondList) {
  Commands commands;
  RunAll(commands, WithDump("copy %LIST% a:\\d%Year%%MONTH%%day%.lst"), 2);
  // Two dumps and the deletion, so index 1 is the dump of list 2.
  ASSERT_EQ(dos.commands.size(), 3u);
  EXPECT_EQ(dos.commands[1], "copy c:\\tmp\\durvo2.txt a:\\d950307.lst");
}

TEST_F(CommandsTest, ExpandedTextIsNotScannedAgain) {
  Style style = WithDump("%list%");
  // The path itself contains a placeholder's name. It must come through unchanged in the dump,
  // where "%list%" brings it in, and in the deletion, whose line is never expanded.
  style.tempPath = "c:\\%day%\\";
  Commands commands;
  RunAll(commands, style);
  EXPECT_EQ(dos.commands,
            (std::vector<std::string>{"c:\\%day%\\durvo1.txt", "del c:\\%day%\\durvo*.txt"}));
}

// The date is the one the commands were made with, at the start of the run.
TEST_F(CommandsTest, DatesAreTodayWhenTheRunStarted) {
  Commands commands;
  // Set after the constructor has read the date; if the date were read for each command, the
  // result would be "01-12-31".
  dos.today = {2001, 12, 31};
  RunAll(commands, WithDump("%year%-%month%-%day%"));
  ASSERT_FALSE(dos.commands.empty());
  EXPECT_EQ(dos.commands[0], "95-03-07");
}

// A cut command could mean something else than the whole one: it is not
// run, it is reported with its beginning, and it counts as failed; the
// sequence goes on. So is a command whose profile line lost its end.
TEST_F(CommandsTest, CutCommandsAreNotRun) {
  // 1,010 characters and the 17 that "%lists%" expands to make 1,027, four over the limit.
  const std::string x(1010, 'x');
  struct Case {
    const char* what;
    std::string dump;
    bool lineCut;
  } cases[] = {
      {"cut by its expansion", x + "%lists%", false},
      {"cut in the profile", "rm -rf /home/me/" + x, true},
  };
  for (const Case& c : cases) {
    dos.commands.clear();
    dos.err.str("");
    Style style = WithDump(c.dump);
    style.dump.cut = c.lineCut;
    style.post.text = "post";
    Commands commands;
    EXPECT_TRUE(RunAll(commands, style)) << c.what;
    EXPECT_EQ(dos.commands, (std::vector<std::string>{"post", "del c:\\tmp\\durvo*.txt"}))
        << c.what;
    // The message quotes the first 60 characters of the expansion. They equal those of the dump as
    // written, because the placeholder comes only after 1,010 characters.
    EXPECT_EQ(dos.err.str(), "DURVO.EXE: command longer than 1,023 characters, not run: " +
                                 c.dump.substr(0, 60) + "\n")
        << c.what;
    EXPECT_TRUE(commands.CommandFailed()) << c.what;
    // Three records for two commands run: the cut one is recorded too, which is how CommandFailed
    // and DumpFailed learn of it.
    ASSERT_EQ(commands.Records().size(), 3u) << c.what;
    EXPECT_EQ(Describe(commands.Records()[0]), "dump 1 not started") << c.what;
  }
}

TEST_F(CommandsTest, FailedCommandsAreReportedAndTheSequenceGoesOn) {
  struct Case {
    const char* dump;
    CommandResult result;  // for the dump command only
    std::string message;
  } cases[] = {
      {"save 1", {true, false, 1}, "DURVO.EXE: command failed with exit status 1: save 1\n"},
      {"save 2", {true, true, 9}, "DURVO.EXE: command killed by signal 9: save 2\n"},
      {"save 3", {false, false, 0}, "DURVO.EXE: command could not be started: save 3\n"},
      {"save 4", {true, false, 0}, ""},
  };
  for (const Case& c : cases) {
    dos.commands.clear();
    dos.err.str("");
    // Only the dump gets the result of the case; the other commands succeed, so the message and
    // the failure can come from the dump alone.
    dos.onCommand = [&c](const std::string& command) {
      return command.rfind("save", 0) == 0 ? c.result : CommandResult{true, false, 0};
    };
    Style style = WithDump(c.dump);
    style.post.text = "post";
    Commands commands;
    EXPECT_TRUE(RunAll(commands, style));
    // The list holds each line handed to the host, so "save 3" is in it although it could not be
    // started.
    EXPECT_EQ(dos.commands, (std::vector<std::string>{c.dump, "post", "del c:\\tmp\\durvo*.txt"}));
    EXPECT_EQ(dos.err.str(), c.message);
    EXPECT_EQ(commands.CommandFailed(), !c.message.empty()) << c.dump;
  }
}

TEST_F(CommandsTest, CommandTooLongForDosIsNotStarted) {
  // Far below kMaxCommand, so it is neither cut nor held back by Run; the refusal comes from the
  // host, even though the handler below would report success.
  const std::string longCommand = "echo " + std::string(119, 'x');  // 124 characters
  Style style = WithDump(longCommand);
  style.saveList = "a:\\";
  dos.onCommand = [](const std::string& command) {
    return command.rfind("copy", 0) == 0 ? CommandResult{true, false, 1}
                                         : CommandResult{true, false, 0};
  };
  Commands commands;
  RunAll(commands, style);
  EXPECT_EQ(dos.err.str(),
            "DURVO.EXE: command failed with exit status 1: copy c:\\tmp\\durvo*.txt a:\\\n"
            "DURVO.EXE: command could not be started: " +
                longCommand + "\n");
  EXPECT_TRUE(commands.CommandFailed());
  ASSERT_FALSE(dos.commands.empty());
  EXPECT_EQ(dos.commands.back(), "del c:\\tmp\\durvo*.txt");
}

TEST_F(CommandsTest, RecordSaysWhatRanForWhichListAndHowItEnded) {
  // With three lists, list 1 takes the first dump command, list 3 the last one and list 2 the
  // plain one. The between command is given the number of the list to come, so it runs with 2 and
  // 3 and not after the last list. Commands that belong to no list are recorded with 0.
  Style style = WithDump("dump");
  style.saveList = "a:\\";
  style.pre.text = "pre";
  style.firstDump.text = "first";
  style.betweenDump.text = "between";
  style.lastDump.text = "last";
  style.post.text = "post";
  dos.onCommand = [](const std::string& command) {
    if (command == "dump") return CommandResult{true, false, 3};
    if (command == "between") return CommandResult{true, true, 15};
    if (command == "post") return CommandResult{false, false, 0};
    return CommandResult{true, false, 0};
  };
  Commands commands;
  EXPECT_TRUE(RunAll(commands, style, 3));
  std::vector<std::string> records;
  for (const CommandRecord& record : commands.Records()) records.push_back(Describe(record));
  EXPECT_EQ(records, (std::vector<std::string>{
                         "copy 0 status 0",
                         "pre 0 status 0",
                         "first 1 status 0",
                         "between 2 signal 15",
                         "dump 2 status 3",
                         "between 3 signal 15",
                         "last 3 status 0",
                         "post 0 not started",
                         "delete 0 status 0",
                     }));
  EXPECT_TRUE(commands.CommandFailed());
}

TEST_F(CommandsTest, StopSignalRunsNothingMore) {
  struct Case {
    const char* stoppedIn;
    std::vector<std::string> commands;
  } cases[] = {
      {"copy c:\\tmp\\durvo*.txt a:\\", {"copy c:\\tmp\\durvo*.txt a:\\"}},
      {"pre", {"copy c:\\tmp\\durvo*.txt a:\\", "pre"}},
      {"dump 1", {"copy c:\\tmp\\durvo*.txt a:\\", "pre", "dump 1"}},
      {"between 2", {"copy c:\\tmp\\durvo*.txt a:\\", "pre", "dump 1", "between 2"}},
      {"post", {"copy c:\\tmp\\durvo*.txt a:\\", "pre", "dump 1", "between 2", "dump 2", "post"}},
  };
  Style style = WithDump("dump %number%");
  style.saveList = "a:\\";
  style.pre.text = "pre";
  style.betweenDump.text = "between %number%";
  style.post.text = "post";
  for (const Case& c : cases) {
    dos.commands.clear();
    // Left set, the signal of the case before would end this one after its first command.
    dos.interrupted = 0;
    dos.onCommand = [this, &c](const std::string& command) {
      // The signal arrives while the command runs. RunLine records the command before it looks for
      // a signal, so the interrupted command is the last in the list. When that is "post", the
      // deletion does not run and the lists stay.
      if (command == c.stoppedIn) dos.interrupted = 15;
      return CommandResult{true, false, 0};
    };
    Commands commands;
    EXPECT_FALSE(RunAll(commands, style, 2)) << c.stoppedIn;
    EXPECT_EQ(dos.commands, c.commands) << c.stoppedIn;
    // The interrupted command itself reported success, and a stop signal alone does not count as a
    // failed command.
    EXPECT_FALSE(commands.CommandFailed()) << c.stoppedIn;
  }
}

}  // namespace
