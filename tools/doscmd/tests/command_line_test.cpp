/*
 * Checks the text steps that doscmd takes on a command line before anything is carried out:
 * splitting it into command word, parameters and redirections, telling internal commands from
 * others, filling in "%" names and cutting pipes. Each test hands a table of lines to one function
 * and compares what comes back, with the line as the failure message. The tests share no state and
 * need no order. The expansion test sets an environment variable for its own lookups.
 */
#include "command_line.h"

#include <gtest/gtest.h>

namespace {

using doscmd::CommandLine;
using doscmd::parseCommandLine;

// The fields one parsed line must give. An empty input or output means that none was redirected;
// append tells ">>" from ">". Where a line names two outputs the last one counts: "PROG< IN >A
// >>B" gives B with append true.
struct Case {
  const char* line;
  bool quiet;
  const char* name;
  std::vector<std::string> words;
  const char* input;
  const char* output;
  bool append;
};

TEST(ParseCommandLine, WordsAndRedirections) {
  // In the IF and FOR rows a redirection after the command word stays among the words, as it
  // belongs to the command inside: ">LOG IF A==A ECHO x >NUL" sends output to LOG and keeps ">NUL"
  // as a word.
  const Case cases[] = {
      {"@MD C:\\GAME", true, "MD", {"C:\\GAME"}, "", "", false},
      {"@COPY 1ZANTOR.DAT C:\\GAME\\Z1.EXE >NUL",
       true,
       "COPY",
       {"1ZANTOR.DAT", "C:\\GAME\\Z1.EXE"},
       "",
       "NUL",
       false},
      {"@C:\\GAME\\Z1.EXE C:\\GAME >NUL\r\n",
       true,
       "C:\\GAME\\Z1.EXE",
       {"C:\\GAME"},
       "",
       "NUL",
       false},
      {"ECHO hi>>LOG.TXT", false, "ECHO", {"hi"}, "", "LOG.TXT", true},
      {"PROG <IN.TXT arg > OUT", false, "PROG", {"arg"}, "IN.TXT", "OUT", false},
      {"PROG< IN >A >>B", false, "PROG", {}, "IN", "B", true},
      {"PROG>OUT", false, "PROG", {}, "", "OUT", false},
      {"  @  ECHO   x  y\r", true, "ECHO", {"x", "y"}, "", "", false},
      {"\tDEL\tC:\\X", false, "DEL", {"C:\\X"}, "", "", false},
      // A remark's redirections are made, as DOS makes them.
      {"REM > X < Y", false, "REM", {}, "Y", "X", false},
      {"rem. >X", false, "rem.", {}, "", "X", false},
      // Between double quotes "<" and ">" are text.
      {"ECHO \"a>b\" >OUT", false, "ECHO", {"\"a>b\""}, "", "OUT", false},
      {"FIND \"<x>\"<IN \"", false, "FIND", {"\"<x>\"", "\""}, "IN", "", false},
      {"", false, "", {}, "", "", false},
      {"   ", false, "", {}, "", "", false},
      {"@", true, "", {}, "", "", false},
      {"ECHO \x81\xDB", false, "ECHO", {"\x81\xDB"}, "", "", false},
      {">OUT.TXT ECHO four", false, "ECHO", {"four"}, "", "OUT.TXT", false},
      {"@ < IN >>LOG PROG x", true, "PROG", {"x"}, "IN", "LOG", true},
      {"> X @ ECHO hi", true, "ECHO", {"hi"}, "", "X", false},
      {">LOG IF A==A ECHO x >NUL", false, "IF", {"A==A", "ECHO", "x", ">NUL"}, "", "LOG", false},
      {"IF EXIST X ECHO a >NUL", false, "IF", {"EXIST", "X", "ECHO", "a", ">NUL"}, "", "", false},
      {"FOR %V IN (a) DO ECHO %V>X",
       false,
       "FOR",
       {"%V", "IN", "(a)", "DO", "ECHO", "%V>X"},
       "",
       "",
       false},
  };
  for (const Case& c : cases) {
    const CommandLine command = parseCommandLine(c.line);
    EXPECT_EQ(command.quiet, c.quiet) << c.line;
    EXPECT_EQ(command.name, c.name) << c.line;
    EXPECT_EQ(command.words, c.words) << c.line;
    EXPECT_EQ(command.inputFile, c.input) << c.line;
    EXPECT_EQ(command.outputFile, c.output) << c.line;
    EXPECT_EQ(command.appendOutput, c.append) << c.line;
    EXPECT_FALSE(command.redirectionMissingName) << c.line;
  }
}

// The arguments begin right behind the command word, with their blanks, and leave the redirection
// out; the blank before ">" stays.
TEST(ParseCommandLine, TheRestOfTheLineIsKeptAsTypedForEchoAndTails) {
  EXPECT_EQ(parseCommandLine("ECHO  two  blanks >NUL").arguments, "  two  blanks ");
  EXPECT_EQ(parseCommandLine("Z1.EXE C:\\GAME").arguments, " C:\\GAME");
  EXPECT_TRUE(parseCommandLine("ECHO x >").redirectionMissingName);
  // The ">" ends the search for an input name, so it is not taken as one.
  EXPECT_TRUE(parseCommandLine("PROG < >OUT").redirectionMissingName);
}

TEST(InternalCommandName, FollowsTheCommandWordAsDosReadsIt) {
  struct NameCase {
    const char* word;
    const char* name;
    // What follows the command in the same word; compared when a name is expected.
    const char* rest;
  };
  const NameCase cases[] = {
      {"ECHO", "ECHO", ""},
      {"echo.", "ECHO", "."},
      {"ECHO.hi", "ECHO", ".hi"},
      {"MD\\GAME", "MD", "\\GAME"},
      {"mkdir", "MKDIR", ""},
      {"Copy", "COPY", ""},
      {"ERASE", "ERASE", ""},
      {"REM", "REM", ""},
      {"ECHOX", "", ""},
      {"C:", "", ""},
      {"C:\\GAME\\Z1.EXE", "", ""},
      {"PROG", "", ""},
      {"DEL:", "", ""},
      {"DIR/W", "DIR", "/W"},
      {"PATH=C:\\DOS", "PATH", "=C:\\DOS"},
      {"ECHO,", "ECHO", ","},
      {"rd\\OLD", "RD", "\\OLD"},
      {"ren", "REN", ""},
      {"LOADHIGH", "LOADHIGH", ""},
      {"COMMAND", "", ""},
      {"VOLUME", "", ""},
      {"", "", ""},
  };
  for (const NameCase& c : cases) {
    std::string rest = "unchanged";
    EXPECT_EQ(doscmd::internalCommandName(c.word, &rest), c.name) << c.word;
    if (c.name[0] != '\0') {
      EXPECT_EQ(rest, c.rest) << c.word;
    }
  }
}

TEST(ExpandLine, FillsInParametersAndVariables) {
  setenv("DOSCMD_TEST_PLACE", "C:\\GAME", 1);
  // Entry 0 is what %0 gives. A number beyond the last entry gives nothing, so "[%2]" becomes
  // "[]".
  const std::vector<std::string> parameters = {"T.BAT", "one"};
  struct ExpandCase {
    const char* line;
    bool inBatch;
    const char* expanded;
  };
  const ExpandCase cases[] = {
      {"ECHO %0 %1 [%2] 100%%", true, "ECHO T.BAT one [] 100%"},
      {"COPY X %doscmd_test_place%\\Y", true, "COPY X C:\\GAME\\Y"},
      // A lone "%" is dropped in a batch line, kept where typed.
      {"ECHO %NO_SUCH_VARIABLE%x 50%", true, "ECHO x 50"},
      {"ECHO 50% off", true, "ECHO 50 off"},
      {"ECHO 50% off", false, "ECHO 50% off"},
      {"ECHO %1 %DOSCMD_TEST_PLACE%", false, "ECHO %1 C:\\GAME"},
  };
  for (const ExpandCase& c : cases) {
    // A null pointer stands for a typed line: there "%1" and a lone "%" stay as they are, while
    // variables are still filled in.
    EXPECT_EQ(doscmd::expandLine(c.line, c.inBatch ? &parameters : nullptr), c.expanded) << c.line;
  }
  EXPECT_EQ(doscmd::cutToCommandLine(std::string(130, 'x') + "\r\n"), std::string(127, 'x'));
}

TEST(SplitParameters, BlanksCommasSemicolonsAndEqualsSeparateThem) {
  const std::vector<std::string> expected = {"a", "b", "c", "d", "e"};
  EXPECT_EQ(doscmd::splitParameters(" a,b;c=d\te "), expected);
  // Separators in a row make no empty parameters.
  EXPECT_EQ(doscmd::splitParameters(",,;= "), std::vector<std::string>{});
  EXPECT_EQ(doscmd::splitParameters("C:\\GAME /Q"), (std::vector<std::string>{"C:\\GAME", "/Q"}));
}

TEST(SplitPipeline, CutsAtBarsOutsideQuotes) {
  struct PipeCase {
    const char* line;
    std::vector<std::string> parts;
  };
  // Unlike parameters, empty parts of a pipe are kept: "ECHO x|" gives two parts and an empty line
  // gives one. Blanks beside a bar stay too.
  const PipeCase cases[] = {
      {"ECHO Y|DEL *.*", {"ECHO Y", "DEL *.*"}},
      {"DIR | SORT | MORE", {"DIR ", " SORT ", " MORE"}},
      {"ECHO \"a|b\" | FIND \"|\"", {"ECHO \"a|b\" ", " FIND \"|\""}},
      {"ECHO x|", {"ECHO x", ""}},
      {"ECHO x", {"ECHO x"}},
      {"", {""}},
  };
  for (const PipeCase& c : cases) EXPECT_EQ(doscmd::splitPipeline(c.line), c.parts) << c.line;
}

}  // namespace
