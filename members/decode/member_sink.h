// The bytes the decoders produce for each member, handed on as they come to
// whoever wants them besides the decoder (the run's virus scan): a member
// begins with its nested path ("UP.ZIP -> INNER.7Z -> EICAR.COM"), its bytes
// follow in order, and it ends with the reason it was not decoded whole
// (empty when it was). A member the decoder could not decode at all is told
// once as not decoded. The decoders hand their bytes through a MemberTap,
// which does nothing without a sink, so a run without one pays nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class MemberSink {
 public:
  virtual ~MemberSink() = default;
  virtual void Begin(std::string_view path) = 0;
  virtual void Bytes(const unsigned char* data, size_t size) = 0;
  // `why` is empty when every byte of the member came.
  virtual void End(std::string_view why) = 0;
  virtual void NotDecoded(std::string_view path, std::string_view why) = 0;
};

// A sink and the nested path of the archive being decoded; the member's
// stored name is added to it.
class MemberTap {
 public:
  MemberTap() = default;
  MemberTap(MemberSink* sink, std::string archive) : sink_(sink), archive_(std::move(archive)) {}

  bool On() const { return sink_ != nullptr; }
  MemberSink* Sink() const { return sink_; }
  const std::string& Archive() const { return archive_; }
  // "ARCHIVE -> NAME".
  std::string PathOf(std::string_view name) const;
  // The tap of the archive that is member `name` of this one.
  MemberTap Inside(std::string_view name) const {
    return sink_ != nullptr ? MemberTap(sink_, PathOf(name)) : MemberTap();
  }

  void Begin(std::string_view name) const {
    if (sink_ != nullptr) sink_->Begin(PathOf(name));
  }
  void Bytes(const unsigned char* data, size_t size) const {
    if (sink_ != nullptr && size > 0) sink_->Bytes(data, size);
  }
  void End(std::string_view why) const {
    if (sink_ != nullptr) sink_->End(why);
  }
  void NotDecoded(std::string_view name, std::string_view why) const {
    if (sink_ != nullptr) sink_->NotDecoded(PathOf(name), why);
  }

 private:
  MemberSink* sink_ = nullptr;
  std::string archive_;
};

// One member's bytes handed through a tap, from construction to
// destruction: the member ends as not decoded whole unless Whole() was
// called, with the reason Cut() gave, so that every way out of a decoder
// ends it.
class TappedMember {
 public:
  TappedMember(const MemberTap& tap, std::string_view name) : tap_(tap) { tap_.Begin(name); }
  ~TappedMember() {
    if (tap_.On()) tap_.End(whole_ ? std::string_view() : why_.empty() ? kNotToItsEnd : why_);
  }
  TappedMember(const TappedMember&) = delete;
  TappedMember& operator=(const TappedMember&) = delete;
  void Bytes(const unsigned char* data, size_t size) const { tap_.Bytes(data, size); }
  void Whole() { whole_ = true; }
  void Cut(std::string_view why) {
    whole_ = false;
    if (tap_.On()) why_.assign(why);
  }

 private:
  static constexpr std::string_view kNotToItsEnd = "not decoded to its end";
  const MemberTap& tap_;
  bool whole_ = false;
  std::string why_;
};
