// Advice for the large working buffers of the sysop's tool (a whole index
// file being made, the sorted list of a million records): the kernel may
// back them with 2 MiB pages, so that filling tens of MiB costs tens of page
// faults instead of thousands. Call it on memory not yet touched (a vector
// just reserved). Advice only: where the system offers no such pages it is
// ordinary memory, and nothing changes but the speed.
#pragma once

#include <cstddef>

void AdviseLargePages(void* p, size_t bytes);
