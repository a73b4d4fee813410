/*
 * Installs a run's host over fresh globals, noting the previous host first so the destructor can
 * restore it.
 */
#include "base/run_scope.h"

#include "base/perrno.h"
#include "base/settings.h"
#include "run/host/host.h"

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
