/*
 * Reads and writes the session file, which holds the server list's addresses and descriptions, the
 * default row index and the listener totals. SessionArchive wraps one byte string: when storing it
 * appends to the string, and when loading it reads from a cursor, with little-endian integers and
 * doubles and length-prefixed strings. exchangeSession walks the same fields in the same order for
 * both directions, so one sequence defines the format. readSessionFile and writeSessionFile only
 * move the bytes to and from disk.
 */
#include "model/session_file.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "model/file_io.h"

namespace zarnik {

namespace {

void tell(const MessageSink& sink, const std::string& text, const std::string& caption) {
    if (sink) sink(text, caption);
}

// UTF-16 code units to this system's 8-bit text (UTF-8); unpaired surrogates become "?".
std::string fromUtf16(const std::u16string& in) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        // A high surrogate followed by a low one makes one code point, written as four bytes:
        // 0xD83D, 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Either half alone becomes
        // "?".
        std::uint32_t c = in[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
            in[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = '?';
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::int32_t wholeListeners(float average) {
    // Cut toward zero; values a 32-bit integer cannot hold are stored as 0.
    if (!std::isfinite(average) || std::fabs(average) >= 2147483647.0f) return 0;
    return static_cast<std::int32_t>(average);
}

}  // namespace

bool SessionArchive::bytes(void* out, std::size_t n) {
    // A short read copies nothing and leaves the cursor where it was.
    if (left() < n) return false;
    std::memcpy(out, data_.data() + pos_, n);
    pos_ += n;
    return true;
}

bool SessionArchive::exchange(std::int32_t& value) {
    // Signed values travel as their unsigned bit pattern, so -1 is stored as FF FF FF FF and comes
    // back as -1.
    std::uint32_t u = static_cast<std::uint32_t>(value);
    if (!exchange(u)) return false;
    value = static_cast<std::int32_t>(u);
    return true;
}

bool SessionArchive::exchange(std::uint32_t& value) {
    unsigned char b[4];
    if (storing_) {
        // Least significant byte first: 0x12345678 is stored as 78 56 34 12.
        for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(value >> (8 * i));
        data_.append(reinterpret_cast<const char*>(b), 4);
        return true;
    }
    if (!bytes(b, 4)) return false;
    value = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
            std::uint32_t{b[3]} << 24;
    return true;
}

bool SessionArchive::exchange(double& value) {
    unsigned char b[8];
    if (storing_) {
        auto bits = std::bit_cast<std::uint64_t>(value);
        for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(bits >> (8 * i));
        data_.append(reinterpret_cast<const char*>(b), 8);
        return true;
    }
    if (!bytes(b, 8)) return false;
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | b[i];
    value = std::bit_cast<double>(bits);
    return true;
}

void SessionArchive::writeLength(std::uint64_t n) {
    auto put = [this](std::uint64_t v, int width) {
        for (int i = 0; i < width; ++i) data_ += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    // A length below 255 takes one byte; a length below 0xFFFE takes FF and two bytes; any other
    // takes FF, FFFF and four bytes. 300 is stored as FF 2C 01. Two-byte lengths of 0xFFFE and
    // 0xFFFF are never written, because the reader gives those values other meanings.
    if (n < 0xFF) {
        put(n, 1);
    } else if (n < 0xFFFE) {
        put(0xFF, 1);
        put(n, 2);
    } else {
        put(0xFF, 1);
        put(0xFFFF, 2);
        put(n, 4);
    }
}

bool SessionArchive::readLength(std::uint64_t& n, bool& wide) {
    unsigned char b0;
    if (!bytes(&b0, 1)) return false;
    if (b0 < 0xFF) {
        n = b0;
        return true;
    }
    unsigned char w[2];
    if (!bytes(w, 2)) return false;
    std::uint32_t w16 = w[0] | w[1] << 8;
    if (w16 == 0xFFFE) {
        // Marks a string of 16-bit characters; its length follows by the same scheme.
        if (wide) return false;
        wide = true;
        return readLength(n, wide);
    }
    if (w16 < 0xFFFF) {
        n = w16;
        return true;
    }
    std::uint32_t n32;
    if (!exchange(n32)) return false;
    n = n32;
    return true;
}

bool SessionArchive::exchange(std::string& text) {
    if (storing_) {
        writeLength(text.size());
        data_ += text;
        return true;
    }
    std::uint64_t n = 0;
    bool wide = false;
    if (!readLength(n, wide)) return false;
    // A wide length counts 16-bit units of two bytes each. Testing it against what is left means
    // the reads per unit below cannot fail, and a length that would allocate far beyond the file
    // is refused.
    std::uint64_t size = wide ? n * 2 : n;
    if (size > left()) return false;  // longer than what is left of the file
    if (wide) {
        std::u16string units(static_cast<std::size_t>(n), u'\0');
        for (auto& u : units) {
            unsigned char b[2];
            bytes(b, 2);
            u = static_cast<char16_t>(b[0] | b[1] << 8);
        }
        text = fromUtf16(units);
    } else {
        text.assign(data_, pos_, static_cast<std::size_t>(n));
        pos_ += static_cast<std::size_t>(n);
    }
    return true;
}

SessionResult exchangeSession(SessionArchive& ar, ServerList& list, ListTotals& totals, bool ssd,
                              const MessageSink& sink) {
    auto fileError = [&] {
        tell(sink, kFileErrorMessage, kProgramCaption);
        return SessionResult::FileError;
    };

    // When storing, the signature and version are written as constants; when loading, the same
    // variables receive the file's values and are compared.
    std::string signature = kSessionSignature;
    if (!ar.exchange(signature)) return fileError();
    if (!ar.storing() && signature != kSessionSignature) {
        tell(sink, kSignatureMessage, kProgramCaption);
        return SessionResult::SignatureMismatch;
    }

    double version = 1.0;
    if (!ar.exchange(version)) return fileError();
    if (!ar.storing()) {
        // An older version is reported but still read; a newer one, or a NaN that equals nothing,
        // stops the load before any row is touched.
        if (version < 1.0) {
            tell(sink, kOlderVersionMessage, kOlderVersionCaption);
        } else if (!(version == 1.0)) {  // newer, or not a number at all
            tell(sink, kNewerVersionMessage, kProgramCaption);
            return SessionResult::NewerVersion;
        }
    }

    if (ar.storing()) {
        std::vector<RowHandle> rows = list.rows();
        auto count = static_cast<std::int32_t>(rows.size());
        // Appending to a string cannot fail, so the results of storing are not tested.
        ar.exchange(count);
        for (const RowHandle& r : rows) {
            std::string address, description;
            {
                // Under the row's guard the cells are copied into the row's entry, so the entry
                // matches what the list shows. They are also copied into locals, which are written
                // after the guard is released.
                std::lock_guard guard(r->listGuard);
                r->entry.address = r->cell(Column::Server);
                r->entry.description = r->cell(Column::Description);
                address = r->entry.address;
                description = r->entry.description;
            }
            ar.exchange(address);
            ar.exchange(description);
        }
    } else {
        std::int32_t count = 0;
        if (!ar.exchange(count)) return fileError();
        for (std::int32_t i = 0; i < count; ++i) {
            std::string address, description;
            if (!ar.exchange(address) || !ar.exchange(description)) return fileError();
            // A list that is full keeps what it holds; the rest of the file is a fault.
            if (!list.insert(static_cast<std::size_t>(i), address, description)) {
                return fileError();
            }
        }
    }

    std::int32_t defaultServer = ar.storing() ? list.defaultServer() : 0;
    if (!ar.exchange(defaultServer)) return fileError();
    // No range test here; the index stays as read until fixDefault runs.
    if (!ar.storing()) list.setDefaultServerRaw(defaultServer);

    // The three counters are 64-bit; the file's fields hold their low halves.
    std::uint32_t transferred = 0, listening = 0, touches = 0;
    std::int32_t average = 0;
    // Without `ssd`, zeros are written. When loading without it, the four fields are still read
    // but the totals are left alone.
    if (ar.storing() && ssd) {
        transferred = static_cast<std::uint32_t>(totals.totalTransferred);
        listening = static_cast<std::uint32_t>(totals.listenerSeconds);
        touches = static_cast<std::uint32_t>(totals.touchCount);
        average = wholeListeners(totals.averageListeners);
    }
    if (!ar.exchange(transferred) || !ar.exchange(listening) || !ar.exchange(touches) ||
        !ar.exchange(average)) {
        return fileError();
    }
    // The high halves follow, behind a signature of their own, only when one is not 0: a
    // file of ordinary figures stays as it always was, and a reader that stops after the four
    // fields reads the low halves of a larger one.
    std::uint32_t high[3] = {};
    if (ar.storing() && ssd) {
        // Example: 0x140000000 bytes transferred stores a low half of 0x40000000 and a high half
        // of 1.
        high[0] = static_cast<std::uint32_t>(totals.totalTransferred >> 32);
        high[1] = static_cast<std::uint32_t>(totals.listenerSeconds >> 32);
        high[2] = static_cast<std::uint32_t>(totals.touchCount >> 32);
        if (high[0] || high[1] || high[2]) {
            std::string mark = kSessionHighHalves;
            ar.exchange(mark);
            for (std::uint32_t& h : high) ar.exchange(h);
        }
    } else if (!ar.storing() && !ar.atEnd()) {
        std::string mark;
        if (!ar.exchange(mark) || mark != kSessionHighHalves || !ar.exchange(high[0]) ||
            !ar.exchange(high[1]) || !ar.exchange(high[2])) {
            high[0] = high[1] = high[2] = 0;  // something else follows: the low halves stand
        }
    }
    if (!ar.storing() && ssd) {
        totals.totalTransferred = std::uint64_t{high[0]} << 32 | transferred;
        // totalTransferredD is kept equal to the integer total just rebuilt from both halves.
        totals.totalTransferredD = static_cast<double>(totals.totalTransferred);
        totals.listenerSeconds = std::uint64_t{high[1]} << 32 | listening;
        totals.touchCount = std::uint64_t{high[2]} << 32 | touches;
        totals.averageListeners = static_cast<float>(average);
    }
    return SessionResult::Ok;
}

SessionResult readSessionFile(const std::filesystem::path& path, ServerList& list,
                              ListTotals& totals, bool ssd, const MessageSink& sink) {
    std::string data;
    // An unreadable file gives NotOpened with no message; exchangeSession reports every other
    // failure through the sink.
    if (!readWholeFile(path, data)) return SessionResult::NotOpened;
    SessionArchive ar(data, false);
    return exchangeSession(ar, list, totals, ssd, sink);
}

SessionResult writeSessionFile(const std::filesystem::path& path, ServerList& list,
                               const ListTotals& totals, bool ssd, const MessageSink& sink,
                               std::string* error, FileAccess access) {
    std::string data;
    SessionArchive ar(data, true);
    // exchangeSession takes the totals by non-const reference, so a copy is passed; storing only
    // reads it, but it does update each row's entry from its cells.
    ListTotals copy = totals;
    exchangeSession(ar, list, copy, ssd, sink);
    // Only a failed write is reported through the sink; NotOpened is returned silently for the
    // caller to handle.
    switch (writeFileReplacing(path, data, error, access)) {
        case WriteStatus::Written:
            return SessionResult::Ok;
        case WriteStatus::NotOpened:
            return SessionResult::NotOpened;
        case WriteStatus::Failed:
            break;
    }
    tell(sink, kFileErrorMessage, kProgramCaption);
    return SessionResult::FileError;
}

}  // namespace zarnik
