#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "run/entry.h"
#include "run/host/host.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::unique_ptr<Host> h = NewSystemHost();
  std::vector<std::string> args = h->Arguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  return DurvoMain(*h, static_cast<int>(args.size()), pointers.data());
}
