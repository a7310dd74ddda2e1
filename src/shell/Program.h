#pragma once
#include "app/MoodApp.h"

// The entry point's work: single instance, command line, settings, then the run loop.
// Returns the process exit code.
int RunProgram(MoodApp& app, int argc, char** argv);
