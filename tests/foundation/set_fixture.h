#pragma once
// Cases on set texts and set files: the clock at a fixed moment in UTC and
// no set or error left from an earlier case.

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "foundation/BackupItem.h"
#include "foundation/ErrorIn.h"
#include "platform/Clock.h"

namespace settest {

class SetCase : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    ResetErrorState();
    platform::SetNow({2026, 12, 9, 10, 0, 0});
  }
};

}  // namespace settest
