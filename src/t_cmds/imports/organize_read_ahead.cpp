#include "t_cmds/imports/organize_read_ahead.hpp"

#include <algorithm>
#include <utility>

namespace vyx::imports {

OrganizeReadAhead::OrganizeReadAhead(const indexing::FileReaders& readers, std::span<const OrganizeUnit> units,
                                     std::size_t window, const std::atomic<bool>* cancel, fs::path staging)
    : readers_(readers), units_(units), window_(window), cancel_(cancel), staging_(std::move(staging)), slots_(units.size()),
      reader_([this] {
        try {
          read_loop();
        } catch (...) {
          stop_reading();  // the run reads the rest itself
        }
      }) {}

OrganizeReadAhead::~OrganizeReadAhead() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  reader_cv_.notify_all();
  reader_.join();
}

std::size_t OrganizeReadAhead::index_of(const OrganizeUnit& unit) const {
  const auto* p = &unit;
  if (units_.empty() || p < units_.data() || p >= units_.data() + units_.size()) return units_.size();
  return static_cast<std::size_t>(p - units_.data());
}

void OrganizeReadAhead::stop_reading() {
  {
    std::lock_guard lock(mutex_);
    for (Slot& slot : slots_)
      if (slot.state == SlotState::reading) slot.state = SlotState::dropped;
  }
  read_cv_.notify_all();
}

bool OrganizeReadAhead::reader_may_go() const {
  return stopping_ || (wanted_ && reader_at_ < next_ + reader_reach_);
}

// Wakes the thread only when what it waits for has come: every unit the run passes would
// otherwise cost a wake-up of the other core.
void OrganizeReadAhead::wake_reader(std::unique_lock<std::mutex>& lock) {
  const bool wake = reader_waiting_ && reader_may_go();
  lock.unlock();
  if (wake) reader_cv_.notify_one();
}

void OrganizeReadAhead::read_loop() {
  for (std::size_t i = 0; i < units_.size(); ++i) {
    const OrganizeUnit& unit = units_[i];
    bool stage = false;
    {
      std::unique_lock lock(mutex_);
      if (slots_[i].state != SlotState::waiting) continue;  // the run came first
      reader_at_ = i;
      reader_reach_ = window_;
      if (!reader_may_go()) {
        // A full window is read again once half of it is used: fewer wake-ups, as far ahead.
        if (wanted_) reader_reach_ = std::max<std::size_t>(1, window_ / 2);
        reader_waiting_ = true;
        reader_cv_.wait(lock, [&] { return reader_may_go(); });
        reader_waiting_ = false;
      }
      if (stopping_ || (cancel_ && cancel_->load())) return;
      if (slots_[i].state != SlotState::waiting) continue;  // passed while the thread waited
      if (unit.companion) {
        slots_[i].state = SlotState::dropped;  // a pair's rows are written by its own copy
        continue;
      }
      slots_[i].state = SlotState::reading;
      // A copy is made ahead only with a unit to spare: the run would wait for a copy of the unit
      // it is at or comes to next, which it makes as fast itself.
      stage = !staging_.empty() && unit.size < kStagedCopyLimit && i >= next_ + kStagedCopyLead;
    }
    OrganizeAhead ahead;
    try {
      if (auto r = indexing::read_source_record(readers_, unit.primary, unit.kind)) ahead.record = std::move(*r);
      // A failed copy is left to the run, which copies the source itself and reports a failure.
      if (ahead.record && stage)
        if (auto staged = StagedCopy::make(unit.primary, staging_, ahead.record->before)) ahead.staged = std::move(*staged);
    } catch (...) {
      // A failed read leaves the unit to be read by the run itself, which reports the failure.
    }
    {
      std::lock_guard lock(mutex_);
      // A unit the run passed by meanwhile keeps nothing: its copy goes at once, not at the end.
      if (next_ <= i) std::swap(slots_[i].ahead, ahead);
      slots_[i].state = next_ <= i ? SlotState::read : SlotState::dropped;
    }
    read_cv_.notify_all();
  }
}

OrganizeAhead OrganizeReadAhead::take(const OrganizeUnit& unit) {
  const std::size_t i = index_of(unit);
  if (i == units_.size()) return {};
  std::unique_lock lock(mutex_);
  read_cv_.wait(lock, [&] { return slots_[i].state != SlotState::reading; });
  Slot& slot = slots_[i];
  const bool read = slot.state == SlotState::read;
  slot.state = SlotState::dropped;
  wanted_ = true;
  OrganizeAhead ahead;
  if (read) ahead = std::exchange(slot.ahead, OrganizeAhead{});
  wake_reader(lock);
  return ahead;
}

void OrganizeReadAhead::passed(const OrganizeUnit& unit) {
  const std::size_t i = index_of(unit);
  if (i == units_.size()) return;
  std::unique_lock lock(mutex_);
  Slot& slot = slots_[i];
  // A unit that went without its read (found present, or failed first): the next ones may
  // too, so the thread waits for the run to want a read again.
  if (slot.state != SlotState::dropped) wanted_ = false;
  OrganizeAhead unused;
  if (slot.state != SlotState::reading) {
    slot.state = SlotState::dropped;
    unused = std::exchange(slot.ahead, OrganizeAhead{});
  }
  next_ = std::max(next_, i + 1);
  wake_reader(lock);
}

}  // namespace vyx::imports
