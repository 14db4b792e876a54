// Listen-port requests reduced to a parameter text (name=value&...), and its values read back.
#pragma once

#include <string>
#include <string_view>

namespace http {

// The request as one text: up to its first zero byte, without leading and trailing
// bytes up to and including the blank.
std::string trimRequest(std::string_view raw);

// A GET with a query gives the query; a GET without one gives "action=/getfile " and the
// path without its leading "/"; a POST gives its body; anything else gives "".
// Works on bytes; no header is looked at.
std::string ParseRequest(std::string_view request);

// The decoded value of the first parameter whose whole name is `name`, or "".
std::string GetParam(std::string_view text, std::string_view name);

// "+" becomes a blank and %XX a byte; a value holding a bad escape is returned undecoded.
std::string UrlDecode(std::string_view value);

}  // namespace http
