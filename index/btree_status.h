// The status codes every index operation answers with, as numbers fixed
// once: callers store and compare them, so the values are part of the
// interface. A header of its own so that the index's internal steps
// (index/tree_ops.h) and the journal can name them without the operations
// of index/btree.h.
#pragma once

#include <cstdint>

// Status codes: the values are part of the interface (stored and compared by
// callers as numbers), so they are fixed here once.
//    0  Ok          done; BtreeFind: found
//    1  NotFound    BtreeFind: not found (also an empty index, an empty key,
//                   prefix length 0, no key after the search position)
//    2  KeyExists   BtreeInsert: the key is present; its record number is
//                   handed back; no write
//    3  CannotOpen  BtreeOpen: the file can neither be opened nor created, or
//                   the name is longer than 64 characters or names no host path
//    4  Invalid     BtreeOpen: the file is shorter than its 16-byte header or
//                   its key length or order differ from the ones given; any
//                   operation: a node read failed or was damaged while
//                   descending, or the work area is not open (or not one of
//                   these parameters); BtreeFind: prefix length above the key length
//    5  WriteError  BtreeOpen: the header of a new file cannot be written (no
//                   file is left)
//    6  IoError     a read or write failed, or a node was damaged, while
//                   stepping to the next key or changing the tree
//    7  TooDeep     the path from the root would reach H levels: the height
//                   factor is too small
//    8  LockTimeout BtreeLock: another process held the index longer than
//                   the wait that BtreeLockWait set
//   -1  CloseFailed BtreeClose: closing failed, or the work area was not open
using BtreeStatus = int16_t;
inline constexpr BtreeStatus kBtreeOk = 0;
inline constexpr BtreeStatus kBtreeNotFound = 1;
inline constexpr BtreeStatus kBtreeKeyExists = 2;
inline constexpr BtreeStatus kBtreeCannotOpen = 3;
inline constexpr BtreeStatus kBtreeInvalid = 4;
inline constexpr BtreeStatus kBtreeWriteError = 5;
inline constexpr BtreeStatus kBtreeIoError = 6;
inline constexpr BtreeStatus kBtreeTooDeep = 7;
inline constexpr BtreeStatus kBtreeLockTimeout = 8;
inline constexpr BtreeStatus kBtreeCloseFailed = -1;
