// The tests' own command runner: a plain command line starts without a
// shell in between, and must give what the shell gives for it.
#include <string>

#include <gtest/gtest.h>

#include "common/testenv.h"

namespace {

using testenv::Quote;

struct RunCase {
  const char* name;
  std::string command;
};

class RunLikeTheShell : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunLikeTheShell, SameOutputAndStatus) {
  const std::string& command = GetParam().command;
  std::string direct, shell;
  const int directStatus = testenv::Run(command, &direct);
  // "sh -c <command>" is itself plain: the shell started directly runs the
  // line as it always would.
  const int shellStatus = testenv::Run("sh -c " + Quote(command), &shell);
  EXPECT_EQ(directStatus, shellStatus) << command;
  EXPECT_EQ(direct, shell) << command;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RunLikeTheShell,
    ::testing::Values(RunCase {"quoted_words", "printf '[%s]' " + Quote("it's") + " '' " + Quote("a  b") + " x'y'z"},
                      RunCase {"assignments", "LC_ALL=C.UTF-8 QX='a b' printenv QX LC_ALL"},
                      RunCase {"assignment_after_the_command_is_a_word", "printf '[%s]' A=b"},
                      RunCase {"quoted_name_is_no_assignment", "'QX=1' printenv QX"},
                      RunCase {"errors_joined", "ls /no/such/folder 2>&1"},
                      RunCase {"errors_not_joined", "ls /no/such/folder"},
                      RunCase {"exit_status", "test 3 -gt 4"},
                      RunCase {"missing_program", "no-such-program-q7 x"},
                      RunCase {"pipe_goes_to_the_shell", "printf 'a\\nb\\n' | wc -l"},
                      RunCase {"list_goes_to_the_shell", "false && echo no; echo yes"},
                      RunCase {"expansion_goes_to_the_shell", "echo $((2 + 3)) ~ \"$HOME\""},
                      RunCase {"builtin_goes_to_the_shell", "cd / && pwd"}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

}  // namespace
