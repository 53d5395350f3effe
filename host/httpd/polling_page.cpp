/*
 * Supplies the HTML page whose script polls the server and acts on the first line of each answer:
 * "0" stops it, "2" sends the top window to the given address, and otherwise it polls again.
 */
#include "host/httpd/polling_page.h"

const std::string& polling_page_bytes() {
  // The next poll is scheduled three seconds after an answer or a failed fetch, so polls never
  // overlap.
  static const std::string page = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>polling</title></head><body>
<script>
(function () {
  var query = new URLSearchParams(location.search);
  var count = query.get("count") || "0";
  function shown() {
    try { return window.top.location.pathname + window.top.location.search; } catch (e) { return "other"; }
  }
  function again() { setTimeout(poll, 3000); }
  function poll() {
    fetch("/_polling?count=" + encodeURIComponent(count) + "&page=" + encodeURIComponent(shown()),
          {cache: "no-store"})
      .then(function (reply) { return reply.text(); })
      .then(function (text) {
        var lines = text.split("\n");
        if (lines[0] === "0") return;  // a newer page polls in this one's place
        if (lines[0] === "2" && lines[1]) { window.top.location.href = lines[1]; return; }
        again();
      }, again);
  }
  poll();
})();
</script>
</body></html>
)";
  return page;
}
