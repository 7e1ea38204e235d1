// A first-in, first-out queue over one vector, for the small queues of the extraction (the
// worker pool's tasks and parts, the items in flight): less code than std::deque's. The items
// taken are passed by an index (each reset to an empty value at once, so that what it owns
// goes when it is taken) and dropped from the vector once the queue is empty or they are half
// of it, so every operation but Erase costs constant time on average.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace rtl {

// T must be default-constructible and move-assignable (an empty value replaces a taken one).
template <typename T>
class TFifo {
  public:
    void Push(T item) { items_.push_back(std::move(item)); }
    bool Empty() const { return next_ == items_.size(); }
    std::size_t Size() const { return items_.size() - next_; }

    // The items from the oldest (index 0, the front) to the newest. Precondition for the
    // accessors and PopFront: the index is below Size(), or the queue is not empty.
    T& operator[](std::size_t index) { return items_[next_ + index]; }
    const T& operator[](std::size_t index) const { return items_[next_ + index]; }
    T& Front() { return items_[next_]; }
    T* begin() { return items_.data() + next_; }
    T* end() { return items_.data() + items_.size(); }
    const T* begin() const { return items_.data() + next_; }
    const T* end() const { return items_.data() + items_.size(); }

    // Removes the front item.
    void PopFront() {
        items_[next_++] = T();
        if (next_ == items_.size()) {
            items_.clear();
            next_ = 0;
        } else if (next_ >= 64 && next_ * 2 >= items_.size()) {
            items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(next_));
            next_ = 0;
        }
    }
    // Removes the item at `at` (between begin() and end()); the others keep their order.
    void Erase(T* at) {
        if (at == begin()) {
            PopFront();
            return;
        }
        items_.erase(items_.begin() + (at - items_.data()));
    }

  private:
    std::vector<T> items_;
    std::size_t next_ = 0;  // the index of the front item in items_
};

}  // namespace rtl
