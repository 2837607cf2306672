// The members of one file as an upload-mode run of the tester lists them (a
// ZIP's members, the ZIP inside a self-extracting ".EXE", the ZIPs inside
// those, or the file itself), with source texts that name the file by the
// text the caller gives. Nested ZIPs are extracted into MORQ.TMP of the
// current directory, so callers work in a private directory.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "members/archive_kinds.h"
#include "members/base/member_table.h"
#include "members/decode/decode_limits.h"

struct FileMembers {
  MemberTable Table;
  bool Readable = true;             // false: no readable ZIP
  std::vector<std::string> Notes;   // the collectors' error and limit lines
  // The archive kinds and decode bounds of MORQ.INI, as the tester uses
  // them; kept by ResetFileMembers.
  KindSet Kinds = ZipOnly();
  DecodeLimits Limits;
};

// Makes `out` fresh for the next file (clearing only the rows used).
void ResetFileMembers(FileMembers& out);

// `hostPath` must be absolute; `out` fresh (new, or reset). `sourceText` stands for the file in the
// source column (the tester's UploadName). A single file's name column holds
// its upper-cased base name.
void CollectFileMembers(const std::string& hostPath, const std::string& sourceText,
                        FileMembers& out);

struct RunState;

// The CRCs of every member of each file (host paths, relative ones taken from
// the current directory) that an upload-mode run would key: rows named
// ".ZIP" and the CRC 00000000 are left out. Archive kinds and decode limits
// come from the run's MORQ.INI. The collectors' notes go to standard error;
// `unreadable` counts the files that held no readable archive. False (told
// on standard error) when a file does not exist or no working directory can
// be made.
[[nodiscard]] bool FileMemberCrcs(const RunState& s, const std::vector<std::string>& files,
                                  std::set<std::string>& crcs, uint64_t& unreadable);
