// The command line: help, version, the options and what is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/options.h"
#include "records/driver.h"

using namespace ssmem;
using driver::Action;

namespace {

// Builds a real argv for driver::parseoptions: the program name goes first, each pointer refers to
// a string in the by-value copy args (which lives through the call and gives writable data()), and
// a null pointer ends the array, while argc counts only the strings.
Action parse(std::vector<std::string> args, std::string& message) {
  // Each parse starts from fresh driver records, so a value set by an earlier case cannot carry
  // over into a later one.
  records::reset_driver();
  args.insert(args.begin(), "ssmem");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  message.clear();
  return driver::parseoptions(static_cast<int>(args.size()), argv.data(), message);
}

// Each case gives the arguments, the action wanted and the start of any message; for example "-V
// --help" must give help even though version comes first.
TEST(Options, Table) {
  struct Case {
    std::vector<std::string> args;
    Action want;
    const char* message;  // start of the message of a usage error
  } cases[] = {
      {{}, Action::run, ""},
      {{"--help"}, Action::help, ""},
      {{"-h"}, Action::help, ""},
      {{"--version"}, Action::version, ""},
      {{"-V"}, Action::version, ""},
      {{"-V", "--help"}, Action::help, ""},
      {{"--bogus"}, Action::usage_error, "unknown option --bogus"},
      {{"-x"}, Action::usage_error, "unknown option -x"},
      {{"--threads"}, Action::usage_error, "option --threads wants a value"},
      {{"--threads", "two"}, Action::usage_error, "--threads wants a whole number"},
      {{"--c2-target", "-1"}, Action::usage_error, "--c2-target wants a number >= 0"},
      {{"--c2-target", "0", "--solver", "entropy"}, Action::usage_error,
       "--c2-target: the entropy solver's chi-square target must be above 0"},
      {{"--c2-target", "0"}, Action::run, ""},
      {{"--solver", "fast"}, Action::usage_error, "--solver is classic or entropy"},
      {{"--prior", "p.map"}, Action::usage_error, "--prior needs --solver entropy"},
      {{"--wisdom", ""}, Action::usage_error, "--wisdom wants a file name"},
      {{"--max-memory", "lots"}, Action::usage_error, "--max-memory wants a size such as 800M"},
      {{"--max-memory", "2Q"}, Action::usage_error, "--max-memory wants a size such as 800M"},
      {{"input"}, Action::usage_error, "unexpected argument \"input\""},
  };
  for (const auto& c : cases) {
    std::string message;
    const Action got = parse(c.args, message);
    std::string shown;
    // The arguments joined with spaces, shown with the message when a check fails.
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(got, c.want) << shown << message;
    // rfind(prefix, 0) is 0 only when the message begins with the prefix; the empty prefix of the
    // run, help and version cases matches any message, so those cases check only the action.
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << shown << message;
  }
}

TEST(Options, Values) {
  std::string message;
  ASSERT_EQ(parse({"-j", "2", "--ccp4", "--c2-target", "1.5", "--solver", "entropy", "--prior",
                   "p.map", "--wisdom", "plans.wis"},
                  message),
            Action::run)
      << message;
  // A run action leaves the parsed values in records::options.
  const auto& o = records::options;
  EXPECT_EQ(o.threads, 2);
  EXPECT_TRUE(o.ccp4);
  EXPECT_TRUE(o.c2target_set);
  EXPECT_EQ(o.c2target, 1.5f);
  EXPECT_EQ(o.solver, "entropy");
  EXPECT_EQ(o.prior, "p.map");
  EXPECT_EQ(o.wisdom, "plans.wis");
  // Clears the parsed values so they do not leak into later tests in this process.
  records::reset_driver();
}

TEST(Options, UsageNamesEveryOptionAndTheManual) {
  const std::string u = driver::usage();
  // Position 0 means the usage text begins with this line.
  EXPECT_EQ(u.rfind("usage: ssmem [options] < control-input > listing\n", 0), 0u);
  for (const char* o : {"--help", "--version", "--threads", "--ccp4", "--c2-target", "--solver",
                        "--prior", "--wisdom", "CLCMPPATH", "manual.md"})
    EXPECT_NE(u.find(o), std::string::npos) << o;
}

}  // namespace
