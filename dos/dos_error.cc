// See dos_error.h.
#include "dos/dos_error.h"

#include <cerrno>

int16_t DosFailureCode(int err) {
  switch (err) {
    case ENOENT:
      return 256 + kDosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:  // a symbolic link where a real file or directory must be
      return 256 + kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return 256 + kDosTooManyOpen;
    case EBUSY:  // a mount point or a directory in use
      return 256 + kDosCurrentDirectory;
    case EROFS:
      return 256 + kDosWriteProtect;
    case ETXTBSY:
      return 256 + kDosSharingViolation;
    case EAGAIN:  // a mandatory lock held by another process
      return 256 + kDosLockViolation;
    case EBADF:  // a write on a descriptor opened for reading only
      return 256 + kDosInvalidHandle;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return 256 + kDosDiskFull;
    case ENOMEM:
      return 256 + kDosNoMemory;
    case EIO:
      return kDeviceGeneralFailure;
    case ENXIO:
    case ENODEV:
#ifdef ENOMEDIUM
    case ENOMEDIUM:
#endif
      return kDeviceNotReady;
    default:  // EACCES, EPERM, EISDIR, EEXIST, ENOTEMPTY, EINVAL, ...
      return 256 + kDosAccessDenied;
  }
}
