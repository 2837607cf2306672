/* Runs a program and prints its peak resident memory in KiB, as wait4
 * reports it, on standard error as "peak_kib N". A child's peak counts the
 * memory its parent held when it forked (until the exec): from a large
 * benchmark that inflates a small program's figure, so the benchmarks start
 * the program through this small static one, whose own share is a few
 * pages. Standard input, output and error stay the caller's.
 *
 *   peak_memory PROGRAM [ARG...]    exit status: the program's (127: not started) */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 127;
  pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (pid < 0 || wait4(pid, &status, 0, &usage) < 0) return 127;
  fprintf(stderr, "peak_kib %ld\n", usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}
