// The start of the sessions to data servers, in its place in the language
// host's start-up (after the interpreters).
#pragma once

// The qnp protocol's collector hooks, its tick and its time-out task.
// Once; later calls change nothing.
void init_session();
bool session_started();
