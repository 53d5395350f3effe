// The commands of pdbtool, each taking the arguments after its name and
// returning the exit status (0 done or sound, 1 failed or damaged, 2 usage).
#pragma once

namespace pdbtool {

int new_store(int argc, char** argv, bool wide);
int put_record(int argc, char** argv, bool wide);
int check(int argc, char** argv);
int dump(int argc, char** argv);
int soak(int argc, char** argv, bool wide);

}  // namespace pdbtool
