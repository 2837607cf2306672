// See open_indexes.h.
#include "driver/open_indexes.h"

#include <cstdio>

#include "dos/host_path.h"
#include "dos/services.h"
#include "driver/config.h"
#include "driver/index_record.h"
#include "driver/line_rules.h"
#include "driver/log.h"
#include "members/base/member_text.h"

namespace {

// Makes a missing data file of the index and notes it for the log, only
// when this run's exclusive create made it: of several runs making a fresh
// index at once, one says so.
void MakeIfNew(RunState& s, const char* name) {
  if (CreateNewFile(IndexPath(s, name))) s.CreatedIndexFiles.push_back(name);
}

// The reason for a message about an index file that cannot be reached.
std::string UnreachableText(const RunState& s, const char* name) {
  std::string host;
  if (HostPath(IndexPath(s, name), host)) return {};
  return IndexPath(s, name) + ": cannot be reached (a drive letter that no MORQ_DRIVE_X maps?)";
}

bool OpenRunIndex(RunState& s, IndexKind which, const char* name, bool forReading) {
  uint16_t words = 0;
  BtreeWorkSize(kIndexKeyLength, kIndexOrder, kIndexHeight, words);
  s.WorkAreas[which].assign(words, 0);
  BtreeStatus status = kBtreeOk;
  bool readOnly = false;
  BtreeOpenForReading(IndexPath(s, name), kIndexKeyLength, kIndexOrder, kIndexHeight,
                      s.WorkAreas[which], status, readOnly);
  if (status == kBtreeOk && readOnly && !forReading) {
    // Only lookups may use a file opened for reading; the run is told why.
    BtreeStatus ignored = kBtreeOk;
    BtreeClose(s.WorkAreas[which], ignored);
    status = kBtreeCannotOpen;
  }
  if (status != kBtreeOk) {
    ReportIndexFailure(s, status, UnreachableText(s, name));
    return false;
  }
  if (BtreeLastOpenMadeFile()) s.CreatedIndexFiles.push_back(name);
  if (readOnly) {
    s.IndexReadOnly = true;
    if (s.IndexReadOnlyWhy.empty()) s.IndexReadOnlyWhy = BtreeLastFailure();
  }
  s.IndexOpen[which] = true;
  return true;
}

// A data file of the index, read-write, or with `forReading` for reading
// when writing is refused.
FileError OpenDataFile(RunState& s, DosFile& f, const std::string& name, OpenMode mode,
                       bool forReading, int recordLength = 0) {
  Access rw = s.ShareLoaded ? Access::ReadWrite : Access::Default;
  Sharing shared = s.ShareLoaded ? Sharing::Shared : Sharing::Default;
  FileError e = recordLength ? f.Open(name, mode, rw, shared, recordLength) : f.Open(name, mode, rw, shared);
  if (e == FileError::None || !forReading || e == FileError::FileNotFound || e == FileError::PathNotFound)
    return e;
  FileError r = recordLength ? f.Open(name, mode, Access::Read, shared, recordLength)
                             : f.Open(name, mode, Access::Read, shared);
  if (r != FileError::None) return e;
  s.IndexReadOnly = true;
  if (s.IndexReadOnlyWhy.empty()) s.IndexReadOnlyWhy = name + ": " + FileErrorText(e);
  return r;
}
}  // namespace

bool RequireWritableIndexes(RunState& s) {
  if (!s.IndexReadOnly) return true;
  ReportIndexFailure(s, kBtreeCannotOpen, s.IndexReadOnlyWhy + " (opened for reading only)");
  return false;
}

