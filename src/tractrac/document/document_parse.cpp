#include "tractrac/document/document_parse.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "text/utf8.hpp"
#include "tractrac/document/json_util.hpp"
#include "tractrac/document/race_document.hpp"
#include "tractrac/document/size_text.hpp"

namespace quaymark {
namespace document_memory {

// The memory of one parsed document, handed out by bumping a pointer and given back all at once.
// Parsing allocates once per text, key and container, and this makes that much cheaper than the
// general heap (or than boost::json::monotonic_resource behind a second virtual call). Only the
// parser allocates until the document is shared; after that, copies of its parts may be made on
// several threads at once (the window, the load worker, the course poll), hence the lock from then on.
//
// Blocks grow with what the tree has taken, by half of it and at most by `largest_step`, so that
// the memory held stays close to what the tree needs: where memory is committed as it is reserved
// (Windows), what is held is what a load costs, touched or not. A piece larger than a step (a long
// text, a big array) gets a block of its own.
class DocumentArena final : public boost::json::memory_resource {
 public:
  static constexpr std::size_t largest_step = std::size_t{4} << 20;
  static constexpr std::size_t smallest_step = std::size_t{4} << 10;

  explicit DocumentArena(std::size_t first_block) { add_block(first_block); }
  // For an arena built in place by boost::json::make_shared_resource: `self` learns its address.
  DocumentArena(std::size_t first_block, DocumentArena** self) : DocumentArena(first_block) { *self = this; }
  ~DocumentArena() override {
    while (blocks_ != nullptr) {
      Block* next = blocks_->next;
      ::operator delete(blocks_);
      blocks_ = next;
    }
  }
  DocumentArena(const DocumentArena&) = delete;
  DocumentArena& operator=(const DocumentArena&) = delete;

  // From now on allocations may come from several threads.
  void share() { shared_.store(true, std::memory_order_release); }

 private:
  struct alignas(std::max_align_t) Block {
    Block* next;
  };

  class Guard {
   public:
    explicit Guard(std::atomic_flag& busy) : busy_(busy) {
      while (busy_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    ~Guard() { busy_.clear(std::memory_order_release); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    std::atomic_flag& busy_;
  };

  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    // The parser's path, kept small: no other thread yet, and room in the current block.
    if (!shared_.load(std::memory_order_relaxed)) {
      if (void* at = take(bytes, alignment)) return at;
    }
    return allocate_slowly(bytes, alignment);
  }
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }

  // Room for `bytes` in the current block, or nullptr.
  void* take(std::size_t bytes, std::size_t alignment) {
    void* at = base_ + used_;
    std::size_t room = size_ - used_;
    if (std::align(alignment, bytes, at, room) == nullptr) return nullptr;
    used_ = size_ - room + bytes;
    return at;
  }
  void* allocate_slowly(std::size_t bytes, std::size_t alignment);
  void* allocate_apart(std::size_t bytes, std::size_t alignment);
  void add_block(std::size_t size);
  static Block* new_block(std::size_t size);

