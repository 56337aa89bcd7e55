#pragma once

#include <cstddef>
#include <string>

namespace zarnik {

// A part of many replies, built once: held in memory or, when large and where the system
// allows, in an unnamed file instead, which the kernel sends from without copying it through
// the engine. A part in its file keeps no copy in memory: the pages of a large list would
// otherwise be held twice, once in the heap and once in the page cache.
class SharedBody {
  public:
    explicit SharedBody(std::string bytes);
    ~SharedBody();
    SharedBody(const SharedBody&) = delete;
    SharedBody& operator=(const SharedBody&) = delete;

    // A part at least this large is held in an unnamed file and sent from it.
    static constexpr std::size_t kFileSendMin = 65536;

    // The bytes when held in memory (fd() < 0); empty when they are in the file.
    const std::string& bytes() const { return bytes_; }
    std::size_t size() const { return size_; }
    int fd() const { return fd_; }  // -1: send from memory

  private:
    std::string bytes_;
    std::size_t size_ = 0;
    int fd_ = -1;
};

}  // namespace zarnik
