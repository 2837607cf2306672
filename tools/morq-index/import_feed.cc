// See import_feed.h. The reading thread touches nothing but its own walk,
// the files it reads and the chunks it hands over: the collectors and the
// index keep state that is not made for two threads.
#include "tools/morq-index/import_feed.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>
#include <utility>

#include "dos/ascii_case.h"
#include "dos/crc32.h"
#include "tools/morq-index/tool_index.h"

namespace {

constexpr size_t kChunkItems = 128;
constexpr size_t kChunksAhead = 8;

// The start of every source text of an area, made once: the name given with
// its separator, upper-cased.
struct SourcePrefix {
  explicit SourcePrefix(const std::string& given) : dos(IsDosSpelling(given)) {
    const char sep = dos ? '\\' : '/';
    std::string base = given;
    while (base.size() > 1 && (base.back() == '/' || (dos && base.back() == '\\'))) base.pop_back();
    text = UpperAscii(base + sep);
  }
  std::string Source(std::string_view relative) const {
    std::string out = text + UpperAscii(relative);
    if (dos)
      for (size_t i = text.size(); i < out.size(); ++i)
        if (out[i] == '/') out[i] = '\\';
    return out;
  }
  bool dos;
  std::string text;
};

// True when the collectors would take the file as one member whose CRC is
// that of its bytes: only ZIPs and ".EXE" files (which may hold one) are
// opened as archives, unless MORQ.INI turns on other kinds, which are known
// by their bytes.
bool ReadAsOneMember(const KindSet& kinds, std::string_view name) {
  if (kinds.AnyBesidesZip()) return false;
  if (name.size() < 4) return true;
  const std::string ext = UpperAscii(name.substr(name.size() - 4));
  return ext != ".ZIP" && ext != ".EXE";
}

class Reader {
 public:
  using Push = std::function<bool(std::vector<ImportItem>&&)>;
  Reader(const std::vector<ImportArea>& areas, const SkipDir& skip, const KindSet& kinds, Push push)
      : areas_(areas), skip_(skip), kinds_(kinds), push_(std::move(push)) {
    chunk_.reserve(kChunkItems);
  }

  void Run() {
    for (size_t a = 0; a < areas_.size(); ++a) {
      const ImportArea& area = areas_[a];
      const SourcePrefix prefix(area.Given);
      std::string base = area.Host;
      if (base.back() != '/') base.push_back('/');
      std::string error;
      const WalkEnd end = WalkArea(area.Host, skip_, [&](const AreaFile& f) {
        return Visit(f, base, prefix);
      }, error);
      if (end == WalkEnd::Stopped) return;
      ImportItem done;
      done.Area = a;
      done.Failed = end == WalkEnd::Failed;
      done.Error = std::move(error);
      if (!Emit(std::move(done))) return;
    }
    (void)Flush();
  }

 private:
  bool Visit(const AreaFile& f, const std::string& base, const SourcePrefix& prefix) {
    ImportItem item;
    item.What = ImportItem::Kind::Collect;
    if (ReadAsOneMember(kinds_, f.Name)) {
      const FileCrcResult r = FileCrc32At(f.DirFd, f.Name);
      if (r.Status == FileCrcStatus::NotRegular) return true;  // replaced since it was listed
      // A file that could not be read goes the collectors' way, which tells
      // the sysop so as the tester would.
      if (r.Status != FileCrcStatus::Unreadable) {
        item.What = ImportItem::Kind::Summed;
        item.Name = UpperAscii(f.Name);
        item.Crc = r.Crc;
      }
      item.Bytes = r.Size;
    } else {
      struct stat st;
      if (fstatat(f.DirFd, f.Name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return true;
      item.Bytes = uint64_t(st.st_size);
    }
    item.Host.assign(base).append(f.Relative);
    item.Source = prefix.Source(f.Relative);
    return Emit(std::move(item));
  }

  bool Emit(ImportItem&& item) {
    chunk_.push_back(std::move(item));
    return chunk_.size() < kChunkItems || Flush();
  }

  bool Flush() {
    if (chunk_.empty()) return true;
    const bool more = push_(std::move(chunk_));
    chunk_ = {};
    chunk_.reserve(kChunkItems);
    return more;
  }

  const std::vector<ImportArea>& areas_;
  const SkipDir& skip_;
  const KindSet& kinds_;
  Push push_;
  std::vector<ImportItem> chunk_;
};

// The chunks between the reading thread and the import.
struct Handover {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::vector<ImportItem>> chunks;
  bool done = false, stop = false;
  Reader* reader = nullptr;
};

void* ReaderThread(void* arg) {
  Handover& h = *static_cast<Handover*>(arg);
  h.reader->Run();
  std::lock_guard<std::mutex> lock(h.m);
  h.done = true;
  h.cv.notify_all();
  return nullptr;
}

// Starts the reading thread with every signal blocked, so that signals keep
// going to the import's own thread. False when no thread could be made.
bool StartReading(pthread_t& thread, Handover& h) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const bool started = pthread_create(&thread, nullptr, ReaderThread, &h) == 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return started;
}

}  // namespace

void FeedImport(const std::vector<ImportArea>& areas, const SkipDir& skip, const KindSet& kinds,
                const ConsumeChunk& consume) {
  Handover h;
  Reader threaded(areas, skip, kinds, [&h](std::vector<ImportItem>&& chunk) {
    std::unique_lock<std::mutex> lock(h.m);
    h.cv.wait(lock, [&h] { return h.stop || h.chunks.size() < kChunksAhead; });
    if (h.stop) return false;
    h.chunks.push_back(std::move(chunk));
    h.cv.notify_all();
    return true;
  });
  h.reader = &threaded;
  pthread_t thread;
  if (!StartReading(thread, h)) {
    Reader inline_(areas, skip, kinds, [&consume](std::vector<ImportItem>&& chunk) { return consume(chunk); });
    inline_.Run();
    return;
  }
  for (;;) {
    std::vector<ImportItem> chunk;
    {
      std::unique_lock<std::mutex> lock(h.m);
      h.cv.wait(lock, [&h] { return h.done || !h.chunks.empty(); });
      if (h.chunks.empty()) break;
      chunk = std::move(h.chunks.front());
      h.chunks.pop_front();
      h.cv.notify_all();
    }
    if (!consume(chunk)) {
      std::lock_guard<std::mutex> lock(h.m);
      h.stop = true;
      h.cv.notify_all();
      break;
    }
  }
  pthread_join(thread, nullptr);
}
