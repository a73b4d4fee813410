/*
 * Installs a host with default settings and error state for one run, then restores the earlier
 * host.
 */
#include "run/run_scope.h"

#include "run/host/host.h"
#include "run/perrno.h"
#include "run/settings.h"

RunScope::RunScope(Host& h) : previous_(CurrentHost()) {
  SetHost(&h);
  settings = RunSettings{};
  perrno = Perrno{};
}

RunScope::~RunScope() {
  settings = RunSettings{};
  perrno = Perrno{};
  SetHost(previous_);
}
