// The process-wide state of one run: the host that every part asks, the run
// settings and the error reporter's program name. A RunScope sets the host
// and starts the settings and the name afresh; when it ends, the settings
// and the name are cleared again and the host that was set before it (none,
// or an enclosing test's) is back. DurvoMain holds one for the whole run, and
// so does every engine test, so that no run sees what another one left.
#pragma once

class Host;

class RunScope {
 public:
  explicit RunScope(Host& h);
  ~RunScope();
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

 private:
  Host* previous_;
};
