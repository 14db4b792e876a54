// The PROXY header parser on arbitrary bytes: no crash, no undefined behaviour, and what
// the gate in front of the ports relies on: bytes the parser wants more of are all header
// bytes (so taking them off the socket takes nothing of the client's), and a complete
// header reads the same from its own bytes as with anything after it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/proxy_header.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    using Status = net::ProxyHeader::Status;
    const net::ProxyHeader whole = net::parseProxyHeader(bytes);
    if (whole.status == Status::Complete) {
        check(whole.length > 0 && whole.length <= size);
        const net::ProxyHeader alone = net::parseProxyHeader(bytes.substr(0, whole.length));
        check(alone.status == Status::Complete && alone.length == whole.length && alone.source == whole.source);
    }
    for (std::size_t cut = 0; cut < size; ++cut) {
        const net::ProxyHeader part = net::parseProxyHeader(bytes.substr(0, cut));
        if (part.status != Status::NeedMore) continue;
        // Everything seen so far belongs to the header, whatever comes next.
        check(whole.status != Status::Complete || whole.length >= cut);
    }
    return 0;
}
