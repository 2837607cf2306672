// See assess.h.
#include "driver/assess.h"

#include <string>
#include <vector>

#include "dos/dir_ops.h"
#include "driver/index_calls.h"
#include "driver/line_rules.h"
#include "driver/log.h"
#include "driver/reports.h"
#include "driver/scan_verdict.h"
#include "driver/update_index.h"
#include "index/btree.h"
#include "members/base/member_text.h"

bool Exempted(const RunState& s, const MemberRow& row) {
  if (!s.AdnExists) return false;
  for (const std::string& entry : s.AllowedDups) {
    if (entry.empty()) continue;  // a blank line names nothing
    std::string_view value = TrimRight(entry[0] == '#' ? row[kColCrc] : row[kColName]);
    if (value == std::string_view(entry).substr(1)) return true;
  }
  return false;
}

namespace {

// False when the lookups could not be made (the index failure reported).
bool LookUpMembers(RunState& s) {
  // An upload keeps the main index's exclusive lock through its update.
  const bool upload = s.Mode == RunMode::Upload;
  if (!(upload ? LockIndexesForUpload(s) : LockIndexesForLookups(s, BtreeLockKind::Shared)))
    return false;
  // Every CRC is known before the first lookup: each index is asked once for
  // the lot (the main index only for the members that are no ads).
  const int members = s.Table.MemberCount();
  std::vector<std::string> crcs;
  for (int i = 0; i < members; ++i) crcs.push_back(s.Table.Row(i)[kColCrc]);
  std::vector<bool> isAd, isDup;
  std::vector<int32_t> adRecords, records;
  FindCrcs(s, kAdIndex, crcs, isAd, adRecords);
  // Advertisements match by CRC alone; the board's files by CRC and size.
  std::vector<std::string> rest;
  std::vector<uint64_t> restSizes;
  std::vector<int> restRow;
  for (int i = 0; i < members; ++i) {
    if (isAd[size_t(i)]) continue;
    rest.push_back(crcs[size_t(i)]);
    restSizes.push_back(s.Table.SizeOf(i));
    restRow.push_back(i);
  }
  std::vector<BtreePath> restPaths;
  FindMembers(s, rest, restSizes, isDup, records, upload ? &restPaths : nullptr);
  if (upload) {
    s.MemberPaths.assign(size_t(members), BtreePath{});
    for (size_t j = 0; j < restPaths.size(); ++j) s.MemberPaths[size_t(restRow[j])] = restPaths[j];
  }
  std::vector<bool> dup(size_t(members), false);
  std::vector<int32_t> dupRecord(size_t(members), 0);
  for (size_t j = 0; j < rest.size(); ++j) {
    dup[size_t(restRow[j])] = isDup[j];
    dupRecord[size_t(restRow[j])] = records[j];
  }
  // The source texts of the duplicates, all read at once.
  std::vector<int32_t> dupRecords;
  std::vector<size_t> dupRow;
  for (int i = 0; i < members; ++i) {
    if (isAd[size_t(i)] || !dup[size_t(i)]) continue;
    dupRecords.push_back(dupRecord[size_t(i)]);
    dupRow.push_back(size_t(i));
  }
  std::vector<std::string> dupTexts;
  ReadSourceTexts(s, dupRecords, dupTexts);
  std::vector<std::string> sourceOf(static_cast<size_t>(members));
  for (size_t k = 0; k < dupRow.size(); ++k) sourceOf[dupRow[k]] = std::move(dupTexts[k]);
  for (int i = 0; i < members; ++i) {
    MemberRow& row = s.Table.Row(i);
    if (isAd[size_t(i)]) {
      row[kColMark] = kMarkAd;
      s.AdsFound = true;
      continue;
    }
    if (dup[size_t(i)]) {
      row[kColMark] = kMarkDup;
      row[kColExisting] += sourceOf[size_t(i)];
      ++s.DupCount;
      s.DupsFound = true;
    }
    if (row[kColMark] == kMarkDup && Exempted(s, row)) {
      row[kColMark].clear();
      --s.DupCount;
    }
  }
  return upload ? EndUploadLookups(s) : LockIndexesForLookups(s, BtreeLockKind::Unlock);
}

void DeletionPass(RunState& s, const char* logLine, const char* mark) {
  DosFile list;
  FileError e = list.Open("MORQ-DEL.LST", OpenMode::Append,
                          s.ShareLoaded ? Access::Write : Access::Default,
                          s.ShareLoaded ? Sharing::LockWrite : Sharing::Default);
  if (e != FileError::None) return NoteFileFailure(s, e, "MORQ-DEL.LST");
  LogLine(s, logLine);
  for (int i = 0; i < s.Table.MemberCount(); ++i) {
    MemberRow& row = s.Table.Row(i);
    if (row[kColMark] != mark) continue;
    // The stand-in of a control byte is "?", so the entry still names
    // this member, and only as one line.
    NoteFileFailure(s, list.WriteLine(PrintableText(row[kColName])), "MORQ-DEL.LST");
    LogLine(s, " Deleting " + row[kColName]);
    row[kColCrc] = "00000000";
  }
  NoteFileFailure(s, list.Flush(), "MORQ-DEL.LST");
  list.Close();
}

// Upload mode, a run that has failed (exit code 4) before its update: the
// main index's lock goes without one. Nothing was changed under it, and an
// unlock that fails has closed the index, which lets go of the lock too:
// the run's outcome stays what it is.
void ReleaseWithoutUpdate(RunState& s) { (void)ReleaseUploadLock(s); }

// Upload mode, after the reports: the update, which ends with the main
// index's lock that the lookups took, or without an update the lock alone.
// The run's own files are whole before the update begins (the deletion
// list and PCBFAIL.TXT were flushed as they were written; the log is
// flushed here), so a log that cannot take its lines, on a full disk say,
// means that nothing is indexed and the run ends with exit code 4.
void UpdateOrRelease(RunState& s) {
  if (!s.Failed() && s.Log.IsOpen()) NoteFileFailure(s, s.Log.Flush(), s.LogFile);
  if (s.Failed())
    ReleaseWithoutUpdate(s);
  else
    UpdateIndex(s);
}

// The virus scan keeps the upload out: the duplicate verdict is still
// computed and logged, then the scan's verdict ends the run; nothing is
// indexed.
void StopForScan(RunState& s) {
  int16_t verdict = 0;
  if (s.DupCount != 0) {
    s.DupPercent = DupPercentOf(s.DupCount, s.Table.MemberCount());
    verdict = s.DupPercent >= s.MaxDupPercent ? (s.DupPercent == 100 ? 3 : 2) : 1;
  }
  if (s.Mode == RunMode::Test) WriteTestOutput(s);
  WriteLogBlock(s);
  FinishScanStop(s, verdict);
  if (s.Mode == RunMode::Upload) ReleaseWithoutUpdate(s);
}

}  // namespace

