// See signals.h.
#include "driver/signals.h"

#include <pthread.h>
#include <signal.h>

#include "dos/extract.h"
#include "members/decode/decode_budget.h"

namespace {

volatile sig_atomic_t gSignal = 0;

void OnStop(int sig) {
  if (gSignal != 0) {
    // Asked twice: no more waiting for the run to wind up.
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }
  gSignal = sig;
  StopExtractor();
  DecodeBudget::RequestStop();
}

}  // namespace

void InstallStopHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnStop;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocking wait returns and the run goes on to its end
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaction(sig, &sa, nullptr);
}

int StopSignal() { return gSignal; }

namespace {
sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&set, sig);
  return set;
}
}  // namespace

void HoldStopSignals() {
  sigset_t set = StopSet();
  (void)pthread_sigmask(SIG_BLOCK, &set, nullptr);  // fails only for a bad argument
}

void ReleaseStopSignals() {
  sigset_t set = StopSet();
  (void)pthread_sigmask(SIG_UNBLOCK, &set, nullptr);  // as above
}
