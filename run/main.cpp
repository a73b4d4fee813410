#include <iostream>
#include <memory>

#include "run/entry.h"
#include "run/host/host.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::unique_ptr<Host> h = NewSystemHost();
  return DurvoMain(*h, argc, argv);
}
