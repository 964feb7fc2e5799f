#include "t_cmds/imports/organize_read_ahead.hpp"

#include <algorithm>
#include <utility>

namespace vyx::imports {

OrganizeReadAhead::OrganizeReadAhead(std::span<const OrganizeUnit> units, std::size_t window,
                                     const std::atomic<bool>* cancel)
    : units_(units), window_(window), cancel_(cancel), slots_(units.size()),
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
  changed_.notify_all();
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
  changed_.notify_all();
}

void OrganizeReadAhead::read_loop() {
  for (std::size_t i = 0; i < units_.size(); ++i) {
    const OrganizeUnit& unit = units_[i];
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] {
        return stopping_ || slots_[i].state != SlotState::waiting || (wanted_ && i < next_ + window_);
      });
      if (stopping_ || (cancel_ && cancel_->load())) return;
      if (slots_[i].state != SlotState::waiting) continue;  // the run came first
      if (unit.companion) {
        slots_[i].state = SlotState::dropped;  // a pair's rows are written by its own copy
        continue;
      }
      slots_[i].state = SlotState::reading;
    }
    std::optional<indexing::SourceRecord> record;
    try {
      if (auto r = indexing::read_source_record(unit.primary, unit.kind)) record = std::move(*r);
    } catch (...) {
      // A failed read leaves the unit to be read by the run itself, which reports the failure.
    }
    {
      std::lock_guard lock(mutex_);
      slots_[i].record = std::move(record);
      slots_[i].state = SlotState::read;
    }
    changed_.notify_all();
  }
}

std::optional<indexing::SourceRecord> OrganizeReadAhead::take(const OrganizeUnit& unit) {
  const std::size_t i = index_of(unit);
  if (i == units_.size()) return std::nullopt;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return slots_[i].state != SlotState::reading; });
  Slot& slot = slots_[i];
  const bool read = slot.state == SlotState::read;
  slot.state = SlotState::dropped;
  if (!wanted_) {
    wanted_ = true;
    changed_.notify_all();
  }
  if (!read) return std::nullopt;
  return std::exchange(slot.record, std::nullopt);
}

void OrganizeReadAhead::passed(const OrganizeUnit& unit) {
  const std::size_t i = index_of(unit);
  if (i == units_.size()) return;
  {
    std::lock_guard lock(mutex_);
    Slot& slot = slots_[i];
    // A unit that went without its read (found present, or failed first): the next ones may
    // too, so the thread waits for the run to want a read again.
    if (slot.state != SlotState::dropped) wanted_ = false;
    if (slot.state != SlotState::reading) {
      slot.state = SlotState::dropped;
      slot.record.reset();
    }
    next_ = std::max(next_, i + 1);
  }
  changed_.notify_all();
}

}  // namespace vyx::imports
