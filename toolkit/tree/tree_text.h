// Texts of tree rows between internal codes and Qt. Shown texts follow the
// rule of every control text (a code the default encoding cannot carry
// shows as "?"); edited texts come back through UTF-8. Neither conversion
// allocates from the debug allocator: both run inside Qt's callbacks.
#pragma once

#include "runtime/lstring.h"

#include <QString>

QString v_tree_shown_text(const l_char* text);
// A new l-string (free with v_tree_free_text); null for an empty text.
l_char* v_tree_codes_of(const QString& text);
l_char* v_tree_copy_text(const l_char* text);
void v_tree_free_text(l_char* text);
// A new l-string from ASCII or UTF-8 bytes (tests, the demo).
l_char* v_tree_text_from_utf8(const char* text);
