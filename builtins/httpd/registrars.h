// The local HTTP server's QN side: the HTMLdb environment with its six
// builtins, the polling page as "PollingClass", and the viewer's start of
// the whole service.
#pragma once

#include "lang/values/env.h"

// Empties the document table and makes the HTMLdb environment (bound in
// Env0 as "HTMLdb") with Delete, HTML, Option, Raw, GetHTMLCharSet and
// GetHTMLQuery.
void init_html_db();
// Get, which loads documents through the path pairs' roots (Env0).
void init_Get(qnisp_env* env);
// Binds "PollingClass" in env to a raw value of the polling page's bytes.
void init_polling_class(qnisp_env* env);
// The viewer's order: the server, the polling page in Env0, the table.
void start_html_service();
