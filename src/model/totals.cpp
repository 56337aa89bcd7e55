#include "model/totals.h"

namespace zarnik {

void SongHistory::update(const std::string& song, std::int32_t now) {
    if (song == slots_[0].title) return;
    for (std::size_t i = kSlots - 1; i > 0; --i) slots_[i] = std::move(slots_[i - 1]);
    slots_[0] = Slot{song, now};
    count_ = 0;
    for (std::size_t i = 1; i < kSlots; ++i) {
        if (!slots_[i].title.empty()) ++count_;
    }
}

}  // namespace zarnik
