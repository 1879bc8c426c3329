/*
 * Reads the custom metadata and the declared graph output shapes of an ONNX file by walking its
 * protobuf wire format directly. read_model walks the top-level ModelProto through a buffered
 * FileSource and seeks past every field it does not need. The graph is walked in place in the
 * file, while each metadata entry and each graph output is copied into memory and walked through a
 * MemorySource. At every level for_each_field reads the tags, checks that each length-delimited
 * payload fits inside its enclosing message, and hands the field to a visitor that must consume
 * exactly that payload. Any structural mismatch fails with kMalformed, which the public entry
 * prefixes with the path.
 */
#include "engine/onnx_model_info.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>

#include "app/regular_file.hpp"

namespace kestro::engine {

namespace {

// Field numbers of onnx.proto that lead to the metadata and the output shapes.
namespace field {
constexpr std::uint32_t kModelGraph = 7, kModelMetadataProps = 14;
constexpr std::uint32_t kEntryKey = 1, kEntryValue = 2;
constexpr std::uint32_t kGraphOutput = 12;
constexpr std::uint32_t kValueInfoType = 2;
constexpr std::uint32_t kTypeTensor = 1;
constexpr std::uint32_t kTensorShape = 2;
constexpr std::uint32_t kShapeDim = 1;
constexpr std::uint32_t kDimValue = 1;
}  // namespace field

// Groups (wire types 3 and 4) have no entry here, so for_each_field refuses them as malformed.
enum WireType : std::uint32_t { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kFixed32 = 5 };

constexpr const char* kMalformed = "not a well-formed ONNX model";

// Reads a file through a buffer; skips beyond the buffer become seeks.
class FileSource {
 public:
  explicit FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::uint64_t position() const { return offset_ + cursor_; }
  std::uint64_t size() const { return size_; }

  // Reading past the declared size fails in refill as malformed, never as a short read.
  Result<std::uint8_t> byte() {
    if (cursor_ == filled_) KESTRO_TRY(refill());
    return buffer_[cursor_++];
  }
  // A skip inside the buffer only advances the cursor; a longer one moves offset_ and empties the
  // buffer, so the next byte() issues a single pread at the target. Example: filled_ 65536,
  // cursor_ 65000, skip 1000 sets offset_ to old offset_ + 66000.
  Status skip(std::uint64_t count) {
    if (count <= filled_ - cursor_) {
      cursor_ += count;
      return {};
    }
    offset_ = position() + count;
    cursor_ = filled_ = 0;
    return {};
  }
  Result<std::string> bytes(std::uint64_t count) {
    std::string out;
    out.reserve(count);
    while (out.size() < count) {
      if (cursor_ == filled_) KESTRO_TRY(refill());
      const std::size_t take = std::min<std::uint64_t>(filled_ - cursor_, count - out.size());
      out.append(reinterpret_cast<const char*>(buffer_ + cursor_), take);
      cursor_ += take;
    }
    return out;
  }

 private:
  // offset_ += filled_ moves to the byte after the consumed buffer; after a skip filled_ is
  // already 0, so the seek target stands.
  Status refill() {
    offset_ += filled_;
    cursor_ = filled_ = 0;
    if (offset_ >= size_) return fail(kMalformed);
    for (;;) {
      const ssize_t got = ::pread(fd_, buffer_, sizeof buffer_, static_cast<off_t>(offset_));
      if (got > 0) {
        filled_ = static_cast<std::size_t>(got);
        return {};
      }
      // A zero-byte read means the file ended before the size it was opened with.
      if (got == 0) return fail(kMalformed);
      if (errno != EINTR) return fail(std::strerror(errno));
    }
  }

  int fd_;
  std::uint64_t size_;
  std::uint64_t offset_ = 0;  // file offset of buffer_[0]
  std::size_t cursor_ = 0, filled_ = 0;
  // The 64 KiB buffer is held inline, which is why read_onnx_model_info creates the source on the
  // heap.
  std::uint8_t buffer_[64 * 1024];
};

// Reads an embedded message held in memory.
class MemorySource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t position() const { return cursor_; }
  std::uint64_t size() const { return bytes_.size(); }
  Result<std::uint8_t> byte() {
    if (cursor_ >= bytes_.size()) return fail(kMalformed);
    return static_cast<std::uint8_t>(bytes_[cursor_++]);
  }
  Status skip(std::uint64_t count) {
    cursor_ += count;
    return {};
  }
  Result<std::string> bytes(std::uint64_t count) {
    std::string out(bytes_.substr(cursor_, count));
    cursor_ += count;
    return out;
  }

