#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "model/file_io.h"

namespace zarnik {

// A small ini reader and writer that behaves like the Windows private-profile calls: section and
// key names match without regard to ASCII case, reads return at most 254 characters, writes
// change only the key they name and keep every other section, key, line and their order.
// Files are written with CR LF line ends.
class IniFile {
  public:
    static constexpr std::size_t kMaxRead = 254;

    // Replaces the contents with the file's; false (and empty) when it cannot be read.
    bool load(const std::filesystem::path& path);
    void parse(std::string_view text);
    // Written through a temporary file renamed over the old one.
    // Settings files hold stored credentials: written for the owner alone unless told otherwise.
    bool save(const std::filesystem::path& path, std::string* error = nullptr,
              FileAccess access = FileAccess::Private) const;
    std::string text() const;

    bool has(std::string_view section, std::string_view key) const;
    // The stored value (surrounding blanks removed, cut to kMaxRead), or `def` when absent.
    std::string get(std::string_view section, std::string_view key,
                    std::string_view def = {}) const;
    // A leading optional "-" and decimal digits; text without them gives 0, a missing key `def`.
    std::int32_t getInt(std::string_view section, std::string_view key, std::int32_t def) const;
    // Stores a value; line breaks in it become blanks. A key the file cannot hold on one line of
    // its section (empty, holding "=" or a line break, or starting with "[") is refused: false,
    // and nothing changes.
    bool set(std::string_view section, std::string_view key, std::string_view value);
    void remove(std::string_view section, std::string_view key);
    // Key names of a section in file order.
    std::vector<std::string> keys(std::string_view section) const;

  private:
    struct Line {
        std::string text;   // the line as it stands in the file
        std::string key;    // trimmed key, for lines holding "="
        std::string value;  // trimmed value
        bool isKey = false;
    };
    struct Section {
        std::string name;
        bool hasHeader = true;  // false for lines before the first section header
        std::vector<Line> lines;
    };

    const Section* findSection(std::string_view name) const;
    Section* findSection(std::string_view name);
    static const Line* findKey(const Section& s, std::string_view key);

    std::vector<Section> sections_;
};

}  // namespace zarnik
