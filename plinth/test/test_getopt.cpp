/*
 * Drives the command-line parser over complete argument vectors and checks, call by call, the
 * returned character, the option's argument and the index left behind. A table of scenarios gives
 * each one a fresh parser while standard error is captured. The shorter tests check the reported
 * option character and that a new parser never goes on from where an earlier one stopped.
 */
#include <plinth/GetOpt.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{
  // A colon after a letter marks an option that takes an argument: f, l, o and p do, a and d do
  // not.
  const char* const kManagerOptions = "af:l:o:p:d";

  // An argument vector that outlives the parser using it.
  struct Args
  {
    // The pointers are taken once the words sit in their final place in `text`. A copy of an Args
    // would still point into the strings of the original, so pass it by reference.
    explicit Args(std::vector<std::string> words) : text(std::move(words))
    {
      for (std::string& word : text)
        {
          argv.push_back(word.data());
        }
      // Ends the vector with a null pointer as main() gets it; argc() does not count it.
      argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(text.size()); }
    std::vector<std::string> text;
    std::vector<char*> argv;
  };

  struct Step
  {
    int result;
    const char* optarg; // expected argument, or null
    int optind;         // expected index afterwards
  };

  struct Scenario
  {
    const char* name;
    std::vector<std::string> args;
    const char* options;
    int opterr;
    std::vector<Step> steps;
    std::string messages; // expected on standard error
  };
}

TEST(GetOpt, ParsesTheManagersCommandLines)
{
  // The index moves on only when a word is used up: "-ad" returns 'a' with index 1, then 'd' with
  // index 2. An option string that begins with a colon silences messages and turns a missing
  // argument into ':' instead of '?'. Messages name the program by the last part of its path.
  const std::vector<Scenario> scenarios = {
    {"non-options are passed over",
     {"prog", "x", "-a", "y", "-f", "file"},
     kManagerOptions,
     1,
     {{'a', nullptr, 3}, {'f', "file", 6}, {-1, nullptr, 6}},
     ""},
    {"grouped options and attached argument",
     {"prog", "-ad", "-fvalue"},
     kManagerOptions,
     1,
     {{'a', nullptr, 1}, {'d', nullptr, 2}, {'f', "value", 3}, {-1, nullptr, 3}},
     ""},
    {"every manager option",
     {"prog", "-o", "a.b:c", "-p", "2810", "-l", "x", "-d", "-f", "rtc.conf"},
     kManagerOptions,
     1,
     {{'o', "a.b:c", 3},
      {'p', "2810", 5},
      {'l', "x", 7},
      {'d', nullptr, 8},
      {'f', "rtc.conf", 10},
      {-1, nullptr, 10}},
     ""},
    {"missing argument",
     {"/usr/local/bin/prog", "-f"},
     kManagerOptions,
     1,
     {{'?', nullptr, 2}, {-1, nullptr, 2}},
     "prog: option requires an argument -- f\n"},
    {"missing argument, quiet option string",
     {"prog", "-f"},
     ":af:l:o:p:d",
     1,
     {{':', nullptr, 2}},
     ""},
    {"illegal option",
     {"prog", "-z", "-a"},
     kManagerOptions,
     1,
     {{'?', nullptr, 2}, {'a', nullptr, 3}, {-1, nullptr, 3}},
     "prog: illegal option -- z\n"},
    {"illegal option inside a group",
     {"prog", "-azd"},
     kManagerOptions,
     1,
     {{'a', nullptr, 1}, {'?', nullptr, 1}, {'d', nullptr, 2}},
     "prog: illegal option -- z\n"},
    {"illegal option, messages off", {"prog", "-z"}, kManagerOptions, 0, {{'?', nullptr, 2}}, ""},
    {"illegal option, quiet option string",
     {"prog", "-z", "-:"},
     ":af",
     1,
     {{'?', nullptr, 2}, {'?', nullptr, 3}},
     ""},
    {"double dash ends and is consumed",
     {"prog", "--", "-a"},
     kManagerOptions,
     1,
     {{-1, nullptr, 2}},
     ""},
    {"lone dash ends and is not consumed",
     {"prog", "-", "-a"},
     kManagerOptions,
     1,
     {{-1, nullptr, 1}, {-1, nullptr, 1}},
     ""},
    {"no arguments", {"prog"}, kManagerOptions, 1, {{-1, nullptr, 1}}, ""},
  };
  for (const Scenario& s : scenarios)
    {
      SCOPED_TRACE(s.name);
      Args args(s.args);
      plinth::GetOpt parser(args.argc(), args.argv.data(), s.options, 0);
      // Must be set before the first call, since the parser prints its messages while it parses.
      parser.opterr = s.opterr;
      testing::internal::CaptureStderr();
      for (const Step& step : s.steps)
        {
          EXPECT_EQ(parser(), step.result);
          if (step.optarg != nullptr)
            {
              ASSERT_NE(parser.optarg, nullptr);
              EXPECT_STREQ(parser.optarg, step.optarg);
            }
          else if (step.result != '?' && step.result != ':' && step.result != -1)
            {
              EXPECT_EQ(parser.optarg, nullptr);
            }
          EXPECT_EQ(parser.optind, step.optind);
        }
      EXPECT_EQ(testing::internal::GetCapturedStderr(), s.messages);
    }
}

TEST(GetOpt, ReportsTheOptionCharacterSeen)
{
  Args args({"prog", "-z"});
  plinth::GetOpt parser(args.argc(), args.argv.data(), kManagerOptions, 0);
  // Keeps the message for 'z' out of the test's output.
  parser.opterr = 0;
  EXPECT_EQ(parser(), '?');
  EXPECT_EQ(parser.optopt, 'z');
}

TEST(GetOpt, ANewParserStartsAtTheFirstArgument)
{
  Args first({"prog", "-a", "-d"});
  {
    plinth::GetOpt parser(first.argc(), first.argv.data(), kManagerOptions, 0);
    // Runs to the end of the options, where -1 stops the loop.
    while (parser() > 0)
      {
      }
  }
  {
    plinth::GetOpt again(first.argc(), first.argv.data(), kManagerOptions, 0);
    EXPECT_EQ(again(), 'a');
  }

  // A parser left inside a group: the next parser, on another vector, does
  // not go on from there.
  {
    // Parsing stops after 'a' with 'd' still pending in the same word. The parser is declared
    // after its vector, so it is destroyed first and its pointers stay valid throughout its life.
    auto abandoned = std::make_unique<Args>(std::vector<std::string>{"prog", "-ad"});
    plinth::GetOpt parser(abandoned->argc(), abandoned->argv.data(), kManagerOptions, 0);
    EXPECT_EQ(parser(), 'a');
  }
  Args other({"prog", "-f", "x"});
  plinth::GetOpt parser(other.argc(), other.argv.data(), kManagerOptions, 0);
  // State left over from the abandoned group would show up here as 'd'.
  EXPECT_EQ(parser(), 'f');
  EXPECT_STREQ(parser.optarg, "x");
  EXPECT_EQ(parser(), -1);
}
