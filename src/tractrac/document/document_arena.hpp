// The memory of a race document in its Boost.JSON form: one arena per document, freed at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <type_traits>

#include <boost/json.hpp>

namespace quaymark::document_memory {

// The memory of one document in the value form, handed out by bumping a pointer and given back all at once.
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

}  // namespace quaymark::document_memory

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
