#pragma once

// A data transfer of a session: what it moves and how it ended.

#include "platform/file_io.h"
#include "receive/upload_receipt.h"

#include <memory>
#include <string>

namespace orvalis::ftp::detail {

using orvalis::PartFile;

// What a data transfer moves.
struct TransferJob {
    enum class Kind { retr, stor, listing };
    Kind kind = Kind::listing;
    std::string path;  // local path, for hooks and logs
    std::unique_ptr<platform::File> file;
    std::string text;  // listing data
    // A new upload is written here and renamed to `path` once complete;
    // empty when the upload writes `path` in place (APPE, REST + STOR).
    PartFile part;
    // STOU: the complete file never replaces one that took its name in the
    // meantime; it takes the next free "<path>.N" instead.
    bool unique = false;
};

// How a transfer ended, and the reply that says so.
struct TransferOutcome {
    bool complete = false;
    int code = 426;
    std::string text = "Connection closed; transfer aborted.";
    // Stopped after its byte budget with more to move (not an error).
    bool unfinished = false;
    // The file could not take the bytes for lack of space.
    bool out_of_space = false;
};

}  // namespace orvalis::ftp::detail
