// The upload as the engine is to see it. A DOS name ("D:\UP\NEW.ZIP") goes to
// the tester as it would on its own command line; a host path is made
// absolute (the run moves into its node directory) and upper-cased as the
// tester's command line is. The case-insensitive lookup then must find the
// very file given: a name whose upper-cased spelling finds another file is
// refused, so that a host never has the wrong file judged, deleted or moved.
#pragma once

#include <string>

struct UploadFile {
  std::string DosName;   // for RunState::UploadName
  std::string HostPath;  // the file itself (empty when a DOS name cannot be mapped)
};

// False with the reason when the name would find another file than the one given.
[[nodiscard]] bool ResolveUpload(const std::string& given, UploadFile& out, std::string& why);
