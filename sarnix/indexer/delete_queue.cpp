#include "sarnix/indexer/delete_queue.h"

#include <mutex>

namespace sarnix {

std::shared_ptr<DeleteQueue> DeleteQueue::create() { return std::shared_ptr<DeleteQueue>(new DeleteQueue()); }

DeleteCursor DeleteQueue::cursor() {
  std::shared_ptr<DeleteBlock> block;
  {
    std::shared_lock lock(mutex_);
    block = last_block_.lock();
  }
  if (!block) {
    std::unique_lock lock(mutex_);
    // Another thread may have made the block between the two locks.
    block = last_block_.lock();
    if (!block) {
      block = std::make_shared<DeleteBlock>(std::make_shared<const std::vector<DeleteOperation>>(),
                                            shared_from_this());
      last_block_ = block;
    }
  }
  const uint64_t end = block->operations().size();
  return DeleteCursor(std::move(block), end);
}

void DeleteQueue::push(DeleteOperation operation) {
  std::unique_lock lock(mutex_);
  pending_.push_back(std::move(operation));
}

std::shared_ptr<DeleteBlock> DeleteQueue::flush() {
  std::unique_lock lock(mutex_);
  if (pending_.empty()) return nullptr;
  auto operations = std::make_shared<const std::vector<DeleteOperation>>(std::move(pending_));
  pending_.clear();
  auto block = std::make_shared<DeleteBlock>(std::move(operations), shared_from_this());
  last_block_ = block;
  return block;
}

std::shared_ptr<DeleteBlock> DeleteBlock::next_block() {
  {
    std::shared_lock lock(link_mutex_);
    if (auto* next = std::get_if<std::shared_ptr<DeleteBlock>>(&next_)) return *next;
  }
  std::unique_lock lock(link_mutex_);
  if (auto* next = std::get_if<std::shared_ptr<DeleteBlock>>(&next_)) return *next;
  std::shared_ptr<DeleteBlock> block = std::get<std::shared_ptr<DeleteQueue>>(next_)->flush();
  if (block) next_ = block;
  return block;
}

const DeleteOperation* DeleteCursor::get() {
  if (position_ >= block_->operations().size()) {
    std::shared_ptr<DeleteBlock> next = block_->next_block();
    if (!next) return nullptr;
    // Flushed blocks are never empty.
    block_ = std::move(next);
    position_ = 0;
  }
  return &block_->operations()[position_];
}

void DeleteCursor::advance() {
  if (get() != nullptr) ++position_;
}

void DeleteCursor::skip_to(Opstamp target) {
  for (const DeleteOperation* op = get(); op != nullptr && op->opstamp < target; op = get()) advance();
}

}  // namespace sarnix