bool OpenIndexFiles(RunState& s, bool forReading) {
  if (!OpenRunIndex(s, kMainIndex, "MORQ.NDX", forReading)) return false;
  std::string adnName = IndexPath(s, "MORQ.ADN");
  s.AdnExists = FileExists(adnName) != 0;
  Sharing shared = s.ShareLoaded ? Sharing::Shared : Sharing::Default;
  std::string datName = IndexPath(s, "MORQ.DAT");
  std::string pthName = IndexPath(s, "MORQ.PTH");
  MakeIfNew(s, "MORQ.DAT");
  MakeIfNew(s, "MORQ.PTH");
  FileError e = OpenDataFile(s, s.Dat, datName, OpenMode::Random, forReading, kIndexRecordSize);
  if (e != FileError::None) return NoteFileFailure(s, e, datName), false;
  e = OpenDataFile(s, s.Pth, pthName, OpenMode::Binary, forReading);
  if (e != FileError::None) return NoteFileFailure(s, e, pthName), false;
  // The size file is kept where it is, and begun with a new index; an index
  // that has records and no size file stays as it is, matched by CRC alone.
  // A new index whose size file cannot be made goes on without one.
  std::string sizName = IndexPath(s, "MORQ.SIZ");
  const bool sizExists = FileExists(sizName) != 0;
  if (sizExists || (s.Dat.Length() == 0 && !s.IndexReadOnly)) {
    e = OpenDataFile(s, s.Siz, sizName, OpenMode::Random, forReading, kSizeEntryBytes);
    if (e != FileError::None && sizExists) return NoteFileFailure(s, e, sizName), false;
  }
  if (s.AdnExists) {
    DosFile adn;
    e = adn.Open(adnName, OpenMode::Input, s.ShareLoaded ? Access::Read : Access::Default, shared);
    if (e != FileError::None) return NoteFileFailure(s, e, adnName), false;
    LoadAllowedDups(s, adn);
  }
  return OpenRunIndex(s, kAdIndex, "MORQ-BBA.NDX", forReading);
}

std::string IndexFailureText(BtreeStatus status) {
  switch (status) {
    case kBtreeCannotOpen: return "*Cannot open or Create BTREE";
    case kBtreeInvalid: return "*Invalid Btree file or work area";
    case kBtreeWriteError: return "*DOS Write error";
    case kBtreeIoError: return "*DOS I/O error";
    case kBtreeTooDeep: return "*HEIGHT factor too small";
    case kBtreeLockTimeout:
      // NumberText brings the blanks on both sides of the number, so a wait of 30 reads "waited 30
      // seconds".
      return "*Index locked by another process - waited" + NumberText(int32_t(BtreeLockWaitSeconds())) +
             "seconds";
    default: return "*Unknown Error Code: in BTREE " + NumberText(status);
  }
}

void CloseIndexes(RunState& s) {
  for (IndexKind which : {kMainIndex, kAdIndex}) {
    // Together with the flag cleared below, this makes a second call do nothing, so a failure
    // reported after the indexes are closed does not close them twice.
    if (!s.IndexOpen[which]) continue;
    BtreeStatus ignored = kBtreeOk;
    BtreeClose(s.WorkAreas[which], ignored);
    s.IndexOpen[which] = false;
  }
}

void ReportIndexFailure(RunState& s, BtreeStatus status, const std::string& why) {
  // Read before the indexes are closed: which file failed, and why.
  const std::string cause = why.empty() ? BtreeLastFailure() : why;
  CloseIndexes(s);
  s.ExitCode = kExitIndexFailure;
  std::string line = IndexFailureText(status);
  if (s.Log.IsOpen())
    LogLine(s, line);
  else
    ConsoleLine(line);
  // The log may sit on the full disk itself: standard error always names
  // the file and the reason.
  // (A damaged node is no failed call: it names no system error.)
  std::string said = line.substr(line[0] == '*' ? 1 : 0);
  if (!cause.empty() && status != kBtreeInvalid && status != kBtreeTooDeep) said += ": " + cause;
  if (s.LogFallback)
    s.LogFallback->LogLine(said);
  else
    std::fprintf(stderr, "morq: %s\n", PrintableText(said).c_str());
}
