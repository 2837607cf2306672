// morq-index add-ads: enters the CRC-32 of each file (or of each member, as
// the tester lists the file) into the advertisement index MORQ-BBA.NDX, with
// the key form of the main index (CRC + "0000") and record number 0. A CRC
// that is there already is counted, not added again.
#include <cstdio>
#include <filesystem>

#include "driver/index_calls.h"
#include "driver/index_txn.h"
#include "index/btree.h"
#include "tools/morq-index/commands.h"
#include "tools/morq-index/file_members.h"
#include "tools/morq-index/work_dir.h"

// Adds member CRCs to the advertisement index, one transaction per input file. All names are
// checked before the index is opened, so a missing file ends the run with nothing changed. Each
// file is then listed into a member table, and its usable CRCs are looked up and inserted. An
// unreadable file is skipped and makes the result partial; an index error stops the loop. The
// index is closed and the totals printed in either case.
int RunAddAds(const ToolOptions& options, const std::vector<std::string>& files) {
  ToolIndex index;
  if (!FindIndexDir(options, index)) return kToolFailed;
  std::error_code ec;
  // The error-code form does not throw; it returns an empty path on failure, so ec must be tested
  // before the directory is used.
  index.State->IndexDir = std::filesystem::canonical(index.IndexDirHost, ec).string();
  if (ec) return ToolError("cannot resolve " + index.IndexDirHost), kToolFailed;
  std::vector<std::string> hosts;
  for (const std::string& f : files) {
    std::string host = ToolHostPath(f);
    if (host.empty() || !std::filesystem::is_regular_file(host, ec))
      return ToolError(f + ": no such file"), kToolFailed;
    // Keeps hosts in step with files: the same position gives the path to open and the name used
    // in messages.
    hosts.push_back(host);
  }
  WorkDir work;
  if (!work.Ok()) return ToolError("cannot make a working directory"), kToolFailed;
  if (!OpenToolIndex(index)) return kToolFailed;
  RunState& s = *index.State;
  auto& ads = s.WorkAreas[kAdIndex];

  uint64_t added = 0, there = 0, skipped = 0;
  bool failed = false;
  for (size_t f = 0; f < hosts.size() && !failed; ++f) {
    auto fm = std::make_unique<FileMembers>();
    fm->Kinds = KindsFromWords(s.Ini.Formats, nullptr);
    fm->Limits = s.Ini.Limits;
    CollectFileMembers(hosts[f], files[f], *fm);
    for (const std::string& note : fm->Notes) ToolError(files[f] + ": " + note);
    if (!fm->Readable) {
      ++skipped;
      continue;
    }
    // Counted apart from the total and added only after the commit, so entries of a failed update
    // are not reported as added.
    uint64_t fileAdded = 0;
    // One transaction per file, as the tester's updates are.
    if (!BeginIndexUpdate(s, kAdIndex)) {
      ToolError("MORQ-BBA.NDX cannot be changed");
      failed = true;
      break;
    }
    // Bounded by the table's rows as well as the member count, since the count is not relied on to
    // stay within the rows.
    for (int i = 0; !failed && i < fm->Table.MemberCount() && i < kMemberRows; ++i) {
      const std::string& crc = fm->Table.Rows[size_t(i)][kColCrc];
      // Only full eight-character CRCs become keys. All zeros is passed over, as it would match
      // every empty file.
      if (crc.size() != 8 || crc == "00000000") continue;
      int32_t rec = 0;
      if (FindCrc(s, kAdIndex, crc, rec)) {
        ++there;
        continue;
      }
      // FindCrc takes rec by reference, so it is set back to the record number 0 that these
      // entries carry.
      rec = 0;
      BtreeStatus status = kBtreeOk;
      BtreeInsert(crc + "0000", ads, rec, status);
      if (status == kBtreeOk) {
        ++fileAdded;
      } else if (status == kBtreeKeyExists) {
        // An existing key is an ordinary duplicate, not a failure, and the transaction goes on.
        ++there;
      } else {
        ToolError("MORQ-BBA.NDX: " + IndexFailureText(status) + " - " + files[f] +
                  " not added");
        failed = true;
      }
    }
    // Called after a failed insert too, with false, so that the update begun above is ended. The
    // message is for a failed commit only; an insert error has already been reported.
    if (!EndIndexUpdate(s, kAdIndex, !failed) && !failed) {
      ToolError("MORQ-BBA.NDX: the entries of " + files[f] + " could not be committed");
      failed = true;
    }
    if (!failed) added += fileAdded;
  }
  // Closing comes before the result is chosen because a failed close also makes the run fail, even
  // if every file was committed.
  bool closed = CloseToolIndex(index);
  std::printf("%llu advertisement CRCs added, %llu there already",
              static_cast<unsigned long long>(added), static_cast<unsigned long long>(there));
  if (skipped) std::printf(", %llu files not readable as ZIP", static_cast<unsigned long long>(skipped));
  std::printf("\n");
  if (failed || !closed) return kToolFailed;
  // Reached only without index errors: one unreadable file among five gives kToolPartly, although
  // the other four were entered.
  return skipped ? kToolPartly : kToolDone;
}
