#include "tractrac/document/document_arena.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <optional>

namespace quaymark::document_memory {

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

}  // namespace quaymark::document_memory
