// What Exit does before the process ends. The interpreters install a hook
// that closes them (their streams flushed, their peers told); without one
// Exit only flushes the standard streams.
#pragma once

using exit_prepare_hook = void (*)();

// Null removes the hook.
void set_exit_prepare_hook(exit_prepare_hook hook);
exit_prepare_hook get_exit_prepare_hook();
