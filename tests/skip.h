// Tests that need a tool or facility a machine may lack (setfattr, Samba's
// Python modules, faketime, a way to drop privileges) skip without it. Where
// DURVO_REQUIRE_TOOLS is set, as CI sets it after installing all of them,
// the lack is a failure instead, so that a broken install cannot hide a test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

// AddressSanitizer reserves more address space than any limit on it
// allows: a test of such limits skips in a sanitized build.
#if defined(__SANITIZE_ADDRESS__)
#define DURVO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DURVO_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef DURVO_ADDRESS_SANITIZER
#define DURVO_ADDRESS_SANITIZER 0
#endif

#define DURVO_SKIP_UNDER_ADDRESS_SANITIZER()                                                \
  do {                                                                                      \
    if (DURVO_ADDRESS_SANITIZER) {                                                          \
      GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit allows"; \
    }                                                                                       \
  } while (0)

#define DURVO_SKIP_WITHOUT(what)                                 \
  do {                                                           \
    if (std::getenv("DURVO_REQUIRE_TOOLS") != nullptr) {         \
      FAIL() << "needed here (DURVO_REQUIRE_TOOLS): " << (what); \
    } else {                                                     \
      GTEST_SKIP() << (what);                                    \
    }                                                            \
  } while (0)
