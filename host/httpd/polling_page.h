// The polling page: a small script page that a page of this server embeds
// (or that the browser shows itself). Every 3 seconds it asks the server,
// with an HTTP request carrying the count and path of a poll line, whether
// another page is to be shown, and goes there when told. The count comes
// from its own query (count=N); the path is that of the top page.
#pragma once

#include <string>

// The path the polling page asks at: /_polling?count=N&page=PATH, answered
// with the text of the poll answer.
constexpr const char* kPollingPath = "/_polling";

const std::string& polling_page_bytes();
