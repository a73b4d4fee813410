/*
 * Holds one unowned host pointer; SetHost must run before host().
 */
#include "run/host.h"

#include <cassert>

namespace {
Host* current = nullptr;
}

Host& host() {
  assert(current != nullptr);
  return *current;
}

void SetHost(Host* h) {
  current = h;
}
