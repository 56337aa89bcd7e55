/*
 * Maps each field number to a pointer to member: text fields through textMember and the three
 * counts through figureMember. The field operations can then loop over numbers instead of naming
 * members. Each number from kAddress to kLastError is found by exactly one map. For that number
 * the other map returns null, and both do for any number outside the range.
 */
#include "model/server_entry.h"

namespace zarnik {

namespace {

using F = ServerEntry::Field;

std::string ServerEntry::*textMember(F f) {
    switch (f) {
        case F::kAddress:
            return &ServerEntry::address;
        case F::kServerType:
            return &ServerEntry::serverType;
        case F::kDescription:
            return &ServerEntry::description;
        case F::kCurrentSong:
            return &ServerEntry::currentSong;
        case F::kAuthUser:
            return &ServerEntry::authUser;
        case F::kAuthPassword:
            return &ServerEntry::authPassword;
        case F::kTrueLocation:
            return &ServerEntry::trueLocation;
        case F::kStatus:
            return &ServerEntry::status;
        case F::kProbeState:
            return &ServerEntry::probeState;
        case F::kLastError:
            return &ServerEntry::lastError;
        case F::kListeners:
        case F::kMaxListeners:
        case F::kBitrate:
            break;
    }
    return nullptr;
}

Figure ServerEntry::*figureMember(F f) {
    switch (f) {
        case F::kListeners:
            return &ServerEntry::listeners;
        case F::kMaxListeners:
            return &ServerEntry::maxListeners;
        case F::kBitrate:
            return &ServerEntry::bitrate;
        default:
            return nullptr;
    }
}

}  // namespace

// An unknown count and a number outside the fields both give an empty string.
std::string ServerEntry::fieldText(Field f) const {
    if (const auto figure = figureMember(f)) return (this->*figure).text();
    if (const auto text = textMember(f)) return this->*text;
    return {};
}

void ServerEntry::setFieldText(Field f, std::string_view text) {
    // A count goes through Figure::read, so empty text makes it unknown rather than 0.
    if (const auto figure = figureMember(f)) this->*figure = Figure::read(text);
    if (const auto member = textMember(f)) (this->*member).assign(text);
}

void ServerEntry::clearFields(Field from, Field to) {
    // Counts become unknown; nothing happens when from is after to.
    for (int i = from; i <= to; ++i) {
        const auto f = static_cast<Field>(i);
        if (const auto figure = figureMember(f)) (this->*figure).clear();
        if (const auto text = textMember(f)) (this->*text).clear();
    }
}

void ServerEntry::takeChanges(const ServerEntry& now, const ServerEntry& before) {
    // Example: if only status differs between now and before, only status is copied, even where
    // this entry's other fields differ from now.
    for (int i = kAddress; i <= kLastError; ++i) {
        const auto f = static_cast<Field>(i);
        if (const auto figure = figureMember(f)) {
            if (now.*figure != before.*figure) this->*figure = now.*figure;
        } else if (const auto text = textMember(f)) {
            if (now.*text != before.*text) this->*text = now.*text;
        }
    }
}

}  // namespace zarnik
