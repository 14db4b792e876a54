// Request parsing on arbitrary bytes: no crash, no undefined behaviour, and these hold:
// a parameter encoded into a text decodes back from it, decoding never grows a value,
// and the reader settles the same way wherever the bytes are cut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/action_words.h"
#include "http/request_parser.h"
#include "http/request_reader.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

std::string urlEncode(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        out += '%';
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const std::string params = http::ParseRequest(http::trimRequest(input));
    const std::string action = http::GetParam(params, "action");
    if (!action.empty()) check(!http::splitActionWords(action).empty());

    const std::string decoded = http::UrlDecode(input);
    check(decoded.size() <= input.size());
    if (input.find_first_of("%+") == std::string_view::npos) check(decoded == input);

    // The first line of the input names a parameter, the rest is its value.
    const auto lineEnd = input.find('\n');
    if (lineEnd != std::string_view::npos) {
        const std::string_view name = input.substr(0, lineEnd);
        const std::string_view value = input.substr(lineEnd + 1);
        if (!name.empty() && name.find_first_of("&=") == std::string_view::npos) {
            const std::string text = std::string(name) + "=" + urlEncode(value) + "&" + std::string(input);
            check(http::GetParam(text, name) == value);
        }
    }

    const http::RequestLimits limits{256, 256};
    http::RequestReader whole(limits);
    whole.feed(input);
    const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    http::RequestReader split(limits);
    split.feed(input.substr(0, cut));
    split.feed(input.substr(cut));
    check(whole.status() == split.status());
    if (whole.status() == http::RequestReader::Status::Complete) check(whole.text() == split.text());
    return 0;
}
