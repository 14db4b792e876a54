// What the listen port writes back: headers, the error page, a file of the template folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "http/connection.h"

namespace http {

// Always "200 OK", refusal pages included; an empty type means "text/html", an empty
// length leaves the line out. Every answer forbids framing by other sites and sniffing.
std::string MakeHeader(std::string_view contentType, std::string_view contentLength);

// Sent by chat commands before their answer on the request connection.
std::string_view ShortHeader();

// The HTML page that carries every refusal and notice. Two writes (the page head, then
// the message, which is HTML, with the page end), then the connection is closed.
void SendErrorPage(Connection& connection, std::string_view message);

// The header with the file's size as its length, then the file, then close. A small
// file goes out whole in one write, from memory while it is unchanged.
// The file is streamed in chunks of kFileChunkBytes, so memory stays bounded whatever
// its size; the length is the size when the file was opened, and no more than that is
// sent. A file that cannot be opened or read ends the answer silently.
void SendFile(Connection& connection, const std::filesystem::path& path, std::string_view contentType);

}  // namespace http
