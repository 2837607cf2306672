// morq-index config's lines for [scan]: the settings as the tester reads
// them, and whether the daemon answers there: zPING, then zVERSION, whose
// text is shown. A daemon that does not answer is a warning (every upload
// would be held, or accepted unscanned with on_failure = accept).
#pragma once

#include <string>
#include <vector>

#include "driver/settings.h"

void ScanCheckLines(const Settings& ini, std::vector<std::string>& lines,
                    std::vector<std::string>& warnings);
