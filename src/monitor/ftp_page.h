#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "model/product.h"

namespace zarnik {

// The page the FTP publisher uploads: the operator's template with its "<!--ZNK ...-->" markers
// replaced by live values and a "Powered by" notice placed once. Built piece by piece, as the
// template is read, so the page is never held whole.

// The live values of one upload.
struct PageValues {
    std::string song;                     // the default server's current song
    std::array<std::string, 20> history;  // the songs before it, newest first
    int historyCount = 0;
    std::int32_t listeners = 0;
    std::int32_t maxListeners = 0;
    std::string description;  // of the default server
    std::string status;       // the default row's "Status" cell
};

// The page's first line, ended by CR LF.
std::string generatedByLine();
// The notice put in place of "<@ZNK NOTICE@>" (four lines, each ended by CR LF).
std::string shortNoticeBlock();
// The notice put in place of a closing body tag, or at the end; ends with "</body>" and no line
// end.
std::string longNoticeBlock();

// The part of a song before its first " - " (empty without one), and the part after it (the
// whole song without one).
std::string songArtist(std::string_view song);
std::string songTitle(std::string_view song);

class TemplatePage {
  public:
    explicit TemplatePage(PageValues values) : values_(std::move(values)) {}

    // One template piece with its line end (as read by TemplateReader) -> the text to upload.
    std::string piece(std::string piece);
    // What follows the last piece: the long notice and "</html>" when no notice was placed.
    std::string finish() const;
    int placed() const { return placed_; }

  private:
    void replaceMarkers(std::string& text) const;

    PageValues values_;
    long opened_ = 0;  // "<!--" seen so far in the template
    long closed_ = 0;  // "-->" seen so far
    int placed_ = 0;   // notice blocks inserted
};

// Reads a template as text: CR LF becomes LF, and a line longer than 254 characters arrives as
// several pieces. Owns its file.
class TemplateReader {
  public:
    static constexpr std::size_t kPieceChars = 254;

    TemplateReader() = default;
    ~TemplateReader();
    TemplateReader(const TemplateReader&) = delete;
    TemplateReader& operator=(const TemplateReader&) = delete;

    // False when the file cannot be opened, is not a regular file, or cannot be read.
    bool open(const std::string& path);
    // The next piece; false at the end or on a read error (see failed()).
    bool next(std::string& piece);
    bool failed() const { return failed_; }

  private:
    int get();

    std::FILE* file_ = nullptr;
    bool failed_ = false;
    int pending_ = -1;  // a character read ahead after a lone CR
};

// Each CR LF as a plain LF: the ASCII transfer turns every LF into CR LF on the wire.
std::string lfLineEnds(std::string_view text);

}  // namespace zarnik
