// The /getfile action: a file of the template folder, or the default page.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "http/connection.h"

namespace http {

// Served when the request names no file.
constexpr std::string_view kDefaultPage = "login.htm";

// By the text after the first "." of the name, compared exactly.
std::string_view contentTypeFor(std::string_view extension);

// `words` are the action's words (the first is "/getfile"); the second names the file.
// Answers and closes the connection.
void getFileAction(Connection& connection, const std::vector<std::string>& words, const std::filesystem::path& folder);

}  // namespace http
