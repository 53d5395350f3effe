// pdbtool: makes store files, adds records to them, lists and checks them,
// and runs the store soak.
#include "tools/pdbtool/commands.h"

#include <cstdio>
#include <cstring>

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: pdbtool new32|new64 FILE [--owner N] [--charset NAME]\n"
               "       pdbtool put32|put64 FILE BODY_BYTES [--type N]\n"
               "       pdbtool check FILE\n"
               "       pdbtool dump FILE\n"
               "       pdbtool soak32|soak64 FILE [--ops N] [--seed N] [--reopen N] [--no-check] [--verbose]\n");
}

}  // namespace

// Passes on the arguments after the command name, so a command finds the file in its argv[0]:
// pdbtool new32 a.db calls new_store with argc 1. Fewer than two arguments cannot name both a
// command and a file.
int main(int argc, char** argv) {
  if (argc < 3) {
    usage();
    return 2;
  }
  const char* command = argv[1];
  // No command returns -1, so finding it after the comparisons means that the name matched none.
  int status = -1;
  if (std::strcmp(command, "new32") == 0) status = pdbtool::new_store(argc - 2, argv + 2, false);
  if (std::strcmp(command, "new64") == 0) status = pdbtool::new_store(argc - 2, argv + 2, true);
  if (std::strcmp(command, "put32") == 0) status = pdbtool::put_record(argc - 2, argv + 2, false);
  if (std::strcmp(command, "put64") == 0) status = pdbtool::put_record(argc - 2, argv + 2, true);
  if (std::strcmp(command, "check") == 0) status = pdbtool::check(argc - 2, argv + 2);
  if (std::strcmp(command, "dump") == 0) status = pdbtool::dump(argc - 2, argv + 2);
  if (std::strcmp(command, "soak32") == 0) status = pdbtool::soak(argc - 2, argv + 2, false);
  if (std::strcmp(command, "soak64") == 0) status = pdbtool::soak(argc - 2, argv + 2, true);
  // A usage error met inside a command prints the summary too, and an unknown name exits with the
  // same 2.
  if (status == 2 || status == -1) usage();
  return status == -1 ? 2 : status;
}
