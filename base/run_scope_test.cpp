// One run's process-wide state, set and cleared by a RunScope.
#include "base/run_scope.h"

#include <gtest/gtest.h>

#include "base/perrno.h"
#include "base/settings.h"
#include "run/host/host.h"
#include "run/host/memdos.h"

namespace {

TEST(RunScopeTest, StartsFreshAndPutsTheEnclosingHostBack) {
  MemDos outer;
  RunScope outerScope(outer);
  settings.testMode = true;
  settings.styleName = "weekly";
  perrno.SetName("c:\\tools\\durvo.exe");
  {
    MemDos inner;
    RunScope scope(inner);
    EXPECT_EQ(&host(), &inner);
    EXPECT_FALSE(settings.testMode);
    EXPECT_EQ(settings.styleName, "durvo");
    // No program name: the report starts with the path.
    inner.ChangeDir("\\nowhere");
    perrno.Report("X");
    EXPECT_EQ(inner.err.str(), "\nX: Path not found\n\n");
    settings.incremental = true;
  }
  EXPECT_EQ(&host(), &outer);
  EXPECT_FALSE(settings.incremental);  // what the inner run set is gone
}

}  // namespace
