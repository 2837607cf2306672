// One morq-hook run: the plan from the options, the host profile and
// MORQ.INI ([hook] host, [hook] quarantine); the assessment through the
// tester's engine inside the node directory; then the outcome mapped to an
// exit code, the decline action, the reason on standard output and the
// JSON report. Usage errors are found before anything is written.
#pragma once

#include <string>

#include "driver/settings.h"
#include "tools/morq-hook/hook_options.h"

constexpr int kUsageError = 1;

// Fills the plan; false with the reason on a usage error. `configFound`
// tells whether `ini` comes from a configuration that was found.
[[nodiscard]] bool MakePlan(const HookOptions& o, const Settings& ini, bool configFound,
                            HookPlan& plan, std::string& why);

// Runs the hook; gives the process's exit status.
int RunHook(const HookOptions& o);

// "morq-hook: <text>" on standard error.
void HookError(const std::string& text);
