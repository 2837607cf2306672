// The configuration of a run: MORQ.CFG beside the program (seven lines by
// position) and the allowed-duplicates list MORQ.ADN of the index directory.
// Missing lines of a short configuration are taken as empty. Used by
// morq-index too, which finds the index directory the same way.
#pragma once

#include <string>
#include <vector>

#include "driver/run_state.h"

// Finds MORQ.CFG (beside the program from DOS 3.00 on, else in the current
// directory; an installed copy then looks in its system configuration
// directory, e.g. /etc/morq) and sets ConfigPath and ShareLoaded. When none
// exists, prints ConfigPath + " not found!!!" (and on standard error every
// place it looked in) and returns false: the run ends with exit code 0 and
// nothing else is opened.
[[nodiscard]] bool FindConfig(RunState& s);
// The same without a word on the console or standard error: true when found.
[[nodiscard]] bool LocateConfig(RunState& s);
// Every place FindConfig looks in, in order, for messages.
std::vector<std::string> ConfigPlaces();

// Reads and treats the seven lines; a value that does not read as written
// is one warning on standard error (and later in the log). False on an
// unexpected file failure.
[[nodiscard]] bool ReadConfig(RunState& s);

// Loads AllowedDups from the open MORQ.ADN: at most 256 entries, each line
// upper-cased without its trailing blanks; notes when the list was cut.
void LoadAllowedDups(RunState& s, DosFile& adn);

// Appends a note per index file made empty at start-up, and one warning line
// per MORQ.CFG value that does not read as written and per MORQ.INI setting
// that was not used.
void LogSettingsWarnings(RunState& s);

// Appends the two warning lines when the list was cut.
void LogAllowedDupsWarning(RunState& s);
