// BtreeWorkSize, BtreeOpen, BtreeClose, BtreeLock, BtreeReloadHeader (btree.h).
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "dos/host_path.h"
#include "index/btree.h"
#include "index/btree_io.h"
#include "index/journal.h"
#include "index/transaction.h"
#include "index/tree_ops.h"

namespace {

void SetupWorkArea(unsigned char* w, const WaLayout& l) {
  std::memset(w, 0, kControlSize);
  Put16Le(w + kWaNodeSize, uint16_t(l.nodeSize));
  Put16Le(w + kWaHeight, uint16_t(l.height));
  Put16Le(w + kWaHeader + kHdrKeyLength, uint16_t(l.keyLength));
  Put16Le(w + kWaHeader + kHdrOrder, uint16_t(l.order));
  const uint32_t refs[] = {l.key, l.path, l.buffers, l.buffers + l.nodeSize,
                           l.buffers + 2 * l.nodeSize, l.buffers + 3 * l.nodeSize};
  for (size_t i = 0; i < 6; ++i) Put16Le(w + kWaRefs + 2 * i, uint16_t(refs[i]));
  for (size_t i = 0; i < 4; ++i) Put32Le(w + l.buffers + i * l.nodeSize + kNodeOwn, 0);
}

// A header of key length K and order d that a new file starts with.
void NewHeader(unsigned char* h, const WaLayout& l) {
  Put32Le(h + kHdrEof, uint32_t(kHeaderSize));
  Put32Le(h + kHdrRoot, 0);
  Put32Le(h + kHdrFree, 0);
  Put16Le(h + kHdrKeyLength, uint16_t(l.keyLength));
  Put16Le(h + kHdrOrder, uint16_t(l.order));
}

// Makes a missing index whole: its header goes into a file under a
// temporary name in the same directory, which is then linked to the real
// name. Gives the descriptor (status 0), or -1 with status 3 or 5; with
// status 0 and `lost` set, another run made the file first and the
// caller opens that one.
int CreateWhole(const std::string& host, const WaLayout& l, unsigned char* header,
                BtreeStatus& status, bool& lost) {
  static unsigned counter = 0;
  lost = false;
  std::string_view dir = btree_io::ParentDir(host);
  std::string base = host.substr(host.rfind('/') == std::string::npos ? 0 : host.rfind('/') + 1);
  std::string tmp;
  int fd = -1;
  // A name left by a run that was stopped (with a reused process id) is skipped.
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    tmp = std::string(dir) + "/." + base + "." + std::to_string(getpid()) + "." +
          std::to_string(++counter) + ".new";
    fd = btree_io::CreateExclusive(tmp, O_RDWR);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    // Named by the file that was to be made, not by its temporary name.
    btree_io::NoteFailure(host, errno);
    status = kBtreeCannotOpen;
    return -1;
  }
  NewHeader(header, l);
  // The header is made durable before the name appears: the file is never
  // seen shorter than its header, not even after a power loss.
  if (!btree_io::WriteExact(fd, tmp, header, kHeaderSize, 0) || !btree_io::Sync(fd, tmp)) {
    close(fd);
    (void)btree_io::Remove(tmp);
    status = kBtreeWriteError;
    return -1;
  }
  bool linked = btree_io::Link(tmp, host);
  int err = errno;
  if (!linked && (err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS)) {
    // A file system without hard links: a rename that never replaces a file.
    linked = renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, host.c_str(), RENAME_NOREPLACE) == 0;
    err = errno;
  }
  (void)btree_io::Remove(tmp);
  if (!linked) {
    close(fd);
    if (err == EEXIST) {
      lost = true;
      status = kBtreeOk;
    } else {
      status = kBtreeCannotOpen;
    }
    return -1;
  }
  (void)btree_io::SyncParentDir(host);
  status = kBtreeOk;
  return fd;
}

bool ReadIndexHeader(IndexFile& f, unsigned char* header) {
  unsigned char h[kHeaderSize];
  if (!btree_io::ReadExact(f.fd, f.hostPath, h, kHeaderSize, 0)) return false;
  // Another key length or order does not fit the work area's layout.
  if (Get16Le(h + kHdrKeyLength) != f.layout.keyLength || Get16Le(h + kHdrOrder) != f.layout.order)
    return false;
  std::memcpy(header, h, kHeaderSize);
  return true;
}

