// The shared body of the header walkers' libFuzzer targets: one kind's walk
// over the input as an archive at offset 0 (its header check skipped, so
// every input reaches the walk), then the search for an archive of that
// kind in the input, each member turned into a table row. Deterministic, no
// files, no other program.
#pragma once

#include <cstddef>
#include <cstdint>

#include "members/kind_listing.h"

class NullKindLog : public LogSink {
 public:
  void LogLine(std::string_view) override {}
};

inline void FuzzKindWalk(ArchiveKind kind, const uint8_t* data, size_t size) {
  static MemberTable table;
  NullKindLog log;
  CollectContext ctx{table, log, "FUZZ.BIN", true};
  ctx.Kinds = ZipOnly();
  ctx.Kinds.Add(kind);
  ByteSource src;
  src.OpenBuffer({data, size});
  table.LastMember = 0;
  (void)ListArchiveKind(ctx, src, KindFound{KindRowOf(kind), 0});
  const KindFound found = FindArchiveKind(src, ctx.Kinds);
  if (found.Row == nullptr) return;
  table.LastMember = 0;
  (void)ListArchiveKind(ctx, src, found);
}
