/*
 * Checks SpawnRunner and SpawnDetached against real system programs. Arguments reach the program
 * unparsed and the exit code comes back with the output, while a missing program, an empty
 * argument vector or a run cut off at its time-out give -1 or false.
 */
#include "sysint/process.h"

#include <gtest/gtest.h>

#include <chrono>

namespace sg::sysint {
namespace {

TEST(SpawnRunner, RunsWithAnArgumentVectorAndCapturesOutput) {
  SpawnRunner runner;
  // One argument holding shell syntax stays one argument: nothing is interpreted.
  CommandResult r = runner.Run({"echo", "a;b $(id) |c"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, "a;b $(id) |c\n");
  EXPECT_EQ(runner.Run({"false"}).exit_code, 1);
  EXPECT_EQ(runner.Run({"/no/such/program"}).exit_code, -1);
  EXPECT_EQ(runner.Run({}).exit_code, -1);
}

TEST(SpawnRunner, AProgramThatHangsIsKilledAtItsTimeOut) {
  SpawnRunner runner(1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(runner.Run({"sleep", "60"}).exit_code, -1);
  // The 30-second bound leaves room for a slow machine and still shows that the 60-second sleep
  // was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(SpawnDetached, StartsWithoutWaitingAndReportsAMissingProgram) {
  EXPECT_TRUE(SpawnDetached({"true"}));
  EXPECT_FALSE(SpawnDetached({"/no/such/program"}));
  EXPECT_FALSE(SpawnDetached({}));
}

}  // namespace
}  // namespace sg::sysint
