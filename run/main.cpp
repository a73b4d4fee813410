#include <iostream>

#include "run/entry.h"
#include "run/posix_host.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  PosixHost h;
  return DurvoMain(h, argc, argv);
}