IndexFile* OpenSlot(std::span<uint16_t> workArea) {
  if (workArea.size_bytes() < kControlSize) return nullptr;
  const unsigned char* w = WaBytes(workArea);
  return FindIndexSlot(Get16Le(w + kWaHandle), Get64Le(w + kWaOpenMark));
}

}  // namespace

void BtreeWorkSize(uint16_t keyLength, uint16_t order, uint16_t heightFactor, uint16_t& words) {
  uint16_t s = uint16_t(uint16_t(2 * (keyLength + 8) * order) + 10);
  words = uint16_t(uint16_t(keyLength + 4 * s + 6 * heightFactor + 136 + 1) / 2);
}

namespace {

bool g_lastOpenMadeFile = false;

// BtreeOpen, and with `forReading` the fallback of BtreeOpenForReading.
void OpenIntoWorkArea(std::string_view fileName, uint16_t keyLength, uint16_t order,
                      uint16_t heightFactor, std::span<uint16_t> workArea, BtreeStatus& status,
                      bool forReading, bool& readOnly) {
  readOnly = false;
  g_lastOpenMadeFile = false;
  WaLayout l = ComputeLayout(keyLength, order, heightFactor);
  if (!l.ok || workArea.size_bytes() < l.total) {
    if (workArea.size_bytes() >= kControlSize) std::memset(WaBytes(workArea), 0, kControlSize);
    status = kBtreeInvalid;
    return;
  }
  unsigned char* w = WaBytes(workArea);
  SetupWorkArea(w, l);
  // A longer name is refused rather than cut into the name of another file.
  std::string host;
  if (fileName.size() > kWaMaxName || !HostPath(fileName, host)) {
    status = kBtreeCannotOpen;
    return;
  }
  std::memcpy(w + kWaName, fileName.data(), fileName.size());
  w[kWaName + fileName.size()] = 0;
  uint16_t handle = 0;
  IndexFile* f = AllocIndexSlot(handle);
  if (!f) {
    status = kBtreeCannotOpen;
    return;
  }
  f->layout = l;
  f->nodes.Reset(l.nodeSize, NodeStoreBound(l.nodeSize));
  f->hostPath = host;
  int fd = btree_io::Open(host, O_RDWR);
  if (fd < 0 && forReading && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    btree_io::NoteFailure(host, errno);  // why it is read-only, for the caller's message
    fd = btree_io::Open(host, O_RDONLY);
    readOnly = fd >= 0;
  }
  if (fd < 0 && errno == ENOENT) {
    bool lost = false;
    fd = CreateWhole(host, l, w + kWaHeader, status, lost);
    g_lastOpenMadeFile = fd >= 0;
    if (lost) {
      fd = btree_io::Open(host, O_RDWR);
      if (fd < 0) status = kBtreeCannotOpen;
    } else if (fd < 0) {
      ReleaseIndexSlot(*f);
      return;
    }
  } else if (fd < 0) {
    btree_io::NoteFailure(host, errno);  // the file and the system's reason, for the message
    status = kBtreeCannotOpen;
  }
  if (fd < 0) {
    ReleaseIndexSlot(*f);
    return;
  }
  // A run reads a few hundred nodes: each read would check (and now and then
  // write) the file's access time. The owner of the file may leave it as is.
  if (const int fl = fcntl(fd, F_GETFL); fl >= 0) (void)fcntl(fd, F_SETFL, fl | O_NOATIME);
  f->fd = fd;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !ReadIndexHeader(*f, w + kWaHeader) ||
      !RefreshIndexLength(*f)) {
    close(fd);
    ReleaseIndexSlot(*f);
    status = kBtreeInvalid;
    return;
  }
  Put16Le(w + kWaHandle, handle);
  Put32Le(w + kWaOpenMark, uint32_t(f->openMark));
  Put32Le(w + kWaOpenMark + 4, uint32_t(f->openMark >> 32));
  status = kBtreeOk;
}

}  // namespace

bool BtreeLastOpenMadeFile() { return g_lastOpenMadeFile; }