int16_t DupPercentOf(int32_t dupCount, int32_t members) {
  if (members <= 0) return 0;
  int32_t product = int32_t(uint32_t(dupCount) * 100u);
  double v = RoundHalfEven(double(product) / double(members));
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return int16_t(v);
}

namespace {

// After the lookups: the deletion lists, the verdict, its reports and (in
// upload mode) the update.
void Conclude(RunState& s) {
  if (s.DeleteAdsFlag == "Y" && s.AdsFound) DeletionPass(s, " Delete BBS Ads ACTIVE.", kMarkAd);
  if (s.DeleteDupsFlag == "Y" && s.DupsFound)
    DeletionPass(s, " Delete Duplicate Members ACTIVE.", kMarkDup);
  if (s.Failed()) {
    if (s.Mode == RunMode::Upload) ReleaseWithoutUpdate(s);
    return;
  }
  if (ScanStopsUpload(s)) return StopForScan(s);

  const bool test = s.Mode == RunMode::Test;
  if (s.DupCount == 0) {
    if (test) WriteTestOutput(s);
    WriteLogBlock(s);
    LogLine(s, " NO DUPLICATES - Upload Accepted");
    if (!test) UpdateOrRelease(s);
    if (s.ExitCode != kExitIndexFailure && (!s.Failed() || s.UpdateKept)) s.ExitCode = 0;
    return;
  }
  s.DupPercent = DupPercentOf(s.DupCount, s.Table.MemberCount());
  const bool declined = s.DupPercent >= s.MaxDupPercent;
  const int16_t verdict = declined ? (s.DupPercent == 100 ? 3 : 2) : 1;
  if (test) {
    WriteTestOutput(s);
    WriteLogBlock(s);
    LogLine(s, declined ? " Upload Declined." : " Upload Accepted");
  } else if (declined) {
    (void)DeleteFile(0, "PCBPASS.TXT");
    WriteDeclineReport(s);
    WriteLogBlock(s);
    LogLine(s, " Upload Declined.");
    UpdateOrRelease(s);
  } else {
    WriteLogBlock(s);
    LogLine(s, " Upload Accepted");
    UpdateOrRelease(s);
  }
  // A kept update stands on this verdict, whatever failed after it.
  if (s.ExitCode != kExitIndexFailure && (!s.Failed() || s.UpdateKept)) s.ExitCode = verdict;
}

}  // namespace

void AssessMembers(RunState& s) {
  if (!LookUpMembers(s)) return;
  if (s.OnAssessed) s.OnAssessed(s);
  // An upload holds the main index's exclusive lock from its lookups to the
  // end of its update, and a console (a terminal, a pipe) may wait on
  // whoever reads it: its listing comes once the lock is gone, so that one
  // stuck node never stops the others. The lines are the same.
  const bool upload = s.Mode == RunMode::Upload;
  if (!upload) ListMembersOnConsole(s);
  const std::vector<std::string> listing = upload ? ConsoleListing(s) : std::vector<std::string>();
  Conclude(s);
  for (const std::string& line : listing) ConsoleLine(line);
}
