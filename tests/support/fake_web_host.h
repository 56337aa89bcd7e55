#pragma once

// A web service host whose snapshot, history and settings a test sets (no password by default),
// recording the administration commands it is handed.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "web/web_host.h"

namespace zarnik::test {

class FakeWebHost : public WebHost {
  public:
    WebSnapshot snapshot() const override {
        std::lock_guard lock(mutex_);
        return snap_;
    }
    SongHistory history() const override {
        std::lock_guard lock(mutex_);
        return history_;
    }
    WebSettings settings() const override {
        std::lock_guard lock(mutex_);
        return settings_;
    }
    std::string currentLogPath() const override { return {}; }
    bool runCommand(const WebCommand& c, std::string& why) override {
        std::lock_guard lock(mutex_);
        commands.push_back(c);
        why = refusal;
        return true;
    }

    void setServers(std::vector<ServerEntry> servers, int def = 0, int touch = 30) {
        std::lock_guard lock(mutex_);
        snap_.servers = std::make_shared<const std::vector<ServerEntry>>(std::move(servers));
        snap_.snapshotDefault = def;
        snap_.touchInterval = touch;
    }
    void setSettings(WebSettings s) {
        std::lock_guard lock(mutex_);
        settings_ = std::move(s);
    }
    void setHistory(SongHistory h) {
        std::lock_guard lock(mutex_);
        history_ = std::move(h);
    }

    std::vector<WebCommand> commands;
    std::string refusal;  // what every command is refused with; empty: carried out

  private:
    mutable std::mutex mutex_;
    WebSnapshot snap_;
    SongHistory history_;
    WebSettings settings_ = [] {
        WebSettings s;
        s.authorizeAll = false;  // most tests look at pages, not at the password
        return s;
    }();
};

}  // namespace zarnik::test
