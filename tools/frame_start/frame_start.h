// The start-up of a tool that opens frames over a data server: the
// language core with its builtins and log, the resource model, the frames
// and the loader, on the calling task.
#pragma once

// `program` is the name the builtins see as the program's first argument;
// it must outlive the process's run.
void start_frame_tool(char* program);
