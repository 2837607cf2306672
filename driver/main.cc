// The tester's entry point; the run itself is in run.h.
int main() { return 0; }
