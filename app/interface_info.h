// The hooks through which map frames bring pages into the user's browser:
// a click on an object whose information status names a page shows that
// page, and the viewer's error page can be brought up at any time. Both go
// through the local HTTP server's page change, so a browser already
// showing one of its pages moves on at its next poll.
#pragma once

#include "host/httpd/http_server.h"  // interface_info_error_func()

struct daviri_status;

// The information status of a clicked object: when it carries a page
// address (the reference flag with a reference text), that page is asked
// for at once. True when a page change was asked.
bool interface_info_func(const daviri_status* status);

// A frame's click, handed on as the frame's status record (the frame fills
// it from its state): the same as interface_info_func.
bool click_op(const daviri_status* status);
