#include "run/host/host.h"

#include <cstdio>
#include <cstdlib>

namespace {
Host* current = nullptr;
}

std::vector<std::string> Host::Arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) args.emplace_back(argv[i]);
  return args;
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
