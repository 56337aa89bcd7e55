#pragma once

#include <QIcon>
#include <QPixmap>
#include <array>

namespace zarnik {

// The window's and the tray's pictures, drawn once at start-up (after the QApplication exists).
struct IconSets {
    static constexpr int kCountdownFrames = 11;  // 0..8 count down, 9 service error, 10 stopped
    static constexpr int kGaugeLevels = 15;
    static constexpr int kServerStates = 3;  // all up, some offline, all offline
    static constexpr int kRowIcons = 5;      // peer, SHOUTcast, Icecast2, Live365, Steamcast

    QIcon program;
    std::array<QIcon, kCountdownFrames> countdown;
    std::array<QIcon, kGaugeLevels> gauge;
    std::array<QIcon, kServerStates> serverStatus;
    std::array<QIcon, kRowIcons> rows;

    static const IconSets& get();
};

// One picture of a set at `size` pixels.
QPixmap drawProgramIcon(int size);
QPixmap drawCountdownFrame(int frame, int size);
QPixmap drawGaugeLevel(int level, int size);
QPixmap drawServerStatus(int state, int size);
QPixmap drawRowIcon(int kind, int size);

}  // namespace zarnik
