#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "web/media_files.h"

namespace zarnik {

// The bodies the media directory answers with. Names are HTML-escaped where they are shown and
// URL-encoded where they are linked.

// True for the audio files a folder offers: names ending in ".mp3" or ".nsv", any letter case.
bool isAudioName(std::string_view name);

// A page in the error-page form, branded "Vantrel" instead of "Zarnik".
std::string vantrelPage(std::string_view title, std::string_view content);
// The page a browser gets instead of an audio file.
std::string forbiddenMediaPage();

// The listing of the folder `relative` ("/" for the top, always ending in "/").
std::string mediaListingPage(std::string_view relative, const std::vector<MediaEntry>& entries);
// "playdir.pls": the folder's audio files as one playlist, addressed through `host`.
std::string folderPlaylist(std::string_view host, std::string_view relative,
                           const std::vector<MediaEntry>& entries);
// The one-entry playlist that points a player back at one file through this server.
std::string filePlaylist(std::string_view host, std::string_view relative);

}  // namespace zarnik
