#pragma once

#include <cstddef>
#include <string>

namespace zarnik {

// A part of many replies, built once: held in memory and, when large and where the system
// allows, in an unnamed file as well, which the kernel sends from without copying it through
// the engine.
class SharedBody {
  public:
    explicit SharedBody(std::string bytes);
    ~SharedBody();
    SharedBody(const SharedBody&) = delete;
    SharedBody& operator=(const SharedBody&) = delete;

    // A part at least this large is held in an unnamed file as well and sent from it.
    static constexpr std::size_t kFileSendMin = 65536;

    const std::string& bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }
    int fd() const { return fd_; }  // -1: send from memory

  private:
    std::string bytes_;
    int fd_ = -1;
};

}  // namespace zarnik
