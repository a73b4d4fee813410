// Tests that need a tool or facility a machine may lack (setfattr, Samba's
// Python modules, faketime, a way to drop privileges) skip without it. Where
// DURVO_REQUIRE_TOOLS is set, as CI sets it after installing all of them,
// the lack is a failure instead, so that a broken install cannot hide a test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#define DURVO_SKIP_WITHOUT(what)                                 \
  do {                                                           \
    if (std::getenv("DURVO_REQUIRE_TOOLS") != nullptr) {         \
      FAIL() << "needed here (DURVO_REQUIRE_TOOLS): " << (what); \
    } else {                                                     \
      GTEST_SKIP() << (what);                                    \
    }                                                            \
  } while (0)
