// The globals dump: modules announce their important global variables
// (locks, list heads, tables) by type name and address, and while the
// program starts the announcements become "global.txt" in the preferences
// folder, one debugger expression per variable, rewritten at every start:
//
//   <empty line>
//   <module source file>
//   <empty line>
//   name<TAB><TAB>*((type*)0xaddress)
#pragma once

// Once per process: opens (truncates) global.txt in the preferences folder,
// making the folder 0700 when missing. A second call does nothing, even
// after end_sg. A file that cannot be opened leaves the dump closed.
void init_sg();
// The same into a file of the caller's choice (tests, tools).
void init_sg_at(const char* path);
void end_sg();
// A module heading; nothing while no dump is open.
void sg_title(const char* module);
// A variable line; nothing while no dump is open.
void sg(const char* type_name, const char* variable_name, const void* address);
