#include "run/host/host.h"

#include <cstdio>
#include <cstdlib>

namespace {
Host* current = nullptr;
}

Host& host() {
  if (current == nullptr) {
    // A call outside a run would otherwise dereference null in a release
    // build; say where the fault is instead.
    std::fputs("durvo: internal error: no host is set\n", stderr);
    std::abort();
  }
  return *current;
}

void SetHost(Host* h) {
  current = h;
}

Host* CurrentHost() {
  return current;
}
