#pragma once
// vendix --undo, --history and --forget: the way back kept for a target,
// from the command line. Each writes to standard output and standard error
// only, never starts the toolkit, and returns the exit status.

#include "app/command_line.h"

int runWayBackRequest(const WayBackRequest& request);
