// The current host: set for a run, and a clear end when there is none.
#include "run/host/host.h"

#include <gtest/gtest.h>

#include "run/host/memdos.h"

namespace {

TEST(HostDeathTest, UsingTheHostWhileNoneIsSetEndsWithAMessage) {
  EXPECT_DEATH(
      {
        SetHost(nullptr);
        host().Separator();
      },
      "no host is set");
}

TEST(HostTest, SetHostMakesItTheCurrentOne) {
  Host* before = CurrentHost();
  MemDos dos;
  SetHost(&dos);
  EXPECT_EQ(&host(), &dos);
  EXPECT_EQ(CurrentHost(), &dos);
  SetHost(before);
}

}  // namespace
