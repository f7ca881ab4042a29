/*
 * Holds two pieces of process-wide state, each behind its own mutex: the set of temporary names in
 * use and the current receipt listener. A PartFile owns one name from reserve until release, which
 * its destructor and move assignment call. No file is created, renamed or deleted here; only names
 * are tracked.
 */
#include "utils/upload_receipt.h"

#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace orvalis {
namespace {

std::mutex& part_mutex() {
    static std::mutex m;
    return m;
}

std::set<std::string>& reserved_parts() {
    static std::set<std::string> names;
    return names;
}

std::mutex& listener_mutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<const ReceiptListener>& listener_slot() {
    static std::shared_ptr<const ReceiptListener> slot;
    return slot;
}

}  // namespace

PartFile PartFile::reserve(const std::string& final_path) {
    PartFile part;
    const std::string base = final_path + ".part";
    // The search and the insert share one lock, otherwise two uploads could pick the same free
    // name. With a.pdf.part and a.pdf.part.1 taken, the loop stops at a.pdf.part.2.
    std::lock_guard lock(part_mutex());
    auto& names = reserved_parts();
    std::string candidate = base;
    for (unsigned n = 1; names.count(candidate) != 0; ++n) {
        candidate = base + "." + std::to_string(n);
    }
    names.insert(candidate);
    part.path_ = std::move(candidate);
    return part;
}

PartFile::~PartFile() { release(); }

// The source is left with an empty path, so its destructor releases nothing and the name has a
// single owner.
PartFile::PartFile(PartFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}

PartFile& PartFile::operator=(PartFile&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

void PartFile::release() {
    if (path_.empty()) {
        return;
    }
    std::lock_guard lock(part_mutex());
    reserved_parts().erase(path_);
    path_.clear();
}

void set_receipt_listener(ReceiptListener listener) {
    auto next = listener ? std::make_shared<const ReceiptListener>(std::move(listener)) : nullptr;
    std::lock_guard lock(listener_mutex());
    listener_slot() = std::move(next);
}

void announce_receipt(const std::string& path, std::uint64_t size) {
    std::shared_ptr<const ReceiptListener> listener;
    {
        // Only the pointer is copied under the lock. The listener can therefore call
        // set_receipt_listener without deadlock, and one replaced during the call stays alive
        // until it returns.
        std::lock_guard lock(listener_mutex());
        listener = listener_slot();
    }
    if (listener) {
        (*listener)(path, size);
    }
}

}  // namespace orvalis
