#include "MoodApp.h"
#include "Program.h"

// Constructed before main(), as the rest of the program expects.
MoodApp theApp;

int main(int argc, char** argv) { return RunProgram(theApp, argc, argv); }
