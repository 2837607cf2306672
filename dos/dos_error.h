// The one place where host errors (errno) become DOS results. A failed host
// call is described the way INT 21h would describe it: a DOS error code e
// (2 no such file, 3 no such path, 5 access denied, ...), given as the
// failure code 256 + e of the directory routines, or as a device-error code
// 1 to 12 for a failing device. The file layer builds its failure texts on
// the same codes. Used only inside dos/.
#pragma once

#include <cstdint>

// DOS error codes (INT 21h extended errors) that the host errors map onto.
enum DosErrorCode : int16_t {
  kDosFileNotFound = 2,
  kDosPathNotFound = 3,
  kDosTooManyOpen = 4,
  kDosAccessDenied = 5,
  kDosInvalidHandle = 6,
  kDosNoMemory = 8,
  kDosCurrentDirectory = 16,
  kDosNoMoreFiles = 18,
  kDosWriteProtect = 19,
  kDosSharingViolation = 32,
  kDosLockViolation = 33,
  kDosDiskFull = 39,
};

// Device-error codes (those of the critical-error handler).
constexpr int16_t kDeviceNotReady = 2;
constexpr int16_t kDeviceGeneralFailure = 12;

// Failure code of a host call that failed with `err`: 256 + e for a DOS error
// e, or a device-error code 1 to 12 (EIO and absent devices). Never 0.
[[nodiscard]] int16_t DosFailureCode(int err);

// The DOS error code e inside a failure code (0 for a device error).
[[nodiscard]] inline int16_t DosErrorOf(int16_t failureCode) {
  return failureCode > 256 ? int16_t(failureCode - 256) : 0;
}
