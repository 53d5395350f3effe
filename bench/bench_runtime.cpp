#include "bench/bench_runtime.h"

#include "app/application.h"

namespace keldar_bench {

platform::HeadlessLoop& loop() {
  static platform::HeadlessLoop* the_loop = [] {
    auto* l = new platform::HeadlessLoop();
    auto* application = new VApplication(*l);
    application->StartUp();
    // One pass, as the running program has made before anything else: the
    // main thread then sits at priority 5 between its lending slices.
    l->pass();
    return l;
  }();
  return *the_loop;
}

}  // namespace keldar_bench
