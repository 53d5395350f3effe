// The disk caches' start-up inside the resource model, and the builtin
// that points them at a folder.
#pragma once

#include "lang/builtin/builtins.h"

// Installs the entry codec, starts the disk cache task and binds
// "RcacheEnable" in Env1; once (init_resource calls it).
void init_rcache();
// (RcacheEnable BASE DIR): the cache folder becomes BASE/DIR/ and both
// caches read and write (flags 15); nil, or 0x80030806 when BASE or DIR
// is not a string.
QN_NATIVE(qn_rcache_enable);
