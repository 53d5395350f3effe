// resource_globals_demo FILE: brings the resource model up (the loader and
// routing among it) with the globals dump open into FILE, closes the dump,
// writes "ready" beside it and waits to be inspected (and killed).
#include "host/startup/globals_dump.h"
#include "tests/viewer/resource/registry/registry_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: resource_globals_demo FILE\n");
    return 2;
  }
  init_sg_at(argv[1]);
  registry_test::start();
  end_sg();
  std::FILE* ready = std::fopen((std::string(argv[1]) + ".ready").c_str(), "w");
  if (ready != nullptr) std::fclose(ready);
  for (;;) ::pause();
}
