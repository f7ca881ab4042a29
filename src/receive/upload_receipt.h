#pragma once

// Shared by the receiving servers (no Qt): the temporary files that uploads
// are written to until they are complete, and the type of the notice that a
// file has arrived under its final name. Paths are UTF-8 text.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace orvalis {

// Every temporary file of an upload begins with this. The servers keep such
// names to themselves: no client may store, open, rename, delete or list one,
// so a temporary file can never meet a file a client has stored or asked for.
inline constexpr std::string_view kUploadTemporaryPrefix = ".orvalis-upload-";

// True when the file name `name` (one path component) has the reserved form;
// letter case does not count (Windows compares names without it).
bool is_upload_temporary_name(std::string_view name);
// True when any component of `path` ('/' or '\' separated) has it.
bool names_upload_temporary(std::string_view path);

// The temporary file of one new upload, in the folder of its final name:
// ".orvalis-upload-<tag>-<name>.part", the tag unique in this process and
// random across processes. A name that would pass the 255-byte limit of a
// file name has its end cut (at a character boundary) and a hash of the
// whole name put there instead. The file is made through create(), never
// over an existing one (O_EXCL, CREATE_NEW).
//
// An upload that does not end under its name keeps what arrived beside it
// (keep(); the destructor does the same for a file it created that is still
// pending), unless the caller discards it (nothing arrived, the disk is full).
class PartFile {
public:
    PartFile() = default;
    static PartFile reserve(const std::string& final_path);
    // Like reserve(), but only when no other upload in this process is
    // writing `final_path`; otherwise returns an empty object. For clients
    // that ask to create a file that must not exist yet.
    static PartFile reserve_sole(const std::string& final_path);
    ~PartFile();
    PartFile(PartFile&& other) noexcept;
    PartFile& operator=(PartFile&& other) noexcept;
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Creates the temporary file through `create_new`, which must create the
    // file at the path it is given and fail with std::errc::file_exists when
    // a file of that name exists (it never opens an existing one); a taken
    // name is replaced by one with another tag, a few times. Returns the
    // last error of `create_new`.
    std::error_code create(const std::function<std::error_code(const std::string& path)>& create_new);

    const std::string& path() const { return path_; }
    const std::string& final_path() const { return final_path_; }
    bool empty() const { return path_.empty(); }

    // The temporary file has taken a name of its own (renamed by the caller):
    // nothing is left to do for it.
    void placed();
    // Removes the temporary file; nothing of it is wanted.
    std::error_code discard();
    // Gives what arrived the name "<final>.part", or "<final>.part.N" with the
    // smallest free N, beside the final name (shortened like the temporary
    // name when too long), never replacing a file. Returns where the bytes
    // are now: that name, or the temporary one when no other could be given.
    std::string keep();

private:
    void release();
    void new_tag();
    std::string final_path_;
    std::string path_;
    bool created_ = false;
};

// Renames `from` to the first name that `candidate(0)`, `candidate(1)`, ...
// gives which no file has yet, never replacing one; at most `tries` names.
// Returns the name taken, or an empty string with `ec` set.
std::string rename_to_free_name(const std::string& from, const std::function<std::string(unsigned)>& candidate,
                                unsigned tries, std::error_code& ec);

// Receives every completed upload: its final local path and size. Called on
// the server threads; it must return at once (the GUI queues the notice).
// The entry gives one to each server manager (ServerManager::
// set_receipt_listener), which hands it to the sessions of its server.
using ReceiptListener = std::function<void(const std::string& path, std::uint64_t size)>;

}  // namespace orvalis
