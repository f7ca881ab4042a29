#pragma once

// Shared by the receiving servers (no Qt): the temporary names that uploads
// are written under until they are complete, and the notice that a file has
// arrived under its final name.

#include <cstdint>
#include <functional>
#include <string>

namespace orvalis {

// The temporary file of one upload in progress: "<final>.part", or, while
// another upload in this process already writes that one, "<final>.part.N"
// with the smallest free N. Each upload thus has a file of its own, and two
// clients storing the same name never write into one file. The name stays
// reserved until the object is destroyed (the file itself is left alone).
class PartFile {
public:
    PartFile() = default;
    static PartFile reserve(const std::string& final_path);
    ~PartFile();
    PartFile(PartFile&& other) noexcept;
    PartFile& operator=(PartFile&& other) noexcept;
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    const std::string& path() const { return path_; }
    bool empty() const { return path_.empty(); }

private:
    void release();
    std::string path_;
};

// Receives every completed upload: its final local path and size. Called on
// the server threads; it must return at once (the GUI queues the notice).
using ReceiptListener = std::function<void(const std::string& path, std::uint64_t size)>;

// Replaces the listener (an empty one removes it); any thread.
void set_receipt_listener(ReceiptListener listener);
// Tells the listener, if there is one, that `path` has arrived.
void announce_receipt(const std::string& path, std::uint64_t size);

}  // namespace orvalis