 private:
  std::string_view bytes_;
  std::size_t cursor_ = 0;
};

// Base-128, low group first: bytes 0x96 0x01 give 0x16 | 1 << 7 = 150. At most ten bytes are read
// (shifts 0 to 63); an eleventh continuation bit is malformed.
template <class Source>
Result<std::uint64_t> read_varint(Source& source) {
  std::uint64_t value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    auto byte = source.byte();
    if (!byte) return std::unexpected(byte.error());
    value |= static_cast<std::uint64_t>(*byte & 0x7f) << shift;
    if ((*byte & 0x80) == 0) return value;
  }
  return fail(kMalformed);
}

// One field of a message: for a length-delimited field `value` is the payload's length and the source
// stands at its first byte; the visitor reads or skips exactly that payload. Other wire types are read
// here (varint values are handed over, fixed ones skipped).
struct Field {
  std::uint32_t number;
  std::uint32_t wire;
  std::uint64_t value;
};

template <class Source>
using FieldVisitor = std::function<Status(Source&, const Field&)>;

template <class Source>
Status for_each_field(Source& source, std::uint64_t end, const FieldVisitor<Source>& visit) {
  while (source.position() < end) {
    auto tag = read_varint(source);
    if (!tag) return std::unexpected(tag.error());
    // A tag is number << 3 | wire; e.g. 0x72 = 114 gives field 14 (metadata_props), wire 2.
    Field f{static_cast<std::uint32_t>(*tag >> 3), static_cast<std::uint32_t>(*tag & 7), 0};
    // Field number 0 does not exist in protobuf.
    if (f.number == 0) return fail(kMalformed);
    switch (f.wire) {
      case kVarint: {
        auto value = read_varint(source);
        if (!value) return std::unexpected(value.error());
        f.value = *value;
        break;
      }
      case kFixed64: KESTRO_TRY(source.skip(8)); break;
      case kFixed32: KESTRO_TRY(source.skip(4)); break;
      case kLengthDelimited: {
        auto length = read_varint(source);
        if (!length) return std::unexpected(length.error());
        // The payload must fit before `end`; the min keeps the subtraction from wrapping when the
        // position already lies past `end`.
        if (*length > end - std::min(end, source.position())) return fail(kMalformed);
        f.value = *length;
        const std::uint64_t payload_end = source.position() + *length;
        KESTRO_TRY(visit(source, f));
        // A visitor that reads too little or too much desynchronises every following tag, so it is
        // refused here.
        if (source.position() != payload_end) return fail(kMalformed);
        // The length was already checked against `end`, so the check after the switch is not
        // needed.
        continue;
      }
      default: return fail(kMalformed);
    }
    // A fixed-width skip or a varint can run past the enclosing message.
    if (source.position() > end) return fail(kMalformed);
    KESTRO_TRY(visit(source, f));
  }
  // The message must end exactly at `end`, not inside a field.
  return source.position() == end ? Status{} : fail(kMalformed);
}

template <class Source>
Status skip_field(Source& source, const Field& f) {
  // Varints are already consumed and fixed fields already skipped, so only a length-delimited
  // payload is left to step over.
  return f.wire == kLengthDelimited ? source.skip(f.value) : Status{};
}

// Walks one embedded message of `length` bytes at the source's position.
template <class Source>
Status for_each_field_of(Source& source, std::uint64_t length, const FieldVisitor<Source>& visit) {
  return for_each_field(source, source.position() + length, visit);
}

// A missing key or value leaves it empty; assigning into the map makes a later entry with the same
// key replace an earlier one.
Status read_metadata_entry(MemorySource& source, std::map<std::string, std::string>& metadata) {
  std::string key, value;
  KESTRO_TRY(for_each_field<MemorySource>(source, source.size(), [&](MemorySource& s, const Field& f) -> Status {
    if (f.wire != kLengthDelimited || (f.number != field::kEntryKey && f.number != field::kEntryValue))
      return skip_field(s, f);
    auto text = s.bytes(f.value);
    if (!text) return std::unexpected(text.error());
    (f.number == field::kEntryKey ? key : value) = std::move(*text);
    return {};
  }));
  metadata[std::move(key)] = std::move(value);
  return {};
}

