// What a run does when it is told to stop (SIGTERM, SIGHUP, SIGINT): the
// handler only records the signal, kills the external extractor's process
// group and makes every decode of the run stop at its next piece; the run
// then leaves the nested pass, skips (or rolls back) its index update,
// removes MORQ.TMP and ends with the file-failure exit code, a line on
// standard error saying which signal stopped it. A second signal ends the
// process at once. Around the commit of an index update the signals are held
// off, so that a stop never comes between the update and its verdict.
#pragma once

// Installs the handlers; once, at the start of the run.
void InstallStopHandlers();

// The signal that asked the run to stop, 0 for none.
int StopSignal();

// Holds the stop signals off (they stay pending) around an index commit,
// the point of no return, and lets them in again: a stop that arrives then
// is seen by StopSignal() once they are let in, after the commit.
void HoldStopSignals();
void ReleaseStopSignals();