void BtreeOpen(std::string_view fileName, uint16_t keyLength, uint16_t order, uint16_t heightFactor,
               std::span<uint16_t> workArea, BtreeStatus& status) {
  bool readOnly = false;
  OpenIntoWorkArea(fileName, keyLength, order, heightFactor, workArea, status, false, readOnly);
}

void BtreeOpenForReading(std::string_view fileName, uint16_t keyLength, uint16_t order,
                         uint16_t heightFactor, std::span<uint16_t> workArea, BtreeStatus& status,
                         bool& readOnly) {
  OpenIntoWorkArea(fileName, keyLength, order, heightFactor, workArea, status, true, readOnly);
}

void BtreeClose(std::span<uint16_t> workArea, BtreeStatus& status) {
  IndexFile* f = OpenSlot(workArea);
  if (!f) {
    status = kBtreeCloseFailed;  // not open: no file of anyone else is closed
    return;
  }
  // Rolled back only under the exclusive lock: without it another run may
  // own the files by now, and the journal is left for the next locker.
  if (f->txn && !RollBackTransaction(*f)) DropTransaction(*f);
  int rc = close(f->fd);
  ReleaseIndexSlot(*f);
  unsigned char* w = WaBytes(workArea);
  Put16Le(w + kWaHandle, 0);
  std::memset(w + kWaOpenMark, 0, 8);
  status = rc == 0 ? kBtreeOk : kBtreeCloseFailed;
}

BtreeStatus BtreeLock(std::span<uint16_t> workArea, BtreeLockKind kind) {
  IndexFile* f = OpenSlot(workArea);
  if (!f) return kBtreeInvalid;
  int op = kind == BtreeLockKind::Shared ? LOCK_SH : kind == BtreeLockKind::Exclusive ? LOCK_EX : LOCK_UN;
  // The lock already held: nobody else can have changed the file since it
  // was taken, so what was read under it stays good.
  if (op != LOCK_UN && op == f->heldLock) return kBtreeOk;
  // An open transaction ends with the exclusive lock: undone while it is
  // still held (a rollback that fails leaves the journal to the next locker).
  if (f->txn && !RollBackTransaction(*f)) DropTransaction(*f);
  DropNodeCache(*f);
  f->heldLock = 0;  // a changed flock is released before it is taken again
  bool timedOut = false;
  if (btree_io::Lock(f->fd, f->hostPath, op, &timedOut)) {
    f->heldLock = op == LOCK_UN ? 0 : op;
    // A file renamed over the index's name (or a directory removed, made
    // again or replaced by a copy) while this run had it open: the lock
    // guards a file that nobody else opens any more.
    if (op != LOCK_UN && !btree_io::NamesFile(f->hostPath, f->fd)) {
      if (btree_io::Lock(f->fd, f->hostPath, LOCK_UN)) f->heldLock = 0;
      btree_io::NoteFailureText(f->hostPath, "replaced by another file while it was open");
      return kBtreeIoError;
    }
    return kBtreeOk;
  }
  return timedOut ? kBtreeLockTimeout : kBtreeIoError;
}

void BtreeLockWait(uint32_t seconds) { btree_io::SetLockWait(seconds); }
uint32_t BtreeLockWaitSeconds() { return btree_io::LockWait(); }
void BtreeLockWaitNotice(std::function<void(const std::string& hostPath)> notice) {
  btree_io::SetLockWaitNotice(std::move(notice));
}
std::string BtreeLastFailure() { return btree_io::LastFailure(); }

BtreeStatus BtreeReloadHeader(std::span<uint16_t> workArea) {
  Tree t;
  if (!BindTree(workArea, t)) return kBtreeInvalid;
  t.DropRootCopy();
  if (t.file->txn) return kBtreeOk;
  unsigned char before[kHeaderSize];
  std::memcpy(before, t.Header(), kHeaderSize);
  if (!ReadIndexHeader(*t.file, t.Header())) {
    DropNodeCache(*t.file);
    return kBtreeInvalid;
  }
  if (std::memcmp(before, t.Header(), kHeaderSize) != 0) DropNodeCache(*t.file);
  if (!RefreshIndexLength(*t.file)) return kBtreeInvalid;
  return kBtreeOk;
}