// ValueInfoProto -> TypeProto -> TypeProto.Tensor -> TensorShapeProto -> Dimension.
Result<std::vector<std::int64_t>> read_output_shape(MemorySource& source) {
  std::vector<std::int64_t> shape;
  const auto dimension = [&](MemorySource& s, const Field& f) -> Status {
    if (f.number != field::kShapeDim || f.wire != kLengthDelimited) return skip_field(s, f);
    // Stays -1 when the dimension carries only a symbolic name or no value at all.
    std::int64_t extent = -1;
    KESTRO_TRY(for_each_field_of<MemorySource>(s, f.value, [&](MemorySource& d, const Field& g) -> Status {
      if (g.number == field::kDimValue && g.wire == kVarint) extent = static_cast<std::int64_t>(g.value);
      return skip_field(d, g);
    }));
    shape.push_back(extent);
    return {};
  };
  // Builds a visitor that enters only field `number` and walks its payload with `inner`; the
  // nesting below follows type (2), tensor_type (1), shape (2), dim (1). An output without a shape
  // gives an empty vector.
  const auto descend = [](std::uint32_t number, FieldVisitor<MemorySource> inner) {
    return [number, inner](MemorySource& s, const Field& f) -> Status {
      if (f.number != number || f.wire != kLengthDelimited) return skip_field(s, f);
      return for_each_field_of(s, f.value, inner);
    };
  };
  KESTRO_TRY(for_each_field<MemorySource>(
      source, source.size(),
      descend(field::kValueInfoType, descend(field::kTypeTensor, descend(field::kTensorShape, dimension)))));
  return shape;
}

// Each graph output (field 12) is copied to memory and decoded; nodes, initializers and the other
// graph fields are skipped by seeking.
Status read_graph(FileSource& source, std::uint64_t length, OnnxModelInfo& info) {
  return for_each_field_of<FileSource>(source, length, [&](FileSource& s, const Field& f) -> Status {
    if (f.number != field::kGraphOutput || f.wire != kLengthDelimited) return skip_field(s, f);
    auto bytes = s.bytes(f.value);
    if (!bytes) return std::unexpected(bytes.error());
    MemorySource output(*bytes);
    auto shape = read_output_shape(output);
    if (!shape) return std::unexpected(shape.error());
    info.output_shapes.push_back(std::move(*shape));
    return {};
  });
}

Result<OnnxModelInfo> read_model(FileSource& source) {
  OnnxModelInfo info;
  KESTRO_TRY(for_each_field<FileSource>(source, source.size(), [&](FileSource& s, const Field& f) -> Status {
    // Non-length-delimited fields were already fully consumed by for_each_field.
    if (f.wire != kLengthDelimited) return {};
    // The graph is walked in place, not copied, since it holds the weights.
    if (f.number == field::kModelGraph) return read_graph(s, f.value, info);
    if (f.number != field::kModelMetadataProps) return s.skip(f.value);
    auto bytes = s.bytes(f.value);
    if (!bytes) return std::unexpected(bytes.error());
    MemorySource entry(*bytes);
    return read_metadata_entry(entry, info.metadata);
  }));
  return info;
}

}  // namespace

Result<OnnxModelInfo> read_onnx_model_info(const std::filesystem::path& path) {
  // Opened without waiting, so that a FIFO in a model's place is refused instead of blocking.
  auto file = app::open_regular_file(path);
  if (!file) {
    // A folder in a model's place reads like any other thing that is not a file.
    const bool folder = file.error().os_error == EISDIR;
    return fail(path.string(), folder ? "not a regular file" : file.error().message);
  }
  // Heap allocation keeps the 64 KiB buffer off the stack.
  auto source = std::make_unique<FileSource>(file->fd.get(), file->size);
  // An empty file would otherwise parse as a valid model with no fields, because the walk's loop
  // never runs (position 0 equals end 0).
  auto info = file->size == 0 ? fail(kMalformed) : read_model(*source);
  if (!info) return fail(path.string(), info.error());
  return info;
}

}  // namespace kestro::engine
