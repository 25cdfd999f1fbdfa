/*
 * Stores events in a circular array in which equal indexes mean empty.
 */
#include "display/event_queue.h"

void EventRing::Post(int code, int value) {
  if (code == EV_REDRAW) {
    for (int i = read_; i != write_; i = (i + 1) % kSize)
      if (entries_[i].code == EV_REDRAW) return;
  }
  if (code == EV_QUIT) Clear();
  entries_[write_] = {code, static_cast<int16_t>(value)};
  write_ = (write_ + 1) % kSize;
  // With read_ 0 and write_ 49, slot 49 is filled but write_ steps back to 49, so the entry stays
  // invisible.
  if (write_ == read_) write_ = (write_ + kSize - 1) % kSize;  // full: drop the new one
}

int EventRing::Take(int16_t* value) {
  if (Empty()) return 0;
  const Entry& e = entries_[read_];
  if (value) *value = e.value;
  read_ = (read_ + 1) % kSize;
  return e.code;
}
