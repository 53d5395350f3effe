// Catalogue reads off the event loop's thread: the file is read by a
// worker OS thread while the asking task waits (other tasks run), and the
// answer is posted back through the reactor.
#pragma once

#include "server/catalogue_files.h"

#include <string>

// As catalogue_folder::read; the folder must outlive the call.
catalogue_status read_on_worker(const catalogue_folder& folder, const std::string& request_path,
                                std::string* contents);
