/*
 * Maps each FoundKind to the name a row stores and back, through one table. None has no entry, so
 * its name is empty. Any unlisted or empty name, or one that differs in case, maps to None.
 */
#include "probe/found_kind.h"

#include <utility>

namespace zarnik {

namespace {

constexpr std::pair<FoundKind, std::string_view> kFoundKinds[] = {
    {FoundKind::Icecast2, "Icecast2"},
    {FoundKind::Shoutcast2, "SHOUTcast2"},
    {FoundKind::Peer, "Zarnik"},
    {FoundKind::Shoutcast, "SHOUTcast"},
};

}  // namespace

std::string_view foundKindName(FoundKind kind) {
    for (const auto& [k, name] : kFoundKinds) {
        if (k == kind) return name;
    }
    return {};
}

FoundKind foundKindFromName(std::string_view name) {
    for (const auto& [k, n] : kFoundKinds) {
        if (n == name) return k;
    }
    return FoundKind::None;
}

}  // namespace zarnik
