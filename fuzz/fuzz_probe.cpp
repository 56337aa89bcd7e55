// A whole probe against a peer that answers every request with the input: type detection from
// the headers, redirects, and the status parser of whatever kind the reply announces (the
// SHOUTcast page, the Icecast2, Steamcast and peer documents, the Live365 pages).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "loopback_peer.h"
#include "model/server_list.h"
#include "probe/cancel_token.h"
#include "probe/probe.h"

namespace {

class Host : public zarnik::ProbeHost {
  public:
    explicit Host(std::string peer) : peer_(std::move(peer)) {}
    zarnik::ServerList list;
    int touchInterval() const override { return 2; }
    zarnik::RowHandle findRow(const std::string& text) const override { return list.findRow(text); }
    std::string authListGet(const std::string&, const std::string& def) override { return def; }
    void authListSet(const std::string&, const std::string&) override {}
    // An operator who answers the first question only: one that always answers would have
    // the probe ask again for as long as the server refuses.
    std::optional<zarnik::Credentials> askCredentials(const zarnik::RowHandle&,
                                                      const std::string&) override {
        if (asked_++ > 0) return std::nullopt;
        return zarnik::Credentials{"admin", "hackme", false};
    }
    std::string live365Host() const override { return peer_; }
    void probeSong(const zarnik::RowHandle&, const std::string&) override {}
    void rowUpdated(const zarnik::RowHandle&) override {}
    int authPauseMs() const override { return 0; }

  private:
    std::string peer_;
    int asked_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static zarnik::fuzz::LoopbackPeer peer;
    peer.setReply(std::string(reinterpret_cast<const char*>(data), size));
    Host host(peer.address());
    host.list.add(peer.address());
    const zarnik::RowHandle row = host.list.findRow(zarnik::normalizeAddress(peer.address()));
    if (!row) return 0;
    zarnik::CancelToken cancel;
    zarnik::runProbe(host, row, cancel);
    return 0;
}
