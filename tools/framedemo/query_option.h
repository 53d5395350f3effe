// framedemo --query TEXT: the frame starts without a base and its radar
// finds the map. A QN script (--query-script FILE, else the default one)
// runs in the radar builtins' environment with the demo's own two:
//   (framedemo-wait-loaded)  waits until the radar reports no busy bit and
//                            all 19 counters zero and the frame has drawn;
//                            the seconds waited, or -1 after two minutes
//   (framedemo-write NAME)   writes the frame as DIR/NAME
// In the script, @SERVER@ stands for the server and @QUERY@ for the query
// form made of TEXT: its first word the property qualifier's name, the
// rest its data, e.g. 'property coast'. With --cache DIR the resource and
// routing disk caches live in DIR/cache, so that a second run starts warm.
// With --log FILE every entry of the program's log goes to FILE.
#pragma once

#include <functional>
#include <string>

struct daviri_flame;

struct query_run {
  daviri_flame* frame;
  std::string server;
  std::string out;
  std::string query;   // TEXT
  std::string script;  // a file, or empty for the default script
  std::string cache;   // --cache DIR: the disk caches in DIR/cache, else none
  std::function<void()> wait_drawn;
  std::function<bool(const std::string& path)> write;
};

// The query form of TEXT, or empty for a text without a word.
std::string query_form_of(const std::string& text);
// Runs the script: 0, or 1 when it cannot be read or a step failed (an
// error value, or a wait that timed out).
int run_query_script(const query_run& run);
