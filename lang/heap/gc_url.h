// Marking a URL record whose texts are blocks of the collected heap.
#pragma once

struct url_t;

// Marks every text of the record (scheme, host, server, directory, file,
// query, fragment and the two further texts); the record itself belongs to
// whatever holds it.
void gcv_url(url_t* url);