  Block* blocks_ = nullptr;  // the current block first
  unsigned char* base_ = nullptr;
  std::size_t size_ = 0;
  std::size_t used_ = 0;
  std::size_t next_block_ = 0;
  std::size_t reserved_ = 0;
  std::atomic<bool> shared_{false};
  std::atomic_flag busy_;
};

void* DocumentArena::allocate_slowly(std::size_t bytes, std::size_t alignment) {
  std::optional<Guard> guard;
  if (shared_.load(std::memory_order_relaxed)) guard.emplace(busy_);
  if (void* at = take(bytes, alignment)) return at;
  if (bytes > std::numeric_limits<std::size_t>::max() / 2) throw std::bad_alloc();
  // A large piece (a long text, a big array) would leave the rest of the current block unused.
  if (bytes + alignment > next_block_) return allocate_apart(bytes, alignment);
  add_block(next_block_);
  void* at = take(bytes, alignment);
  if (at == nullptr) throw std::bad_alloc();
  return at;
}

void* DocumentArena::allocate_apart(std::size_t bytes, std::size_t alignment) {
  std::size_t room = bytes + alignment;
  Block* block = new_block(room);
  // Behind the current block, which stays the one that small pieces come from.
  block->next = blocks_->next;
  blocks_->next = block;
  reserved_ += room;
  void* at = block + 1;
  if (std::align(alignment, bytes, at, room) == nullptr) throw std::bad_alloc();
  return at;
}

DocumentArena::Block* DocumentArena::new_block(std::size_t size) {
  return static_cast<Block*>(::operator new(sizeof(Block) + size));
}

void DocumentArena::add_block(std::size_t size) {
  Block* block = new_block(size);
  block->next = blocks_;
  blocks_ = block;
  base_ = reinterpret_cast<unsigned char*>(block + 1);
  size_ = size;
  used_ = 0;
  reserved_ += size;
  next_block_ = std::clamp(reserved_ / 2, smallest_step, largest_step);
}

}  // namespace document_memory
}  // namespace quaymark

// Freeing happens all at once with the arena, so values need not free their parts one by one.
template <>
struct boost::json::is_deallocate_trivial<quaymark::document_memory::DocumentArena> : std::true_type {};

namespace quaymark::document_memory {

// A parsed document together with its memory. The value refers to the arena without counting
// references (no atomic step per element), and since freeing is trivial the tree is never walked
// on destruction: the arena's blocks are simply released.
struct HeldDocument {
  explicit HeldDocument(std::size_t first_block) : memory(first_block) {}

  DocumentArena memory;
  boost::json::value value = boost::json::value(boost::json::storage_ptr(&memory));
};

}  // namespace quaymark::document_memory

namespace quaymark {

namespace json = boost::json;

namespace {

// Where `offset` stands in `body`, counted as an editor does: line and column from 1.
std::string position_text(std::string_view body, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset && i < body.size(); ++i) {
    if (body[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column) + " (byte " +
         std::to_string(offset) + ")";
}

// The body parsed into `storage`: strict UTF-8, then JSON. Throws FetchError.
json::value parse_body(std::string_view body, json::storage_ptr storage) {
  // The value stack starts in this buffer, which spares most allocations while parsing.
  std::array<unsigned char, 4096> stack_buffer{};
  json::parser parser(json::storage_ptr(), json::parse_options(), stack_buffer.data(), stack_buffer.size());
  parser.reset(std::move(storage));
  json::error_code ec;
  std::size_t consumed = parser.write(body.data(), body.size(), ec);
  if (!ec) return parser.release();

  // Boost.JSON checks UTF-8 inside texts, and any non-ASCII byte elsewhere is a syntax error; find
  // which of the two it was to say so.
  if (std::optional<std::size_t> bad = text::first_bad_utf8(body)) {
    std::array<char, 8> hex{};
    std::snprintf(hex.data(), hex.size(), "0x%02X",
                  static_cast<unsigned>(static_cast<unsigned char>(body[*bad])));
    throw FetchError("The race document is not valid UTF-8: byte " + std::string(hex.data()) + " at " +
                     position_text(body, *bad) + " cannot be decoded.");
  }
  if (trim_space(body).empty()) throw FetchError("The race document is empty.");
  throw FetchError("The race document is not valid JSON: " + ec.message() + " at " +
                   position_text(body, consumed) + ".");
}

// The arena's first block: as large as the text, which every tree but the smallest outgrows (a
// regatta's takes about 2.1 times its text), and at most one step.
std::size_t first_block_for(std::string_view body) {
  return std::min(body.size() + 4096, document_memory::DocumentArena::largest_step);
}

}  // namespace

json::value parse_race_json(std::string_view body) {
  try {
    document_memory::DocumentArena* arena = nullptr;
    json::storage_ptr storage =
        json::make_shared_resource<document_memory::DocumentArena>(first_block_for(body), &arena);
    json::value value = parse_body(body, std::move(storage));
    arena->share();
    return value;
  } catch (const std::bad_alloc&) {
    throw FetchError(out_of_memory_text(body.size()));
  }
}

std::shared_ptr<const json::value> parse_race_document(std::string_view body) {
  try {
    auto held = std::make_shared<document_memory::HeldDocument>(first_block_for(body));
    held->value = parse_body(body, held->value.storage());
    held->memory.share();
    return {held, &held->value};
  } catch (const std::bad_alloc&) {
    throw FetchError(out_of_memory_text(body.size()));
  }
}

}  // namespace quaymark
