// See upload_file.h.
#include "tools/morq-hook/upload_file.h"

#include <sys/stat.h>

#include "dos/ascii_case.h"
#include "dos/host_path.h"
#include "tools/morq-hook/hook_options.h"

namespace {

// Only a letter and a colon are tested, so "c:new.zip", with no backslash, counts as a DOS name
// too.
bool IsDosName(const std::string& n) {
  return n.size() >= 2 && n[1] == ':' &&
         ((n[0] >= 'A' && n[0] <= 'Z') || (n[0] >= 'a' && n[0] <= 'z'));
}

}  // namespace

bool ResolveUpload(const std::string& given, UploadFile& out, std::string& why) {
  if (IsDosName(given)) {
    out.DosName = UpperAscii(given);
    if (!HostPath(out.DosName, out.HostPath)) out.HostPath.clear();
    return true;
  }
  out.HostPath = AbsoluteHostPath(given);
  out.DosName = UpperAscii(out.HostPath);
  std::string found;
  if (!HostPath(out.DosName, found)) return true;  // the tester says it is not found
  struct stat a{}, b{};
  // lstat looks at a symbolic link itself, so a link and its target count as two different files
  // here.
  bool givenExists = lstat(out.HostPath.c_str(), &a) == 0;
  bool foundExists = lstat(found.c_str(), &b) == 0;
  if (!foundExists) return true;
  // Device and inode decide, not the spelling of the paths; when the given name does not exist but
  // its upper-cased lookup finds a file, the upload is refused.
  if (givenExists && a.st_dev == b.st_dev && a.st_ino == b.st_ino) return true;
  why = "the upload " + given + " is spelt like " + found +
        ", which the case-insensitive lookup would find instead; nothing was judged";
  return false;
}
