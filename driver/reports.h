// The texts a run leaves: the log block, the decline report PCBFAIL.TXT, the
// test output MORQ-TST.OUT and the member listing on the console, all by the
// line rules (CR LF, numbers with a sign position and a trailing blank, print
// zones of 14). The member lists leave out ".ZIP" rows; the counts keep them.
#pragma once

#include <string>
#include <vector>

#include "driver/run_state.h"

// Bytes 84 to 108 of PCBOARD.SYS in the current directory (a short file gives
// the bytes that exist, blank-filled); one blank when the file is missing. A
// caller's name given by the front end wins, blank-filled or cut to 25.
std::string CallerName(RunState& s);

// Rows 0..LastMember whose name (trailing blanks removed) does not end in ".ZIP".
std::vector<int> SelectedMembers(const RunState& s);

std::string CountLine(int32_t dupCount, int32_t total);
std::string PercentLine(int16_t percent);

// The member lines of PCBFAIL.TXT: " ", the mark, zone, the name.
std::vector<std::string> FailMemberLines(const RunState& s);

// The lines of PCBFAIL.TXT for a decline at `percent`.
std::vector<std::string> DeclineReportLines(const RunState& s, int16_t percent);

void WriteLogBlock(RunState& s);
void WriteDeclineReport(RunState& s);
void WriteTestOutput(RunState& s);
void ListMembersOnConsole(const RunState& s);
// The lines ListMembersOnConsole writes, made at once (an upload writes
// them after its update, which empties the table).
std::vector<std::string> ConsoleListing(const RunState& s);

// Writes PCBFAIL.TXT from the given lines (replacing its content).
void WriteFailFile(RunState& s, const std::vector<std::string>& lines);
