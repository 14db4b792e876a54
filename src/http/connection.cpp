/*
 * Sends a file through the virtual write; a chunk cut short is still written before false returns.
 */
#include "http/connection.h"

namespace http {

bool Connection::writeFile(FileSource file) {
    std::string chunk;
    while (file.left() > 0) {
        chunk.clear();
        const bool whole = file.next(chunk, kFileChunkBytes);
        if (!write(chunk) || !whole) return false;
    }
    return true;
}

}  // namespace http
