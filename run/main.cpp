#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "run/entry.h"
#include "run/host/host.h"

int main(int argc, char** argv) {
  // Nothing is thrown on purpose; what the library throws when memory runs
  // out ends the run with a message and status 1, not with an abort.
  try {
    std::unique_ptr<Host> h = NewSystemHost();
    std::vector<std::string> args = h->Arguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& arg : args) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    return DurvoMain(*h, static_cast<int>(args.size()), pointers.data());
  } catch (const std::bad_alloc&) {
    std::fputs("durvo: out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "durvo: %s\n", e.what());
  }
  return 1;
}
