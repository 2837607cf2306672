// The tester's entry point: the whole run is RunTester (run.h).
#include "driver/command_line.h"
#include "driver/run.h"

int main(int argc, char** argv) { return RunTester(CommandTailFromArgs(argc, argv)); }
