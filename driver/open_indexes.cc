// See open_indexes.h.
#include "driver/open_indexes.h"

#include <cstdio>

#include "dos/services.h"
#include "driver/config.h"
#include "driver/index_record.h"
#include "driver/line_rules.h"
#include "driver/log.h"
#include "members/base/member_text.h"

namespace {

// Notes an index file that is about to be made, for the log.
void NoteIfNew(RunState& s, const char* name) {
  if (FileExists(IndexPath(s, name)) == 0) s.CreatedIndexFiles.push_back(name);
}

bool OpenIndex(RunState& s, IndexKind which, const char* name) {
  NoteIfNew(s, name);
  uint16_t words = 0;
  BtreeWorkSize(kIndexKeyLength, kIndexOrder, kIndexHeight, words);
  s.WorkAreas[which].assign(words, 0);
  BtreeStatus status = kBtreeOk;
  BtreeOpen(IndexPath(s, name), kIndexKeyLength, kIndexOrder, kIndexHeight, s.WorkAreas[which],
            status);
  if (status != kBtreeOk) {
    ReportIndexFailure(s, status);
    return false;
  }
  s.IndexOpen[which] = true;
  return true;
}
}  // namespace

bool OpenIndexFiles(RunState& s) {
  if (!OpenIndex(s, kMainIndex, "MORQ.NDX")) return false;
  std::string adnName = IndexPath(s, "MORQ.ADN");
  s.AdnExists = FileExists(adnName) != 0;
  Access rw = s.ShareLoaded ? Access::ReadWrite : Access::Default;
  Sharing shared = s.ShareLoaded ? Sharing::Shared : Sharing::Default;
  std::string datName = IndexPath(s, "MORQ.DAT");
  std::string pthName = IndexPath(s, "MORQ.PTH");
  NoteIfNew(s, "MORQ.DAT");
  NoteIfNew(s, "MORQ.PTH");
  FileError e = s.Dat.Open(datName, OpenMode::Random, rw, shared, kIndexRecordSize);
  if (e != FileError::None) return NoteFileFailure(s, e, datName), false;
  e = s.Pth.Open(pthName, OpenMode::Binary, rw, shared);
  if (e != FileError::None) return NoteFileFailure(s, e, pthName), false;
  if (s.AdnExists) {
    DosFile adn;
    e = adn.Open(adnName, OpenMode::Input, s.ShareLoaded ? Access::Read : Access::Default, shared);
    if (e != FileError::None) return NoteFileFailure(s, e, adnName), false;
    LoadAllowedDups(s, adn);
  }
  return OpenIndex(s, kAdIndex, "MORQ-BBA.NDX");
}

std::string IndexFailureText(BtreeStatus status) {
  switch (status) {
    case kBtreeCannotOpen: return "*Cannot open or Create BTREE";
    case kBtreeInvalid: return "*Invalid Btree file or work area";
    case kBtreeWriteError: return "*DOS Write error";
    case kBtreeIoError: return "*DOS I/O error";
    case kBtreeTooDeep: return "*HEIGHT factor too small";
    case kBtreeLockTimeout:
      return "*Index locked by another process - waited" + NumberText(int32_t(BtreeLockWaitSeconds())) +
             "seconds";
    default: return "*Unknown Error Code: in BTREE " + NumberText(status);
  }
}

void CloseIndexes(RunState& s) {
  for (IndexKind which : {kMainIndex, kAdIndex}) {
    if (!s.IndexOpen[which]) continue;
    BtreeStatus ignored = kBtreeOk;
    BtreeClose(s.WorkAreas[which], ignored);
    s.IndexOpen[which] = false;
  }
}

void ReportIndexFailure(RunState& s, BtreeStatus status) {
  // Read before the indexes are closed: which file failed, and why.
  const std::string cause = BtreeLastFailure();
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
