// The few machine services the shell uses, declared apart from
// host/machine.h, whose file-mode constant clashes with the stream
// layer's in one source.
#pragma once

#include <cstdint>

const char* get_preference_path();
std::uint32_t get_qntime();
int launch_devnull(const char* command);
